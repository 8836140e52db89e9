// lmcert is a program for machines without a display: the built binary needs
// neither Qt Widgets nor Qt Gui, directly or through another library.

#include "BuildConfig.h"
#include "ToolRun.h"

#include <QFileInfo>
#include <QtTest>

class TestCliLinkage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(binary()).isExecutable(), LMCERT_BINARY); }

    // The libraries the binary names itself.
    void neededLibraries() {
        const ToolRun r = ToolRun::run("readelf", {"-d", "-W", binary()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QStringList needed;
        for (const QByteArray& line : r.out.split('\n')) {
            if (line.contains("(NEEDED)")) {
                needed << QString::fromUtf8(
                    line.mid(line.indexOf('[') + 1, line.indexOf(']') - line.indexOf('[') - 1));
            }
        }
        QVERIFY2(needed.contains("libQt5Core.so.5"), qPrintable(needed.join(' ')));
        QVERIFY2(needed.contains("libQt5Network.so.5"), qPrintable(needed.join(' ')));
        for (const QString& lib : needed) {
            QVERIFY2(!lib.startsWith("libQt5Widgets") && !lib.startsWith("libQt5Gui"),
                     qPrintable(lib));
        }
    }

    // Everything the loader brings in for it.
    void loadedLibraries() {
        const ToolRun r = ToolRun::run("ldd", {binary()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.contains("libQt5Core.so.5"), r.out.constData());
        QVERIFY2(!r.out.contains("libQt5Widgets"), r.out.constData());
        QVERIFY2(!r.out.contains("libQt5Gui"), r.out.constData());
    }

    // It starts without any display or platform plugin.
    void runsWithoutDisplay() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(binary(), {"--version"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray("lmcert ") + BuildConfig::kVersion + "\n");
    }

private:
    static QString binary() { return QStringLiteral(LMCERT_BINARY); }
};

QTEST_GUILESS_MAIN(TestCliLinkage)
#include "tst_cli_linkage.moc"
