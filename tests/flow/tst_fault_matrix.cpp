// The fault matrix: the real certificate request (TLS to the local service on
// loopback) and the real package export (the real `zip`, or stand-ins that
// fail the way it can) through one fault per row, each time with the same
// four checks:
//   1. what the user is shown, as the wizard would show it: the result step,
//      the manual path (with the code the command-line tool reports for it),
//      or a help box with its type and code;
//   2. the private key is not lost: the finished package holds it, or the
//      merchant's history still decrypts to it (the openssl tool as oracle)
//      and a later attempt, as after a restart, packs exactly that key;
//   3. the user's files in the certificate directory are as they were (bytes,
//      time stamp, mode) and nothing else appears but, on success, the
//      archive;
//   4. no archive is left that is not complete (`unzip -t`).
// Then processes killed with SIGKILL at random moments: one that writes the
// history over and over, one that exports.

#include "CertServiceClient.h"
#include "CertServiceProcess.h"
#include "FlowTestFixture.h"
#include "OpensslCli.h"
#include "TestProcess.h"
#include "ToolRun.h"
#include "engine/app/ErrorCode.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertPackageExport.h"
#include "flow/CertRequestFlow.h"
#include "flow/net/TlsSetup.h"
#include "tests/engine/ErrorCodeTest.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace FlowTestFixture;

namespace {

const std::string kSpName = "Matrix Shop";
// How long a request may take where the answer is not meant to come, and
// how long the service holds a stalled or late answer.
const int kShortTimeoutMs = 400;
const int kHoldMs = 1500;
// Where it is meant to come.
const int kAnswerTimeoutMs = 10000;

ToolRun run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return ToolRun::run(program, args, input);
}

// The debug output of the code under test (the transport writes "TLS
// errors:" there); everything above debug goes on to QtTest.
QStringList& debugLines() {
    static QStringList lines;
    return lines;
}
QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}
void captureDebug(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) {
        debugLines() << message;
        return;
    }
    previousHandler()(type, context, message);
}

// Undoes the set-up of one fault when the row ends, whichever way.
class Undo {
public:
    Undo() = default;
    ~Undo() { runNow(); }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    // Undoes everything now (and nothing at the end).
    void runNow() {
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            (*it)();
        }
        m_steps.clear();
    }

private:
    std::vector<std::function<void()>> m_steps;
};

bool isRoot() {
    return ::geteuid() == 0;
}

// "help <type> <code>" as the help box of the wizard shows it.
QString helpSeen(HelpType type, ErrorCode code) {
    return QStringLiteral("help %1 %2").arg(toInt(type)).arg(toInt(code));
}

// What one attempt came to.
struct Outcome {
    QString seen;      // "result", "manual <code>", "help <type> <code>"
    QByteArray csrPub; // the public key of the CSR that was sent (if any)
    QString archive;   // on success
    bool ran = false;  // false: the attempt itself broke (a QVERIFY failed)
};

} // namespace

class TestFaultMatrix : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void matrix_data();
    void matrix();

private:
    QString newCertDir();
    static void restartSession(const QString& dir);
    Outcome attempt(const QString& dir, const QString& spNo, int timeoutMs,
                    const QByteArray& exportPath = QByteArray(), qint64 maxFileBytes = 0);
    ErrorCode exportInRunner(const QString& dir, const QString& spNo, const QString& cert,
                             qint64 maxFileBytes, QString* archive);
    bool mount(const QStringList& args);
    QString untrustedUrl();

    QTemporaryDir m_home;
    QTemporaryDir m_bin;
    CertServiceClient m_service;
    std::unique_ptr<CertServiceProcess> m_untrusted;
    QTemporaryDir m_untrustedState;
    int m_round = 0;
    bool m_canMount = false;
};

