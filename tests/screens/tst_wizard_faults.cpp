// Faults of the wizard a user can run into by leaving a step early, changing
// the merchant after a failure, or going back and forth many times; each is
// tried against the local certificate service.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "OpensslCli.h"
#include "engine/cert/OptManager.h"
#include "flow/net/RequestReceiver.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/screens/LmDialogApplyCertCSR.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QUrlQuery>

using namespace ScreenTest;

class TestWizardFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void abandonedRequestSteersNothing_data();
    void abandonedRequestSteersNothing();
    void otherMerchantNeverGetsTheFirstCsr();
    void windowsAreFreedOnBack();

private:
    LmDialogApplyCertInfo* startAtInfoStep();
    static void enterMerchant(LmDialogApplyCertInfo* step, const QString& id, const QString& name);
    QString certDir() const { return QDir::homePath() + "/cert"; }

    QTemporaryDir m_home;
    CertServiceClient m_service;
};

void TestWizardFaults::initTestCase() {
    initProcess(m_home);
    QVERIFY(QDir::setCurrent(m_home.path()));
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
}

void TestWizardFaults::init() {
    QVERIFY(m_service.reset());
    resetSession();
    setClipboard(QString());
    RequestReceiver::setDefaultRequestTimeoutMs(RequestReceiver::kDefaultRequestTimeoutMs);
    QDir(certDir()).removeRecursively();
    QVERIFY(QDir().mkpath(certDir()));
}

void TestWizardFaults::cleanup() {
    closeAllScreens();
}

LmDialogApplyCertInfo* TestWizardFaults::startAtInfoStep() {
    auto* main = new LmMainWindow(nullptr);
    main->show();
    QPushButton* request = button(main, "Request Certificate");
    if (!request) {
        return nullptr;
    }
    request->click();
    return currentViewAs<LmDialogApplyCertInfo>();
}

void TestWizardFaults::enterMerchant(LmDialogApplyCertInfo* step, const QString& id,
                                     const QString& name) {
    const QList<QLineEdit*> edits = lineEdits(step);
    QCOMPARE(edits.size(), 2);
    edits[0]->setText(id);
    edits[1]->setText(name);
}

// The user closes the loading box and goes back to the main screen while the
// request is still pending. Whatever the request comes to later (a time-out,
// a late certificate), the left step shows nothing, pushes nothing, exports
// nothing and leaves online requests on.
void TestWizardFaults::abandonedRequestSteersNothing_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("faultMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("waitMs");
    // The service holds the request: the time-out would fire after 600 ms.
    QTest::newRow("time-out after Back") << "stall" << 3000 << 600 << 1500;
    // The service answers with a valid certificate after 1.2 s, inside the
    // (here longer) time-out.
    QTest::newRow("late certificate after Back") << "late" << 1200 << 4000 << 2000;
}

void TestWizardFaults::abandonedRequestSteersNothing() {
    QFETCH(QString, fault);
    QFETCH(int, faultMs);
    QFETCH(int, timeoutMs);
    QFETCH(int, waitMs);
    RequestReceiver::setDefaultRequestTimeoutMs(timeoutMs);
    const QString spNo = "45678901";
    const QString spName = "Left Shop";
    QVERIFY(m_service.setFault(spNo, fault, 1, faultMs));

    BoxAnswerer boxes(BoxAnswerer::Close); // the user closes the loading box at once
    LmDialogApplyCertInfo* info = startAtInfoStep();
    QVERIFY(info);
    enterMerchant(info, spNo, spName);
    button(info, "Next")->click();
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("Acquiring...Please wait"));
    QCOMPARE(currentView(), static_cast<QWidget*>(info));

    button(info, "Back")->click();
    QVERIFY(currentViewAs<LmMainWindow>());
    QTest::qWait(waitMs);

    QVERIFY(currentViewAs<LmMainWindow>());
    QVERIFY(currentView()->isVisible());
    QCOMPARE(boxes.seen().size(), 1); // nothing more was shown
    QCOMPARE(CertManager::getInstance()->m_requestOnline, true);
    QVERIFY(QDir(certDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // The key of the unfinished application is still saved.
    QVERIFY(OptManager::isOptFileExist(spNo.toStdString(), spName.toStdString()));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY2(!qobject_cast<LmDialogApplyCertCSR*>(w) || !w->isVisible(),
                 "a request-string step appeared");
    }
}

