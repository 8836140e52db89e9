// The online path of the wizard against the local certificate service:
// main screen, merchant information, the service's certificate, the package
// export and the result step, with the files checked by openssl and unzip.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "engine/cert/OptManager.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/screens/CertPackageExporter.h"
#include "ui/screens/LmDialogApplyCertCSR.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QDate>
#include <QDirIterator>

using namespace ScreenTest;

class TestWizardOnline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void onlinePath_data();
    void onlinePath();
    void csrReusedAfterBack();
    void applicationResumedAfterRestart();

private:
    LmDialogApplyCertInfo* startAtInfoStep(const QString& dirText);
    void enterMerchant(LmDialogApplyCertInfo* step, const QString& id, const QString& name);
    QStringList filesIn(const QString& dir);
    void checkPackage(const QString& archive, const QString& id);

    QTemporaryDir m_home;
    RecordingOpener m_opener;
    CertServiceClient m_service;
};

void TestWizardOnline::initTestCase() {
    initProcess(m_home);
    QVERIFY(QDir::setCurrent(m_home.path()));
    // The folder opener of this desktop, replaced by one that records its
    // arguments, one per line.
    QVERIFY(m_opener.install());
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
}

void TestWizardOnline::init() {
    QVERIFY(m_service.reset());
    resetSession();
    setClipboard(QString());
    m_opener.clear();
}

void TestWizardOnline::cleanup() {
    closeAllScreens();
}

LmDialogApplyCertInfo* TestWizardOnline::startAtInfoStep(const QString& dirText) {
    const int before = reportsOf(m_service.reports(), "type=").size();
    auto* main = new LmMainWindow(nullptr);
    main->show();
    if (!waitFor([&] { return reportsOf(m_service.reports(), "type=").size() == before + 1; })) {
        return nullptr;
    }
    if (!dirText.isNull()) {
        lineEdits(main).at(0)->setText(dirText);
    }
    QPushButton* request = button(main, "Request Certificate");
    if (!request) {
        return nullptr;
    }
    request->click();
    return currentViewAs<LmDialogApplyCertInfo>();
}

void TestWizardOnline::enterMerchant(LmDialogApplyCertInfo* step, const QString& id,
                                     const QString& name) {
    const QList<QLineEdit*> edits = lineEdits(step);
    QCOMPARE(edits.size(), 2);
    edits[0]->clear();
    QTest::keyClicks(edits[0], id);
    edits[1]->clear();
    edits[1]->setText(name);
}