void TestFaultMatrix::initTestCase() {
    QVERIFY(m_bin.isValid());
    QVERIFY(TestProcess::init(m_home));
    QVERIFY2(makeFakeZips(m_bin.path()), "the zip command is needed");
    QVERIFY(!QStandardPaths::findExecutable("unzip").isEmpty());
    previousHandler() = qInstallMessageHandler(captureDebug);

    // A size-limited tmpfs needs root (and a system that lets it mount).
    if (isRoot()) {
        const QString probe = m_home.filePath("mount-probe");
        QVERIFY(QDir().mkpath(probe));
        m_canMount = run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", probe}).exitCode == 0;
        if (m_canMount) {
            QCOMPARE(run("umount", {probe}).exitCode, 0);
        }
    }
    qInfo("size-limited tmpfs: %s", m_canMount ? "yes" : "no (those rows are skipped)");
}

void TestFaultMatrix::init() {
    QVERIFY(m_service.reset());
    debugLines().clear();
}

void TestFaultMatrix::cleanupTestCase() {
    qInstallMessageHandler(previousHandler());
    CertRequestFlow::setCertRequestUrlForTesting(QString());
}

QString TestFaultMatrix::newCertDir() {
    const QString dir = m_home.filePath(QStringLiteral("certs/%1").arg(++m_round));
    return QDir().mkpath(dir) ? dir : QString();
}

void TestFaultMatrix::restartSession(const QString& dir) {
    TestProcess::clearSession();
    CertManager::getInstance()->m_certDir = dir;
}

bool TestFaultMatrix::mount(const QStringList& args) {
    const ToolRun r = run("mount", args);
    if (r.exitCode != 0) {
        qWarning("mount %s: %s", qPrintable(args.join(' ')), r.err.constData());
    }
    return r.exitCode == 0;
}

QString TestFaultMatrix::untrustedUrl() {
    if (!m_untrusted) {
        // Another state directory: another CA, which the build does not
        // trust.
        auto instance = std::make_unique<CertServiceProcess>();
        const int port = qEnvironmentVariableIntValue("LMCERT_TEST_UNTRUSTED_PORT");
        if (!m_untrustedState.isValid() || !instance->start(m_untrustedState.path(), port)) {
            return QString();
        }
        m_untrusted = std::move(instance);
    }
    return QStringLiteral("https://localhost:%1/files/cert/get_mch_cert").arg(m_untrusted->port());
}

// One attempt of the wizard's online path for merchant spNo, after a start:
// key and CSR (restored or new), the request, and on a certificate the
// export into dir (in a process of its own with a file-size limit when
// maxFileBytes > 0), with PATH set to exportPath (if not empty).
Outcome TestFaultMatrix::attempt(const QString& dir, const QString& spNo, int timeoutMs,
                                 const QByteArray& exportPath, qint64 maxFileBytes) {
    Outcome out;
    restartSession(dir);
    std::string csr;
    const ErrorCode prepared = CertRequestFlow::prepare(spNo.toStdString(), kSpName, csr);
    if (prepared != ErrorCode::Success) {
        out.seen = helpSeen(HelpType::KeyAndCsr, prepared);
        out.ran = true;
        return out;
    }
    out.csrPub = OpensslCli::csrPublicKey(QByteArray::fromStdString(csr));
    const CertReply reply = CertRequestFlow::sendAndWait(csr, timeoutMs);
    if (reply.kind == CertReplyKind::TimedOut) {
        out.seen = QStringLiteral("manual %1").arg(toInt(ErrorCode::RequestTimeout));
    } else if (reply.kind == CertReplyKind::NoCertificate) {
        out.seen = QStringLiteral("manual %1").arg(toInt(ErrorCode::WrongCertFormat));
    } else {
        PathGuard path(exportPath);
        const ErrorCode exported =
            maxFileBytes > 0 ? exportInRunner(dir, spNo, reply.cert, maxFileBytes, &out.archive)
                             : CertPackageExport::exportPackage(reply.cert, &out.archive);
        out.seen = exported == ErrorCode::Success ? QStringLiteral("result")
                                                  : helpSeen(HelpType::Export, exported);
    }
    out.ran = true;
    return out;
}

