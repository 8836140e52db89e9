// The certificate package export without any window: a certificate issued by
// the local service for the session's key, the real `zip` (or stand-ins that
// fail in the ways a real one can), unzip and openssl as oracles.
//
// The certificate directory already holds files of the user's own: an
// unpacked earlier package of another merchant (README.txt and its private
// key apiclient_key.pem) and an unrelated file. Whatever the outcome, they
// are byte-identical afterwards, with the same time stamps and modes, and
// nothing else appears in the directory but, on success, the one archive.

#include "CertServiceClient.h"
#include "FlowTestFixture.h"
#include "TestProcess.h"
#include "ToolRun.h"
#include "engine/app/ErrorCode.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertPackageExport.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/ServiceReport.h"
#include "flow/net/TlsSetup.h"
#include "tests/engine/ErrorCodeTest.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kSpNo = "2468013579";
const std::string kSpName = "Flow Export Shop";
const QStringList kPackageEntries = {"apiclient_cert.p12", "apiclient_cert.pem",
                                     "apiclient_key.pem", "README.txt"};

ToolRun run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return ToolRun::run(program, args, input);
}

QStringList reportsOf(const QStringList& all, const QString& prefix) {
    QStringList out;
    for (const QString& r : all) {
        if (r.startsWith(prefix)) {
            out << r;
        }
    }
    return out;
}

} // namespace

using namespace FlowTestFixture;

class TestFlowExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void exportPackage_data();
    void exportPackage();

private:
    QString archivePath() const {
        return m_dir + "/" + kSpNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    }
    static QString logText() {
        return QString::fromUtf8(readAll(QString::fromStdString(Log::getInstance()->filePath())));
    }
    // A certificate from the service for a key that is not the session's.
    QString foreignCertificate();
    // The usage reports of type 5 once the service has seen a later marker
    // report: what the export sent has arrived by then. False when the
    // marker did not arrive.
    bool exportReportsAfterMarker(QStringList* reports);
    void checkArchive(const QString& archive);

    QTemporaryDir m_home;
    QTemporaryDir m_bin;
    CertServiceClient m_service;
    QString m_dir;
    QString m_cert;
};

void TestFlowExport::initTestCase() {
    QVERIFY(m_bin.isValid());
    QVERIFY(TestProcess::init(m_home));

    // Archivers for the failure cases, each in a directory of its own.
    QVERIFY2(makeFakeZips(m_bin.path()), "the zip command is needed");
}

