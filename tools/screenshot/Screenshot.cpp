// Shows the window framework on a real display and saves screenshots:
// the main-window chrome, the step chrome at guide steps 1 to 4, each kind of
// message box and the toast.
//
//   lmcert-screenshot <output-directory>
//
// Run under a display (scripts/screenshots.sh starts Xvfb). Each window is
// rendered with QWidget::grab() and laid on a light desk colour, so the
// translucent margin and the shadow look as they would on a desktop.

#include "engine/app/TransUtil.h"
#include "ui/LmBaseWindow.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/LmToast.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

QString g_outDir;
bool g_ok = true;

void save(QWidget* widget, const QString& name) {
    const QPixmap shot = widget->grab();
    QImage desk(shot.size(), QImage::Format_ARGB32_Premultiplied);
    desk.setDevicePixelRatio(shot.devicePixelRatio());
    desk.fill(QColor(0xe9, 0xec, 0xef));
    {
        QPainter p(&desk);
        p.drawPixmap(0, 0, shot);
    }
    const QString path = QDir(g_outDir).filePath(name + ".png");
    if (!desk.save(path, "PNG")) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
        g_ok = false;
        return;
    }
    std::printf("screenshot: %s (%dx%d)\n", qPrintable(path), desk.width(), desk.height());
}

// Lets the window settle on the display, then paints it.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTimer t;
        t.setSingleShot(true);
        QEventLoop loop;
        QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
        t.start(20);
        loop.exec();
    }
}

// Runs a modal call; once the box is up, saves it and closes it.
void shootModal(QWidget* box, const QString& name, const std::function<void()>& run) {
    QTimer::singleShot(400, box, [box, name] {
        save(box, name);
        box->hide();
    });
    run();
}

} // namespace

int main(int argc, char** argv) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-directory>\n", argv[0]);
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_outDir);
    // Help pages are not opened from here.
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });

    LmBaseWindow mainWindow(nullptr, true);
    mainWindow.showGuideStep(0);
    mainWindow.move(60, 60);
    mainWindow.show();
    settle();
    save(&mainWindow, "main_window");
    mainWindow.hide();

    for (int step = 1; step <= 4; ++step) {
        LmBaseWindow window(nullptr, false);
        if (step != 4)
            window.initStepBtn(nullptr, nullptr, nullptr);
        window.showGuideStep(step);
        window.move(60, 60);
        window.show();
        settle();
        save(&window, QStringLiteral("step_%1").arg(step));
    }

    LmBaseWindow window(nullptr, false);
    window.initStepBtn(nullptr, nullptr, nullptr);
    window.showGuideStep(2);
    window.move(60, 60);
    window.show();
    settle();
    // the top bar buttons while pressed
    window.closeButton()->setDown(true);
    window.minSizeButton()->setDown(true);
    settle();
    save(&window, "buttons_pressed");
    window.closeButton()->setDown(false);
    window.minSizeButton()->setDown(false);

    {
        LmMessageBox box(TransUtil_getText(TextKeyNote),
                         QStringLiteral("Invalid directory to save certificate,modify the path"),
                         TransUtil_getText(TextKeyYes), QString());
        shootModal(&box, "box_one_button", [&] { box.showInView(&window); });
    }
    {
        LmMessageBox box(TransUtil_getText(TextKeyNote), TransUtil_getText(TextKeyExitConfirm),
                         TransUtil_getText(TextKeyYes), TransUtil_getText(TextKeyNo));
        shootModal(&box, "box_two_buttons", [&] { box.showInView(&window); });
    }
    {
        LmHelpMessageBox box(
            QStringLiteral("https://localhost/files/cert/help?type=4&errorcode=20063"),
            TransUtil_getText(TextKeyNote),
            QStringLiteral("Error,please copy the correct certificate to the clipboard."),
            TransUtil_getText(TextKeyViewHelp), QString());
        shootModal(&box, "box_help", [&] { box.showInView(&window); });
    }
    shootModal(window.loadingBox(), "box_loading", [&] { window.showLoadingMsg(); });
    {
        auto* toast = new LmToast(&window, TransUtil_getText(TextKeyCopySuccess));
        QTimer::singleShot(400, &window, [&window] { save(&window, "toast"); });
        toast->showToast();
        delete toast;
    }
    return g_ok ? 0 : 1;
}