ErrorCode TestFaultMatrix::exportInRunner(const QString& dir, const QString& spNo,
                                          const QString& cert, qint64 maxFileBytes,
                                          QString* archive) {
    const QString certFile = m_home.filePath("runner-cert.pem");
    writeFile(certFile, cert.toUtf8());
    QStringList args{dir, spNo, QString::fromStdString(kSpName), certFile};
    if (maxFileBytes > 0) {
        args << QString::number(maxFileBytes);
    }
    const ToolRun r = run(LMCERT_EXPORT_RUNNER, args);
    QList<QByteArray> lines = r.out.split('\n');
    if (!lines.isEmpty() && lines.first() == "ready") {
        lines.removeFirst();
    }
    if (r.exitCode != 0 || lines.isEmpty()) {
        qWarning("export_runner: %d %s", r.exitCode, r.err.constData());
        return ErrorCode::KeyGen; // shows as a wrong code
    }
    const ErrorCode code = static_cast<ErrorCode>(lines.at(0).toInt());
    if (code == ErrorCode::Success && lines.size() > 1) {
        *archive = QFile::decodeName(lines.at(1));
    }
    return code;
}

void TestFaultMatrix::matrix_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("seen");
    // What a later attempt (a new start, the fault gone) comes to: "same
    // key", "new key" (the saved key was damaged before), "stuck" (the same
    // message again) or "-" (the first attempt succeeded).
    QTest::addColumn<QString>("later");

    const QString manualTimeout = QStringLiteral("manual 50002");
    const QString zipFailed = helpSeen(HelpType::Export, ErrorCode::ZipFailed);
    QTest::newRow("no fault") << "none"
                              << "result"
                              << "-";
    // The certificate service.
    QTest::newRow("service stalled") << "stall" << manualTimeout << "same key";
    QTest::newRow("answer after the time-out") << "late" << manualTimeout << "same key";
    QTest::newRow("HTTP 500") << "http500" << manualTimeout << "same key";
    QTest::newRow("not JSON") << "notjson"
                              << "manual 10009"
                              << "same key";
    QTest::newRow("certificate for another key")
        << "otherkey" << helpSeen(HelpType::Export, ErrorCode::CertKeyMismatch) << "same key";
    QTest::newRow("untrusted TLS certificate") << "untrusted" << manualTimeout << "same key";
    // The archiver.
    QTest::newRow("no zip") << "nozip" << zipFailed << "same key";
    QTest::newRow("zip crashes") << "zipcrash" << zipFailed << "same key";
    QTest::newRow("zip killed mid-write") << "zipkilled" << zipFailed << "same key";
    QTest::newRow("zip exits 0 with the archive cut short") << "zipcut" << zipFailed << "same key";
    // The certificate directory.
    QTest::newRow("disk full while zipping") << "diskfull-zip" << zipFailed << "same key";
    QTest::newRow("disk full at the key files")
        << "diskfull-keys" << helpSeen(HelpType::Export, ErrorCode::KeyPemWrite) << "same key";
    QTest::newRow("file size limit while zipping") << "fsize" << zipFailed << "same key";
    QTest::newRow("unwritable directory")
        << "unwritable" << helpSeen(HelpType::Export, ErrorCode::P12Open) << "same key";
    QTest::newRow("stale archive of the same name") << "stale" << zipFailed << "same key";
    // The history of the merchant.
    QTest::newRow("history cut short (not Base64)")
        << "history-cut" << helpSeen(HelpType::KeyAndCsr, ErrorCode::HistoryDamaged) << "new key";
    QTest::newRow("history cut short at a Base64 quantum")
        << "history-cut4" << helpSeen(HelpType::KeyAndCsr, ErrorCode::HistoryNotJson) << "stuck";
    QTest::newRow("history cannot be saved, service stalled")
        << "history-readonly" << helpSeen(HelpType::KeyAndCsr, ErrorCode::HistoryWrite)
        << "new key";
    QTest::newRow("empty history")
        << "history-empty" << helpSeen(HelpType::KeyAndCsr, ErrorCode::HistoryEmpty) << "stuck";
}