void TestFlowExport::init() {
    QVERIFY(m_service.reset());

    static int round = 0;
    m_dir = m_home.filePath(QStringLiteral("certs%1").arg(++round));
    QVERIFY(QDir().mkpath(m_dir));
    QVERIFY(plantUserFiles(m_dir));

    CertManager* session = CertManager::getInstance();
    session->m_certDir = m_dir;
    session->m_spNo.clear();
    session->m_spName.clear();
    session->m_pkey.reset();
    session->setProperty(kSpNo.toStdString(), kSpName);
    std::string csr;
    QCOMPARE(session->getCSR(csr), ErrorCode::Success);
    session->m_csr = csr;
    // Trimmed, as every caller of the export does.
    m_cert = m_service.issueCertificate(QString::fromStdString(csr)).trimmed();
    QVERIFY(m_cert.startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY(OptManager::isOptFileExist(kSpNo.toStdString(), kSpName));
}

QString TestFlowExport::foreignCertificate() {
    QTemporaryDir tmp;
    const ToolRun req = run("openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        tmp.filePath("k.pem"), "-subj", "/CN=" + kSpNo});
    if (req.exitCode != 0) {
        return QString();
    }
    return m_service.issueCertificate(QString::fromUtf8(req.out)).trimmed();
}

bool TestFlowExport::exportReportsAfterMarker(QStringList* reports) {
    ServiceReport::send(ReportType::FolderOpened);
    QElapsedTimer timer;
    timer.start();
    while (reportsOf(m_service.reports(), "type=6&").isEmpty()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QTest::qWait(50);
    }
    // The reports travel on parallel connections, so the marker may overtake
    // one sent before it. The service records a report before answering it:
    // once no reply is left at the worker, every report sent is recorded.
    while (!KrNetWorker::instance()->findChildren<QNetworkReply*>().isEmpty()) {
        if (timer.elapsed() > 20000) {
            return false;
        }
        QTest::qWait(20);
    }
    *reports = reportsOf(m_service.reports(), "type=5&");
    return true;
}

void TestFlowExport::exportPackage_data() {
    QTest::addColumn<QString>("certKind"); // "good", "text", "foreign"
    QTest::addColumn<QString>("pathDir");  // "": the real zip, else the stand-in's directory
    QTest::addColumn<bool>("archiveExists");
    QTest::addColumn<ErrorCode>("code");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("success") << "good"
                             << "" << false << ErrorCode::Success << "compress success:";
    QTest::newRow("zip exits with a warning code but writes the archive")
        << "good"
        << "warn" << false << ErrorCode::Success << "compress success:";
    QTest::newRow("not a certificate") << "text"
                                       << "" << false << ErrorCode::WrongCertFormat << "";
    QTest::newRow("certificate of another key") << "foreign"
                                                << "" << false << ErrorCode::CertKeyMismatch << "";
    QTest::newRow("no zip on the search path")
        << "good"
        << "none" << false << ErrorCode::ZipFailed << "compress start failed...";
    QTest::newRow("zip crashes") << "good"
                                 << "crash" << false << ErrorCode::ZipFailed
                                 << "compress failed...1";
    QTest::newRow("zip writes nothing and exits 0")
        << "good"
        << "noop" << false << ErrorCode::ZipFailed << "compress failed,file not exist:";
    QTest::newRow("archive of the same name exists")
        << "good"
        << "" << true << ErrorCode::ZipFailed << "compress failed,archive exists:";
}

void TestFlowExport::exportPackage() {
    QFETCH(QString, certKind);
    QFETCH(QString, pathDir);
    QFETCH(bool, archiveExists);
    QFETCH(ErrorCode, code);
    QFETCH(QString, logLine);

    QString text = m_cert;
    if (certKind == "text") {
        text = "not a certificate";
    } else if (certKind == "foreign") {
        text = foreignCertificate();
        QVERIFY(text.startsWith("-----BEGIN CERTIFICATE-----"));
    }
    if (archiveExists) {
        // An earlier package of this merchant from today, with its key.
        QTemporaryDir tmp;
        QVERIFY(writeFile(tmp.filePath("apiclient_key.pem"), "the key of an earlier export\n"));
        QCOMPARE(run("zip", {"-j", archivePath(), tmp.filePath("apiclient_key.pem")}).exitCode, 0);
    }

    const QMap<QString, Entry> before = snapshot(m_dir);
    const qint64 logSize = logText().size();
    ErrorCode result = ErrorCode::Success;
    QString archive = "untouched";
    {
        PathGuard path(pathDir.isEmpty() ? QByteArray() : m_bin.filePath(pathDir).toUtf8());
        result = CertPackageExport::exportPackage(text, &archive);
    }
    const bool success = code == ErrorCode::Success;
    QCOMPARE(result, code);
    const QString newLog = logText().mid(logSize);
    if (!logLine.isEmpty()) {
        QVERIFY2(newLog.contains(logLine), qPrintable(newLog));
    }

    // The user's files (and an existing archive) are as they were; the
    // staging directory is gone; only a successful run adds its archive.
    QMap<QString, Entry> after = snapshot(m_dir);
    if (success) {
        QCOMPARE(archive, archivePath());
        const QString name = QFileInfo(archivePath()).fileName();
        QVERIFY2(after.contains(name), qPrintable(QStringList(after.keys()).join(", ")));
        after.remove(name);
    } else {
        QCOMPARE(archive, QString("untouched"));
    }
    QCOMPARE(QStringList(after.keys()), QStringList(before.keys()));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // The key is forgotten only once the archive holds it.
    QCOMPARE(OptManager::isOptFileExist(kSpNo.toStdString(), kSpName), !success);
    QStringList reports;
    QVERIFY(exportReportsAfterMarker(&reports));
    QCOMPARE(reports.size(), success ? 1 : 0);
    QVERIFY(reportsOf(m_service.reports(), "errorcode=").isEmpty());

    if (success) {
        checkArchive(archivePath());
        QVERIFY(newLog.indexOf("compress success:" + archivePath()) >= 0);
    }
}

void TestFlowExport::checkArchive(const QString& archive) {
    QCOMPARE(fileMode(archive), 0600);
    const ToolRun list = run("unzip", {"-Z1", archive});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts), kPackageEntries);

    QTemporaryDir out;
    QCOMPARE(run("unzip", {"-q", archive, "-d", out.path()}).exitCode, 0);
    const ToolRun p12 =
        run("openssl", {"pkcs12", "-legacy", "-in", out.filePath("apiclient_cert.p12"), "-passin",
                        "pass:" + kSpNo, "-nodes"});
    QCOMPARE(p12.exitCode, 0);
    QVERIFY(p12.out.contains("BEGIN CERTIFICATE"));
    QVERIFY(p12.out.contains("BEGIN PRIVATE KEY"));

    // The packed key is the session's, not the user's file of that name.
    const ToolRun certPub = run("openssl", {"x509", "-noout", "-pubkey"}, m_cert.toUtf8());
    const ToolRun pemCertPub =
        run("openssl", {"x509", "-noout", "-pubkey", "-in", out.filePath("apiclient_cert.pem")});
    const ToolRun keyPub =
        run("openssl", {"pkey", "-pubout", "-in", out.filePath("apiclient_key.pem")});
    const ToolRun p12KeyPub = run("openssl", {"pkey", "-pubout"}, p12.out);
    QCOMPARE(certPub.exitCode, 0);
    QVERIFY(!certPub.out.isEmpty());
    QCOMPARE(pemCertPub.out, certPub.out);
    QCOMPARE(keyPub.out, certPub.out);
    QCOMPARE(p12KeyPub.out, certPub.out);

    // The shipped instructions, not the user's README.txt.
    QCOMPARE(readAll(out.filePath("README.txt")), readAll(CertPackageExport::readmeSourcePath()));
}

QTEST_GUILESS_MAIN(TestFlowExport)
#include "tst_flow_export.moc"
