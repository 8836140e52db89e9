// The manual path of the wizard: the service times out or answers without a
// certificate, the request string is copied, and the certificate comes back
// through the clipboard.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/screens/LmDialogApplyCertCSR.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QDate>
#include <QPlainTextEdit>

using namespace ScreenTest;

class TestWizardManual : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void timeoutPath();
    void replyWithoutCertificate_data();
    void replyWithoutCertificate();

private:
    LmDialogApplyCertCSR* reachRequestStringStep(const QString& spNo, BoxAnswerer& boxes);

    QTemporaryDir m_home;
    CertServiceClient m_service;
};

void TestWizardManual::initTestCase() {
    initProcess(m_home);
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
}

void TestWizardManual::init() {
    QVERIFY(m_service.reset());
    resetSession();
    setClipboard(QString());
}

void TestWizardManual::cleanup() {
    closeAllScreens();
}

LmDialogApplyCertCSR* TestWizardManual::reachRequestStringStep(const QString& spNo,
                                                               BoxAnswerer& boxes) {
    auto* main = new LmMainWindow(nullptr);
    main->show();
    button(main, "Request Certificate")->click();
    auto* info = currentViewAs<LmDialogApplyCertInfo>();
    if (!info) {
        return nullptr;
    }
    const QList<QLineEdit*> edits = lineEdits(info);
    edits[0]->setText(spNo);
    edits[1]->setText("Manual Shop");
    boxes.enqueue(BoxAnswerer::LeaveOpen); // the loading box
    button(info, "Next")->click();
    return currentViewAs<LmDialogApplyCertCSR>();
}

void TestWizardManual::timeoutPath() {
    const QString spNo = "45678901";
    QVERIFY(m_service.setFault(spNo, "stall"));
    BoxAnswerer boxes;
    QElapsedTimer waited;
    waited.start();
    LmDialogApplyCertCSR* csrStep = reachRequestStringStep(spNo, boxes);
    QVERIFY2(csrStep, "the time-out leads to the request-string step");
    QVERIFY(waited.elapsed() >= 4900);
    CertManager* session = CertManager::getInstance();
    QCOMPARE(session->m_requestOnline, false);
    QCOMPARE(boxes.boxes().size(), 1); // the loading box, hidden by the time-out

    // The request box shows the CSR; Next stays grey until Copy.
    auto* box = csrStep->findChild<QPlainTextEdit*>("textEdit");
    QVERIFY(box);
    QCOMPARE(box->toPlainText(), QString::fromStdString(session->m_csr));
    QPushButton* next = button(csrStep, "Next");
    QVERIFY(!next->isEnabled());
    QVERIFY(next->styleSheet().contains("#7f7f7f"));

    button(csrStep, "Copy")->click();
    QCOMPARE(clipboard(), QString::fromStdString(session->m_csr));
    QCOMPARE(boxes.toasts().size(), 1);
    QCOMPARE(boxes.toasts()[0].text, QString("Copied successfully"));
    QVERIFY(next->isEnabled());
    QCOMPARE(next->styleSheet(),
             QString("#commBtn{background-color: #44b549 ;border-radius: 4px; color: "
                     "white;}#commBtn:pressed{background-color: #1281CF ;}"));

    // Nothing on the clipboard but the request string: after the time-out
    // Next does not ask the service again.
    button(csrStep, "Next")->click();
    QCOMPARE(boxes.boxes().size(), 2);
    QCOMPARE(boxes.boxes()[1].kind, QString("LmHelpMessageBox"));
    QCOMPARE(boxes.boxes()[1].text,
             QString("Error,please copy the correct certificate to the clipboard."));
    QVERIFY(boxes.boxes()[1].helpUrl.endsWith(
        "/files/cert/help?type=4&errorcode=20063&version=1.4&lang=en&os=mac"));
    QCOMPARE(currentView(), static_cast<QWidget*>(csrStep));
    QCOMPARE(m_service.certRequests(), QStringList{spNo});

    // The merchant platform issues the certificate for the copied string;
    // the user copies it (with blanks around it).
    const QString cert = m_service.issueCertificate(clipboard());
    QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----"));
    setClipboard("  \n" + cert + "\n\t ");
    button(csrStep, "Next")->click();
    auto* paste = currentViewAs<LmDialogImportCert>();
    QVERIFY2(paste, "a certificate on the clipboard leads to the paste step");
    auto* certBox = paste->findChild<QPlainTextEdit*>("textEdit");
    QCOMPARE(certBox->toPlainText(), cert.trimmed());

    button(paste, "Next")->click();
    QVERIFY2(currentViewAs<LmDialogImportCertResult>(), "the export did not finish");
    QCOMPARE(boxes.boxes().size(), 2);
    const QString dir = QDir::homePath() + "/cert";
    const QString zipName = spNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{zipName});
    QCOMPARE(fileMode(dir + "/" + zipName), 0600);
    QCOMPARE(m_service.certRequests(), QStringList{spNo});
    QTRY_COMPARE(reportsOf(m_service.reports(), "type=").size(), 5);
    QStringList types = reportsOf(m_service.reports(), "type=");
    types.sort();
    QCOMPARE(types, QStringList({usageReport(1), usageReport(2), usageReport(3), usageReport(4),
                                 usageReport(5)}));
}

