// The certificate package export run from the certificate paste step: bad
// certificates, archiver failures, existing archives and unusable
// directories. Nothing may be lost: whenever the archive was not placed by
// this run, the merchant's history (the key) stays, and the certificate
// directory holds exactly what it held before.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "engine/cert/OptManager.h"
#include "tests/engine/ErrorCodeTest.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/screens/CertPackageExporter.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QCryptographicHash>
#include <QDate>

using namespace ScreenTest;

namespace {
// The merchant number names the archive and the key's history entry; the foreign-key row also uses
// it as the common name of its separate request.
const QString kSpNo = "1357924680";
const std::string kSpName = "Export Shop";
} // namespace

// Each test runs Next on a fresh paste step over a session whose key and certificate were made in
// init(), then checks the box shown, the view, the history entry, the directory and the log.
class TestExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void failure_data();
    void failure();
    void secondExportSameDayKeepsEarlierArchive();
    void readmeAlreadyPresent();
    void secondNextWhileExportingDoesNothing();

private:
    // Runs Next on a paste step that holds text; returns the paste step.
    LmDialogImportCert* exportFromPasteStep(const QString& text, BoxAnswerer& boxes);
    // The archive name this export would use, from the merchant number and today's date, e.g.
    // m_dir/1357924680_<yyyyMMdd>_cert.zip.
    QString archivePath() const {
        return m_dir + "/" + kSpNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    }
    // Every entry, hidden ones and directories included.
    QStringList entriesInDir() const {
        // Hidden and system entries are listed too, so a leftover staging directory or dot file
        // fails the comparison.
        QStringList names = QDir(m_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // m_home is the private HOME; m_bin holds one directory per failing archiver; m_dir and m_cert
    // are reset by each init().
    QTemporaryDir m_home;
    QTemporaryDir m_bin;
    CertServiceClient m_service;
    QString m_dir;
    QString m_cert;
};

// initProcess comes first because it must set HOME before anything reads it; the URL opener is
// replaced by one that opens nothing and reports success.
void TestExport::initTestCase() {
    initProcess(m_home);
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
    // Archivers for the failure cases, each in a directory of its own.
    QVERIFY(QDir(m_bin.path()).mkpath("none"));
    QVERIFY(QDir(m_bin.path()).mkpath("crash"));
    QVERIFY(QDir(m_bin.path()).mkpath("noop"));
    // This zip ends itself with SIGSEGV, so the archiver dies by a signal rather than with an exit
    // code.
    QVERIFY(writeScript(m_bin.filePath("crash/zip"), "kill -SEGV $$\n"));
    // This zip prints a warning and exits 0 without writing any archive.
    QVERIFY(writeScript(m_bin.filePath("noop/zip"), "echo 'zip warning: name not matched'\n"
                                                    "exit 0\n"));
}

void TestExport::init() {
    // The service's records are cleared so that reports from earlier tests do not count here.
    QVERIFY(m_service.reset());
    resetSession();
    closeAllScreens();
    auto* main = new LmMainWindow(nullptr); // root of the view stack
    main->show();

    // The counter gives each test and each data row its own directory (certs1, certs2, ...), so
    // files left by one run never show in another's entriesInDir().
    static int round = 0;
    m_dir = m_home.filePath(QStringLiteral("certs%1").arg(++round));
    QVERIFY(QDir().mkpath(m_dir));
    CertManager* session = CertManager::getInstance();
    // The session is pointed at this round's directory and given the merchant before the request
    // is made, so the key and the history entry belong to kSpNo and kSpName.
    session->m_certDir = m_dir;
    session->setProperty(kSpNo.toStdString(), kSpName);
    std::string csr;
    QCOMPARE(session->getCSR(csr), ErrorCode::Success);
    session->m_csr = csr;
    // The certificate for this session's own request, used by every "good" row and by the later
    // tests.
    m_cert = m_service.issueCertificate(QString::fromStdString(csr));
    QVERIFY(m_cert.startsWith("-----BEGIN CERTIFICATE-----"));
    // The key must be in the history before the export, so the later checks that it remains prove
    // something.
    QVERIFY(OptManager::isOptFileExist(kSpNo.toStdString(), kSpName));
}

void TestExport::cleanup() {
    closeAllScreens();
}

// The clipboard is set first because Paste fills the step from it; Next then runs the export.
LmDialogImportCert* TestExport::exportFromPasteStep(const QString& text, BoxAnswerer& boxes) {
    setClipboard(text);
    auto* paste = new LmDialogImportCert(nullptr);
    ProgressManager::getInstance()->goNextView(paste);
    button(paste, "Paste")->click();
    button(paste, "Next")->click();
    Q_UNUSED(boxes);
    return paste;
}

// code is the error code expected in the help box's URL; an empty logLine skips the log check.
void TestExport::failure_data() {
    QTest::addColumn<QString>("certKind"); // "good", "text", "badpem", "foreign"
    QTest::addColumn<QString>("pathDir");  // "", or the directory holding `zip`
    QTest::addColumn<QString>("setup");    // "", "stale-corrupt", "stale-valid", "unwritable"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");

    const QString zipFailed = "Failed to zip certificate files,back to modify certificate path";
    QTest::newRow("not a certificate") << "text"
                                       << ""
                                       << "" << 10009 << "Wrong certificate format"
                                       << "";
    QTest::newRow("certificate text that is no PEM")
        << "badpem"
        << ""
        << "" << 10151 << "Go to the Merchant Platform to copy the certificate string again."
        << "";
    QTest::newRow("certificate of another key")
        << "foreign"
        << ""
        << "" << 10026 << "Certificate does not match local keys"
        << "";
    QTest::newRow("no zip on the search path")
        << "good"
        << "none"
        << "" << 50001 << zipFailed << "compress start failed...";
    QTest::newRow("zip crashes") << "good"
                                 << "crash"
                                 << "" << 50001 << zipFailed << "compress failed...1";
    // An archive of the same name is never replaced, whatever it holds.
    QTest::newRow("stale damaged archive is kept")
        << "good"
        << ""
        << "stale-corrupt" << 50001 << zipFailed << "compress failed,archive exists:";
    QTest::newRow("stale archive, zip writes nothing and exits 0")
        << "good"
        << "noop"
        << "stale-valid" << 50001 << zipFailed << "compress failed,file not exist:";
    QTest::newRow("zip writes nothing and exits 0")
        << "good"
        << "noop"
        << "" << 50001 << zipFailed << "compress failed,file not exist:";
    // Creating the directory fails before any archiving starts, so this row expects the P12 save
    // error instead of the zip one.
    QTest::newRow("directory path runs through a file")
        << "good"
        << ""
        << "unwritable" << 10103
        << "Failed to save the P12 certificate,back to modify certificate path"
        << "";
}

void TestExport::failure() {
    QFETCH(QString, certKind);
    QFETCH(QString, pathDir);
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, logLine);

    QString text = m_cert;
    if (certKind == "text") {
        text = "not a certificate";
    } else if (certKind == "badpem") {
        text = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----";
    } else if (certKind == "foreign") {
        // A new key and request made with openssl (-nodes, so no passphrase prompt); the service
        // signs it, giving a valid certificate that does not belong to the session's key.
        QTemporaryDir tmp;
        const Run req = run("openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        tmp.filePath("k.pem"), "-subj", "/CN=" + kSpNo});
        QCOMPARE(req.exitCode, 0);
        text = m_service.issueCertificate(QString::fromUtf8(req.out));
        QVERIFY(text.startsWith("-----BEGIN CERTIFICATE-----"));
    }

    QByteArray staleBytes;
    // Bytes that are not a complete archive, placed where this run's archive would go.
    if (setup == "stale-corrupt") {
        staleBytes = "PK\x03\x04 an archive cut short by an earlier export";
    } else if (setup == "stale-valid") {
        QTemporaryDir tmp;
        QFile old(tmp.filePath("apiclient_key.pem"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the key of an earlier export\n");
        old.close();
        QCOMPARE(run("zip", {"-j", tmp.filePath("old.zip"), old.fileName()}).exitCode, 0);
        QFile f(tmp.filePath("old.zip"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        staleBytes = f.readAll();
    } else if (setup == "unwritable") {
        // Even root cannot create a directory below a regular file.
        QFile file(m_home.filePath("plainfile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A path below a regular file, so neither the test nor the program can create it; the
        // session's directory is changed to match.
        m_dir = file.fileName() + "/sub";
        CertManager::getInstance()->m_certDir = m_dir;
    }
    if (!staleBytes.isEmpty()) {
        // The stale archive takes the exact name this run would produce, so the export meets it.
        QFile stale(archivePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(staleBytes);
    }

    BoxAnswerer boxes;
    // The log's current size is kept, so only lines written by this export are searched.
    const qint64 logSize = logText().size();
    {
        // PATH is changed only around the export; the guard restores it before openssl and unzip
        // are used in the checks. An empty pathDir leaves PATH as it is.
        PathGuard path(pathDir.isEmpty() ? qgetenv("PATH") : m_bin.filePath(pathDir).toUtf8());
        exportFromPasteStep(text, boxes);
    }

    // Exactly one box, a help box whose only button is View Help and whose URL carries type 5 and
    // the expected code.
    QCOMPARE(boxes.boxes().size(), 1);
    const BoxAnswerer::Seen box = boxes.boxes()[0];
    QCOMPARE(box.kind, QString("LmHelpMessageBox"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.buttons, QStringList{"View Help"});
    QVERIFY(box.helpUrl.endsWith(
        QStringLiteral("/files/cert/help?type=5&errorcode=%1&version=1.4&lang=en&os=mac")
            .arg(code)));
    // The wizard stays on the paste step for another attempt.
    QVERIFY(qobject_cast<LmDialogImportCert*>(currentView()));

    // The key stays in the history; the directory holds what it held before
    // (no loose files, no staging directory).
    QVERIFY(OptManager::isOptFileExist(kSpNo.toStdString(), kSpName));
    // Afterwards the directory holds nothing, or only the stale archive when one was planted.
    QStringList expected;
    if (!staleBytes.isEmpty()) {
        expected << QFileInfo(archivePath()).fileName();
    }
    QCOMPARE(entriesInDir(), expected);
    if (!staleBytes.isEmpty()) {
        QFile stale(archivePath());
        QVERIFY(stale.open(QIODevice::ReadOnly));
        QCOMPARE(stale.readAll(), staleBytes);
    }
    if (!logLine.isEmpty()) {
        // On failure, the log lines written by this export are printed.
        QVERIFY2(logText().mid(logSize).contains(logLine), qPrintable(logText().mid(logSize)));
    }
    // A failed export sends no type=5 usage report.
    QVERIFY(reportsOf(m_service.reports(), "type=5").isEmpty());
}

// An archive of the same name from an earlier export today may hold the only
// copy of an earlier key: the export fails rather than change it, and keeps
// the new key in the history for another attempt.
void TestExport::secondExportSameDayKeepsEarlierArchive() {
    QTemporaryDir tmp;
    QFile old(tmp.filePath("apiclient_key.pem"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the key of an earlier export\n");
    old.close();
    // The earlier archive is written by the real zip straight at today's archive name.
    QCOMPARE(run("zip", {"-j", archivePath(), old.fileName()}).exitCode, 0);
    // The mode is fixed at 0644 so the later fileMode check shows the export left the permissions
    // alone as well.
    QFile::setPermissions(archivePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile earlier(archivePath());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray earlierBytes = earlier.readAll();
    earlier.close();
    const qint64 logSize = logText().size();

    BoxAnswerer boxes;
    exportFromPasteStep(m_cert, boxes);
    QVERIFY(qobject_cast<LmDialogImportCert*>(currentView()));
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].text,
             QString("Failed to zip certificate files,back to modify certificate path"));
    // The log names the archive that was found in the way.
    QVERIFY(logText().mid(logSize).contains("compress failed,archive exists:" + archivePath()));
    QCOMPARE(entriesInDir(), QStringList{QFileInfo(archivePath()).fileName()});
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), earlierBytes);
    QCOMPARE(fileMode(archivePath()), 0644);
    // unzip -p prints the entry, showing the earlier key can still be read from the archive.
    QCOMPARE(run("unzip", {"-p", archivePath(), "apiclient_key.pem"}).out,
             QByteArray("the key of an earlier export\n"));
    QVERIFY(OptManager::isOptFileExist(kSpNo.toStdString(), kSpName));
    QVERIFY(reportsOf(m_service.reports(), "type=5").isEmpty());
}

// A README.txt of the user's in the directory is neither changed nor packed
// nor removed: the archive carries the shipped instructions.
void TestExport::readmeAlreadyPresent() {
    // The user's own README.txt, placed before the export.
    QFile readme(m_dir + "/README.txt");
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("left over\n");
    readme.close();
    const qint64 logSize = logText().size();

    BoxAnswerer boxes;
    exportFromPasteStep(m_cert, boxes);
    QVERIFY(currentViewAs<LmDialogImportCertResult>());
    QVERIFY(!logText().mid(logSize).contains("copy cert user instruction file fail"));
    QFile shipped(CertPackageExporter::readmeSourcePath());
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // The archive carries the shipped README, not the user's copy.
    QCOMPARE(run("unzip", {"-p", archivePath(), "README.txt"}).out, shipped.readAll());
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("left over\n"));
    QStringList expected{"README.txt", QFileInfo(archivePath()).fileName()};
    expected.sort();
    QCOMPARE(entriesInDir(), expected);
}

// Next inside the export's own help box does not start a second export.
void TestExport::secondNextWhileExportingDoesNothing() {
    BoxAnswerer boxes;
    // LeaveOpen keeps the help box up, so the timers below act while it is showing.
    boxes.enqueue(BoxAnswerer::LeaveOpen);
    setClipboard("not a certificate");
    auto* paste = new LmDialogImportCert(nullptr);
    ProgressManager::getInstance()->goNextView(paste);
    button(paste, "Paste")->click();
    QPushButton* next = button(paste, "Next");
    // At 300 ms Next is clicked again while the first box is up; at 600 ms the box is shut through
    // its own close button.
    QTimer::singleShot(300, next, [next] { next->click(); });
    QTimer::singleShot(600, [] {
        if (auto* box = qobject_cast<LmMessageBox*>(QApplication::activeModalWidget())) {
            box->closeButton()->click();
        }
    });
    // The timers fire while this first Next is still inside its box.
    next->click();
    QCOMPARE(boxes.boxes().size(), 1);
    // One box only, and none had to be forced shut: the second Next started no export.
    QCOMPARE(boxes.forcedCloses(), 0);
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
