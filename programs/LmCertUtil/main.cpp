#include "engine/app/Log.h"
#include "flow/net/TlsSetup.h"
#include "programs/LmCertUtil/FirstExpose.h"
#include "ui/screens/LmMainWindow.h"

#include <QApplication>
#include <QString>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

int main(int argc, char* argv[]) {
    // Windows keep their layout sizes on high-density displays; pictures
    // and icons are drawn from their 2x sources there.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // The windows are painted by the raster engine alone; nothing here uses
    // OpenGL. Without this the X11 platform plugin loads the GL driver stack
    // for the first window (most of the start-up time and tens of megabytes).
    // A choice the user made is kept. The plugin reads the setting when it
    // makes the first window; after that it is taken back, so the programs
    // started from here (file manager, browser) do not inherit it.
    const bool glChosen = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (!glChosen)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);

    Log::getInstance()->init("LmCertUtil.log");
    Log::getInstance()->writeLog("程序初始化");

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    // Nothing slow comes before the first frame: the service's CAs are read
    // once the main screen is on screen. Until then requests wait (the main
    // screen's start-up report among them), so none goes out without them.
    TlsSetup::deferUntilReady();

    // The toolkit's edit menus in Chinese; without the file they stay English.
    QTranslator translator;
    (void)translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString());
    app.installTranslator(&translator);

    LmMainWindow mainWindow(nullptr);
    mainWindow.show();
    if (!glChosen)
        qunsetenv("QT_XCB_GL_INTEGRATION");
    FirstExpose::stampIfAsked(&mainWindow);
    FirstExpose::whenExposed(&mainWindow, [] { TlsSetup::installExtraCaLater(); });
    // A window that is never exposed (started minimised, say) must not hold
    // the reports back for good.
    QTimer::singleShot(3000, &app, [] { TlsSetup::installExtraCaLater(); });

    return app.exec();
}
