#include "engine/app/Log.h"
#include "flow/net/TlsSetup.h"
#include "ui/screens/LmMainWindow.h"

#include <QApplication>
#include <QString>
#include <QTextCodec>
#include <QTranslator>

int main(int argc, char* argv[]) {
    // Windows keep their layout sizes on high-density displays; pictures
    // and icons are drawn from their 2x sources there.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);

    Log::getInstance()->init("LmCertUtil.log");
    Log::getInstance()->writeLog("程序初始化");

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    // The service's CAs must be in place before the first request (the main
    // screen sends the start-up report from its constructor).
    TlsSetup::installExtraCa();

    // The toolkit's edit menus in Chinese; without the file they stay English.
    QTranslator translator;
    (void)translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString());
    app.installTranslator(&translator);

    LmMainWindow mainWindow(nullptr);
    mainWindow.show();

    return app.exec();
}