void TestFaultMatrix::matrix() {
    QFETCH(QString, fault);
    QFETCH(QString, seen);
    QFETCH(QString, later);

    const QString spNo = QString::number(31000000 + m_round);
    const QString dir = newCertDir();
    QVERIFY(!dir.isEmpty());
    const QString historyPath = OptManager::optFilePath(spNo.toStdString(), kSpName);
    int timeoutMs = kAnswerTimeoutMs;
    qint64 maxFileBytes = 0;
    QByteArray pathDir;
    QByteArray damagedHistory; // the bytes of a damaged history, if planted
    Undo undo;

    // The certificate directory and its fault.
    if (fault.startsWith("diskfull")) {
        if (!m_canMount) {
            QSKIP("no size-limited tmpfs here (needs root and mount)");
        }
        QVERIFY(mount({"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", dir}));
        undo.add([dir] { run("umount", {dir}); });
    }
    QVERIFY(plantUserFiles(dir));
    if (fault.startsWith("diskfull")) {
        // An unrelated big file of the user leaves this much room.
        const qint64 room = fault == "diskfull-zip" ? 16 * 1024 : 8 * 1024;
        struct statvfs fs {};
        QCOMPARE(::statvfs(QFile::encodeName(dir).constData(), &fs), 0);
        const qint64 avail = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        QVERIFY(avail > room);
        QVERIFY(writeFile(dir + "/filler.bin", QByteArray(int(avail - room), 'f')));
    }
    const QString archiveName =
        spNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    if (fault == "stale") {
        // A partial archive of today's name from an earlier run.
        QVERIFY(writeFile(dir + "/" + archiveName, "PK\003\004 partial"));
    }
    if (fault == "unwritable") {
        if (m_canMount) {
            // Root writes through any mode: a read-only mount instead.
            QVERIFY(mount({"--bind", dir, dir}));
            undo.add([dir] { run("umount", {dir}); });
            QVERIFY(mount({"-o", "remount,bind,ro", dir}));
        } else if (isRoot()) {
            QSKIP("root without mount: every directory is writable");
        } else {
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            undo.add([dir] {
                QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner);
            });
        }
    }

    // The service, the archiver, the history.
    if (QStringList({"stall", "late", "http500", "notjson", "otherkey"}).contains(fault)) {
        const bool holds = fault == "stall" || fault == "late";
        QVERIFY(m_service.setFault(spNo, fault, 1, holds ? kHoldMs : 0));
    }
    if (QStringList({"stall", "late", "http500", "untrusted"}).contains(fault)) {
        timeoutMs = kShortTimeoutMs;
    }
    if (fault == "untrusted") {
        const QString url = untrustedUrl();
        QVERIFY2(!url.isEmpty(), "second service instance did not start");
        CertRequestFlow::setCertRequestUrlForTesting(url);
        undo.add([] { CertRequestFlow::setCertRequestUrlForTesting(QString()); });
    }
    if (fault == "nozip") {
        pathDir = QFile::encodeName(m_bin.filePath("none"));
    } else if (fault == "zipcrash") {
        pathDir = QFile::encodeName(m_bin.filePath("crash"));
    } else if (fault == "zipkilled" || fault == "zipcut") {
        pathDir = QFile::encodeName(m_bin.filePath(fault == "zipcut" ? "cut" : "killed")) + ":" +
                  qgetenv("PATH");
    }
    if (fault == "fsize") {
        // Each package file fits; the archive does not.
        maxFileBytes = 4096;
    }
    if (fault == "history-readonly") {
        // The history directory takes no new file; the service would hold
        // the request.
        const QString opts = OptManager::getOptDirPath();
        QVERIFY(QDir().mkpath(opts));
        // As the program leaves it (owner only): the file is what fails.
        QVERIFY(QFile::setPermissions(opts, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
        if (m_canMount) {
            QVERIFY(mount({"--bind", opts, opts}));
            undo.add([opts] { run("umount", {opts}); });
            QVERIFY(mount({"-o", "remount,bind,ro", opts}));
        } else if (isRoot()) {
            QSKIP("root without mount: every directory is writable");
        } else {
            QVERIFY(QFile::setPermissions(opts, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            undo.add([opts] {
                QFile::setPermissions(opts, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
            });
        }
        QVERIFY(m_service.setFault(spNo, "stall", 1, kHoldMs));
        timeoutMs = kShortTimeoutMs;
    } else if (fault.startsWith("history")) {
        // A saved key from an earlier start, then damaged.
        restartSession(dir);
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare(spNo.toStdString(), kSpName, csr), ErrorCode::Success);
        const QByteArray saved = readAll(historyPath);
        QVERIFY(saved.size() > 100);
        if (fault == "history-cut") {
            int n = saved.size() / 2;
            n -= n % 4 == 0 ? 1 : 0;
            damagedHistory = saved.left(n);
        } else if (fault == "history-cut4") {
            damagedHistory = saved.left(saved.size() / 2 / 4 * 4);
        }
        QVERIFY(writeFile(historyPath, damagedHistory));
    }

    // The attempt.
    const QMap<QString, Entry> before = snapshot(dir);
    const Outcome out = attempt(dir, spNo, timeoutMs, pathDir, maxFileBytes);
    QVERIFY(out.ran);

    // 1. What the user is shown.
    QCOMPARE(out.seen, seen);
    if (fault == "untrusted") {
        QVERIFY2(debugLines().filter("TLS errors:").size() > 0,
                 "the request should have failed in the TLS handshake");
    }
    const bool success = out.seen == "result";

    // 3. The user's files, and nothing new but the archive.
    QMap<QString, Entry> after = snapshot(dir);
    if (success) {
        QCOMPARE(out.archive, dir + "/" + archiveName);
        QVERIFY(after.contains(archiveName));
        after.remove(archiveName);
    }
    QCOMPARE(QStringList(after.keys()), QStringList(before.keys()));
    QCOMPARE(changedEntries(before, after), QStringList());

    // 4. No archive that is not complete.
    const QStringList zips = newZipFiles(dir, before);
    QCOMPARE(zips, success ? QStringList({dir + "/" + archiveName}) : QStringList());
    for (const QString& zip : zips) {
        QVERIFY2(archiveComplete(zip), qPrintable(zip));
    }

    // 2. The key.
    QString why;
    if (success) {
        QCOMPARE(archivePublicKey(out.archive, spNo, &why), out.csrPub);
        QVERIFY(!QFileInfo::exists(historyPath));
    } else if (!out.csrPub.isEmpty()) {
        QCOMPARE(historyPublicKey(spNo, kSpName), out.csrPub);
    } else if (fault == "history-cut") {
        // Moved aside, bytes and all.
        const QStringList aside = QDir(OptManager::getOptDirPath())
                                      .entryList({QFileInfo(historyPath).fileName() + ".damaged-*"},
                                                 QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(OptManager::getOptDirPath() + "/" + aside.first()), damagedHistory);
        QVERIFY(!QFileInfo::exists(historyPath));
    } else if (fault == "history-cut4" || fault == "history-empty") {
        // Left for the user to deal with, as it was.
        QCOMPARE(readAll(historyPath), damagedHistory);
        QVERIFY(QFileInfo::exists(historyPath));
    }

    // A later attempt: a new start with the fault gone, in a directory of
    // its own.
    if (later == "-") {
        return;
    }
    if (fault == "history-readonly") {
        // No certificate request went out for a key that is not saved.
        QCOMPARE(m_service.certRequests().count(spNo), 0);
        QVERIFY(!QFileInfo::exists(historyPath));
        undo.runNow();
    }
    m_service.setFault(spNo, "none");
    CertRequestFlow::setCertRequestUrlForTesting(QString());
    const QString laterDir = newCertDir();
    QVERIFY(!laterDir.isEmpty());
    const Outcome again = attempt(laterDir, spNo, kAnswerTimeoutMs);
    QVERIFY(again.ran);
    if (later == "stuck") {
        QCOMPARE(again.seen, seen);
        QCOMPARE(readAll(historyPath), damagedHistory);
        return;
    }
    QCOMPARE(again.seen, QString("result"));
    QVERIFY(archiveComplete(again.archive));
    const QByteArray packed = archivePublicKey(again.archive, spNo, &why);
    QVERIFY2(!packed.isEmpty(), qPrintable(why));
    QCOMPARE(packed, again.csrPub);
    if (later == "same key") {
        QCOMPARE(packed, out.csrPub);
    }
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