void TestWizardManual::replyWithoutCertificate_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("no certificate") << "nocert";
    QTest::newRow("not JSON") << "notjson";
    QTest::newRow("certificate is a number") << "certnumber";
    QTest::newRow("data is not an object") << "datanotobject";
}

// A reply without a certificate leads to the request-string step, whose
// Next asks the service again: once more without a certificate (help box,
// the step stays), then with one (paste step, filled from the clipboard).
void TestWizardManual::replyWithoutCertificate() {
    QFETCH(QString, fault);
    const QString spNo = "5678901234";
    QVERIFY(m_service.setFault(spNo, fault, 2));
    BoxAnswerer boxes;
    LmDialogApplyCertCSR* csrStep = reachRequestStringStep(spNo, boxes);
    QVERIFY2(csrStep, "a reply without a certificate leads to the request-string step");
    QCOMPARE(CertManager::getInstance()->m_requestOnline, true);
    QCOMPARE(boxes.boxes().size(), 1);

    button(csrStep, "Copy")->click();
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    button(csrStep, "Next")->click();
    QCOMPARE(currentView(), static_cast<QWidget*>(csrStep));
    QCOMPARE(boxes.boxes().size(), 3);
    QCOMPARE(boxes.boxes()[2].text,
             QString("Error,please copy the correct certificate to the clipboard."));
    QCOMPARE(CertManager::getInstance()->m_requestOnline, true);

    boxes.enqueue(BoxAnswerer::LeaveOpen);
    button(csrStep, "Next")->click();
    auto* paste = currentViewAs<LmDialogImportCert>();
    QVERIFY2(paste, "a delivered certificate leads to the paste step");
    // Three requests for this merchant (the transport may repeat a POST once
    // when the service closed a connection under it; that is not a new
    // request). A stalled request of an earlier case may be repeated by the
    // transport meanwhile: it names another merchant.
    const QStringList requests = m_service.certRequests();
    const int ours = requests.count(spNo);
    QVERIFY2(ours >= 3 && ours <= 4, qPrintable(requests.join(',')));
    QVERIFY(clipboard().startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY(clipboard().endsWith("-----END CERTIFICATE-----")); // trimmed
    QCOMPARE(paste->findChild<QPlainTextEdit*>("textEdit")->toPlainText(), clipboard());
    QTRY_VERIFY(reportsOf(m_service.reports(), "type=").contains(usageReport(4)));
}

QTEST_MAIN(TestWizardManual)
#include "tst_wizard_manual.moc"