QStringList TestWizardOnline::filesIn(const QString& dir) {
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The archive holds exactly the four files; the key belongs to the
// certificate; the PKCS#12 file opens with the merchant number.
void TestWizardOnline::checkPackage(const QString& archive, const QString& id) {
    const Run list = run("unzip", {"-Z1", archive});
    QCOMPARE(list.exitCode, 0);
    QStringList entries = QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    QCOMPARE(entries, QStringList({"README.txt", "apiclient_cert.p12", "apiclient_cert.pem",
                                   "apiclient_key.pem"}));

    QTemporaryDir out;
    QCOMPARE(run("unzip", {"-q", archive, "-d", out.path()}).exitCode, 0);
    const Run certKey =
        run("openssl", {"x509", "-noout", "-pubkey", "-in", out.filePath("apiclient_cert.pem")});
    const Run keyKey =
        run("openssl", {"pkey", "-pubout", "-in", out.filePath("apiclient_key.pem")});
    QCOMPARE(certKey.exitCode, 0);
    QCOMPARE(keyKey.exitCode, 0);
    QVERIFY(!certKey.out.isEmpty());
    QCOMPARE(certKey.out, keyKey.out);

    const Run p12 = run("openssl", {"pkcs12", "-legacy", "-in", out.filePath("apiclient_cert.p12"),
                                    "-passin", "pass:" + id, "-nodes"});
    QCOMPARE(p12.exitCode, 0);
    QVERIFY(p12.out.contains("BEGIN CERTIFICATE"));
    QVERIFY(p12.out.contains("BEGIN PRIVATE KEY"));
    const Run wrong =
        run("openssl", {"pkcs12", "-legacy", "-in", out.filePath("apiclient_cert.p12"), "-passin",
                        "pass:" + id + "0", "-nodes"});
    QVERIFY(wrong.exitCode != 0);

    QFile readme(out.filePath("README.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QFile shipped(CertPackageExporter::readmeSourcePath());
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), shipped.readAll());
}

void TestWizardOnline::onlinePath_data() {
    QTest::addColumn<QString>("dirText"); // null: the default directory
    QTest::addColumn<QString>("dirPath"); // where the files land
    QTest::addColumn<QString>("openerArg");
    QTest::addColumn<QString>("spNo");
    QTest::addColumn<QString>("spName");

    const QString home = QDir::homePath();
    QTest::newRow("default directory") << QString() << home + "/cert" << home + "/cert"
                                       << "1234567890"
                                       << "Lumo Test Shop";
    // A relative directory whose name starts with "-" and holds a blank is
    // still a directory for the archiver and the folder opener.
    QTest::newRow("relative directory named like an option")
        << "-j cert" << home + "/-j cert"
        << "./-j cert"
        << "87654321" << QString::fromUtf8("测试商户");
}

void TestWizardOnline::onlinePath() {
    QFETCH(QString, dirText);
    QFETCH(QString, dirPath);
    QFETCH(QString, openerArg);
    QFETCH(QString, spNo);
    QFETCH(QString, spName);
    QVERIFY(QDir().mkpath(dirPath));

    BoxAnswerer boxes;
    boxes.enqueue(BoxAnswerer::LeaveOpen); // the loading box, hidden by the reply
    LmDialogApplyCertInfo* info = startAtInfoStep(dirText);
    QVERIFY(info);
    // The reports travel on parallel connections; a user takes longer
    // between two steps than a report takes to arrive.
    QTRY_COMPARE(reportsOf(m_service.reports(), "type="),
                 QStringList({usageReport(1), usageReport(2)}));
    QCOMPARE(CertManager::getInstance()->m_certDir, dirText.isNull() ? dirPath : dirText);
    enterMerchant(info, spNo, spName);
    button(info, "Next")->click();

    auto* result = currentViewAs<LmDialogImportCertResult>();
    QVERIFY2(result, "the wizard did not reach the result step");
    QVERIFY(result->isVisible());
    QCOMPARE(boxes.boxes().size(), 1); // the loading box only
    QCOMPARE(boxes.boxes()[0].text, QString("Acquiring...Please wait"));

    const QString zipName = spNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    QCOMPARE(filesIn(dirPath), QStringList{zipName});
    const QString archive = dirPath + "/" + zipName;
    checkPackage(archive, spNo);
    QCOMPARE(fileMode(archive), 0600);
    QVERIFY(!OptManager::isOptFileExist(spNo.toStdString(), spName.toUtf8().toStdString()));
    QVERIFY(QDir(OptManager::getOptDirPath()).entryList(QDir::Files).isEmpty());

    QTRY_COMPARE(reportsOf(m_service.reports(), "type="),
                 QStringList({usageReport(1), usageReport(2), usageReport(3), usageReport(5)}));
    QVERIFY(reportsOf(m_service.reports(), "errorcode=").isEmpty());

    // "View folder." opens the directory and ends the program.
    QPushButton* view = button(result, "View folder.");
    QVERIFY(view);
    QCOMPARE(runMainLoop([view] { view->click(); }), 0);
    QTRY_COMPARE(m_opener.recorded(), openerArg + "\n");
    QTRY_COMPARE(reportsOf(m_service.reports(), "type=").size(), 5);
    QCOMPARE(reportsOf(m_service.reports(), "type=").last(), usageReport(6));
}

// Back from the request-string step and Next with unchanged data sends the
// same CSR again: no new key, no history rewrite.
void TestWizardOnline::csrReusedAfterBack() {
    const QString spNo = "23456789";
    QVERIFY(m_service.setFault(spNo, "nocert"));
    BoxAnswerer boxes;
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    LmDialogApplyCertInfo* info = startAtInfoStep(QString());
    QVERIFY(info);
    enterMerchant(info, spNo, "Shop");
    button(info, "Next")->click();

    auto* csrStep = currentViewAs<LmDialogApplyCertCSR>();
    QVERIFY2(csrStep, "a reply without a certificate leads to the request-string step");
    CertManager* session = CertManager::getInstance();
    const std::string firstCsr = session->m_csr;
    const EVP_PKEY* firstKey = session->m_pkey.get();
    QVERIFY(!firstCsr.empty());
    const QString history = OptManager::optFilePath(spNo.toStdString(), "Shop");
    QVERIFY(QFileInfo::exists(history));
    QCOMPARE(session->m_requestOnline, true);

    button(csrStep, "Back")->click();
    QCOMPARE(currentView(), static_cast<QWidget*>(info));
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    button(info, "Next")->click();

    QVERIFY(currentViewAs<LmDialogImportCertResult>());
    QCOMPARE(session->m_csr, firstCsr);
    QCOMPARE(session->m_pkey.get(), firstKey);
    QCOMPARE(m_service.certRequests(), QStringList({spNo, spNo}));
    const QByteArray body = m_service.lastPostBody();
    QVERIFY(body.startsWith("mch_id=" + spNo.toUtf8() +
                            "&csr=-----BEGIN%20CERTIFICATE%20REQUEST"
                            "-----%0A"));
    QCOMPARE(QFileInfo::exists(history), false); // removed by the export, never rewritten
    QTRY_COMPARE(reportsOf(m_service.reports(), "type="),
                 QStringList({usageReport(1), usageReport(2), usageReport(3), usageReport(3),
                              usageReport(5)}));
}

// The user closes the tool before the certificate arrives; after a restart
// the same merchant gets the saved key back, so the certificate issued for
// the first request string is accepted.
void TestWizardOnline::applicationResumedAfterRestart() {
    const QString spNo = "34567890";
    const QString spName = "Resumed Shop";
    QVERIFY(m_service.setFault(spNo, "nocert", 2));

    BoxAnswerer boxes;
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    LmDialogApplyCertInfo* info = startAtInfoStep(QString());
    QVERIFY(info);
    enterMerchant(info, spNo, spName);
    button(info, "Next")->click();
    QVERIFY(currentViewAs<LmDialogApplyCertCSR>());
    const QString firstCsr = QString::fromStdString(CertManager::getInstance()->m_csr);
    const QString cert = m_service.issueCertificate(firstCsr);
    QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----"));

    // Restart: new session, same HOME.
    closeAllScreens();
    resetSession();
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    info = startAtInfoStep(QString());
    QVERIFY(info);
    enterMerchant(info, spNo, spName);
    button(info, "Next")->click();
    auto* csrStep = currentViewAs<LmDialogApplyCertCSR>();
    QVERIFY(csrStep);
    // The saved key came back: the same key and subject give the same CSR.
    QCOMPARE(QString::fromStdString(CertManager::getInstance()->m_csr), firstCsr);

    button(csrStep, "Copy")->click();
    setClipboard(cert);
    button(csrStep, "Next")->click();
    auto* paste = currentViewAs<LmDialogImportCert>();
    QVERIFY(paste);
    button(paste, "Next")->click();
    QVERIFY2(currentViewAs<LmDialogImportCertResult>(), "the first certificate was refused");
    QCOMPARE(boxes.boxes().size(), 2); // the two loading boxes
    const QString archive = QDir::homePath() + "/cert/" + spNo + "_" +
                            QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    checkPackage(archive, spNo);
}

QTEST_MAIN(TestWizardOnline)
#include "tst_wizard_online.moc"