// Merchant A gets a CSR (the service answers without a certificate), the user
// goes back and switches to merchant B, whose saved key is damaged. After
// the help box, the next "Next" must send B's own CSR, never A's.
void TestWizardFaults::otherMerchantNeverGetsTheFirstCsr() {
    const QString idA = "56789012";
    const QString idB = "67890123";
    QVERIFY(m_service.setFault(idA, "nocert"));

    BoxAnswerer boxes;
    boxes.enqueue(BoxAnswerer::LeaveOpen); // the loading box, hidden by the reply
    LmDialogApplyCertInfo* info = startAtInfoStep();
    QVERIFY(info);
    enterMerchant(info, idA, "Shop A");
    button(info, "Next")->click();
    auto* csrStep = currentViewAs<LmDialogApplyCertCSR>();
    QVERIFY(csrStep);
    const std::string csrA = CertManager::getInstance()->m_csr;
    QVERIFY(!csrA.empty());
    button(csrStep, "Back")->click();
    QCOMPARE(currentView(), static_cast<QWidget*>(info));

    // B's history file is damaged.
    QVERIFY(QDir().mkpath(OptManager::getOptDirPath()));
    QFile damaged(OptManager::optFilePath(idB.toStdString(), "Shop B"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a history file");
    damaged.close();

    boxes.clear();
    enterMerchant(info, idB, "Shop B");
    button(info, "Next")->click();
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].kind, QString("LmHelpMessageBox"));
    QCOMPARE(boxes.boxes()[0].text, QString("Key files are damaged"));
    QCOMPARE(currentView(), static_cast<QWidget*>(info));
    QVERIFY(CertManager::getInstance()->m_csr.empty());

    boxes.enqueue(BoxAnswerer::LeaveOpen);
    button(info, "Next")->click();
    QVERIFY2(currentViewAs<LmDialogImportCertResult>(), "B's request was refused");
    QCOMPARE(m_service.certRequests(), QStringList({idA, idB}));
    const QUrlQuery form(QString::fromUtf8(m_service.lastPostBody()));
    const QString csrB = form.queryItemValue("csr", QUrl::FullyDecoded);
    QVERIFY(csrB != QString::fromStdString(csrA));
    bool ok = false;
    const QByteArray subject = OpensslCli::run({"req", "-noout", "-subject"}, csrB.toUtf8(), &ok);
    QVERIFY(ok);
    QVERIFY2(subject.contains("CN = " + idB.toUtf8()), subject.constData());
}

// Every forward move creates a window; the ones the user leaves with Back are
// freed, so going back and forth does not pile up windows.
void TestWizardFaults::windowsAreFreedOnBack() {
    CertManager::getInstance()->m_requestOnline = false; // straight to the request string
    auto* main = new LmMainWindow(nullptr);
    main->show();
    QPushButton* request = button(main, "Request Certificate");
    QVERIFY(request);

    auto settle = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    auto cycle = [&] {
        request->click();
        auto* info = currentViewAs<LmDialogApplyCertInfo>();
        QVERIFY(info);
        enterMerchant(info, "78901234", "Cycling Shop");
        button(info, "Next")->click();
        auto* csrStep = currentViewAs<LmDialogApplyCertCSR>();
        QVERIFY(csrStep);
        button(csrStep, "Back")->click();
        button(info, "Back")->click();
        QCOMPARE(currentView(), static_cast<QWidget*>(main));
        settle();
    };

    auto residentMemory = [] {
        QFile status("/proc/self/status");
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    return line.mid(6).trimmed();
                }
            }
        }
        return QByteArray("unknown");
    };

    cycle();
    const int baseline = QApplication::topLevelWidgets().size();
    const QByteArray rssBefore = residentMemory();
    for (int i = 0; i < 50; ++i) {
        cycle();
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    QCOMPARE(QApplication::topLevelWidgets().size(), baseline);

    qInfo("resident memory after 1 Request/Next/Back/Back cycle: %s, after 50 more: %s",
          rssBefore.constData(), residentMemory().constData());
}

QTEST_MAIN(TestWizardFaults)
#include "tst_wizard_faults.moc"
