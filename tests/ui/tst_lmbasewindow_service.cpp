// Reports of the wizard chrome, received by the local certificate service.

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "flow/net/TlsSetup.h"
#include "tests/support_ui/PrivateHome.h"
#include "ui/LmBaseWindow.h"
#include "ui/LmHelpMessageBox.h"

#include <QtTest>

// Each test starts from a reset service and then waits up to 10 seconds for the exact list of
// reports it expects.
class LmBaseWindowServiceTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;
    CertServiceClient* m_service = nullptr;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.activate());
        // Installed before the client is created, so the CA is in place for the client's TLS
        // connection to the local service.
        TlsSetup::installExtraCa();
        m_service = new CertServiceClient();
    }
    void cleanupTestCase() { delete m_service; }
    // Clears earlier reports, since every check compares the whole report list.
    void init() { QVERIFY(m_service->reset()); }

    // The error report goes out with the box's code, and the catalogue
    // message is shown with one "Yes" button.
    void showErrorMsg_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("10010") << 10010 << "please click this copy button";
        QTest::newRow("10007") << 10007 << "Invalid directory to save certificate,modify the path";
        // A code without a catalogue entry shows the number itself as the message.
        QTest::newRow("code without entry") << 424242 << "424242";
    }
    void showErrorMsg() {
        QFETCH(int, code);
        QFETCH(QString, message);
        LmBaseWindow window(nullptr, false);
        window.show();
        BoxAnswerer boxes;
        window.showErrorMsg(code);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().kind, QStringLiteral("LmMessageBox"));
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Note"));
        QCOMPARE(boxes.boxes().first().text, message);
        QCOMPARE(boxes.boxes().first().buttons, QStringList{"Yes"});
        const QStringList expected{
            QStringLiteral("errorcode=%1&version=1.4&lang=en&os=mac").arg(code)};
        QTRY_COMPARE_WITH_TIMEOUT(m_service->reports(), expected, 10000);
    }

    void usageReport_data() {
        QTest::addColumn<int>("type");
        // One data row for each usage type from 1 to 6.
        for (int type = 1; type <= 6; ++type)
            QTest::newRow(qPrintable(QString("type %1").arg(type))) << type;
    }
    void usageReport() {
        QFETCH(int, type);
        LmBaseWindow window(nullptr, false);
        window.report(type);
        const QStringList expected{QStringLiteral("type=%1&version=1.4&lang=en&os=mac").arg(type)};
        QTRY_COMPARE_WITH_TIMEOUT(m_service->reports(), expected, 10000);
    }

    // The help box sends no report.
    void helpSendsNoReport() {
        LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
        LmBaseWindow window(nullptr, false);
        BoxAnswerer boxes;
        window.showHelpMsg(4, 20063);
        // The list must equal this marker alone, so any report sent by the help box would make the
        // comparison fail.
        window.report(2); // a marker that arrives after anything sent before it
        LmHelpMessageBox::setUrlOpener({});
        QTRY_COMPARE_WITH_TIMEOUT(m_service->reports(),
                                  QStringList{"type=2&version=1.4&lang=en&os=mac"}, 10000);
    }
};

QTEST_MAIN(LmBaseWindowServiceTest)
#include "tst_lmbasewindow_service.moc"
