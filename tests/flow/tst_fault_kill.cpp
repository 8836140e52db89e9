// Processes killed with SIGKILL at random moments, over and over:
//   - one that writes a merchant's history with two keys in turn: the file is
//     afterwards absent (only if there was none), the old one or the new one,
//     never anything cut short;
//   - one that exports the certificate package (alone, or together with its
//     archiver): the user's files stay as they were, an archive in the
//     directory is complete, and while there is none the history still holds
//     the key; what a killed export leaves behind never looks like a package.
// The certificate comes from a CA made here with the openssl tool: no
// service is needed. Every round prints nothing; the figures come at the end
// of each case (and the random seed, to repeat a failure).

#include "FlowTestFixture.h"
#include "OpensslCli.h"
#include "ToolRun.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "tests/engine/ErrorCodeTest.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <openssl/pem.h>

#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace FlowTestFixture;

namespace {

const std::string kSpName = "Kill Shop";
const QString kStagingPrefix = QStringLiteral(".LmCertUtil-export-");

ToolRun run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return ToolRun::run(program, args, input);
}

// A child process that leads a process group of its own, so that it can be
// killed together with its archiver.
class GroupProcess : public QProcess {
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Whether a process of group pgid is still alive (zombies, which only wait
// to be reaped by whoever adopted them, do not count).
bool groupAlive(qint64 pgid) {
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": comm may hold blanks.
        const QByteArray stat = readAll("/proc/" + pid + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == pgid && fields.at(0) != "Z") {
            return true;
        }
    }
    return false;
}

// Waits (at most limitMs) until no process of group pgid is left.
void waitForGroup(qint64 pgid, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (groupAlive(pgid) && t.elapsed() < limitMs) {
        QThread::usleep(2000);
    }
}

// Waits for the next line of a helper's output, which must start with what;
// false if the helper ends first or says something else.
bool waitForLine(QProcess& p, const char* what) {
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(5000)) {
            return false;
        }
    }
    return p.readLine().startsWith(what);
}

// The line "ready", once a helper is set up.
bool waitForReady(QProcess& p) {
    return waitForLine(p, "ready");
}

EvpPkeyPtr readKey(const QString& path) {
    BioPtr bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
}

} // namespace

class TestFaultKill : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        Log::getInstance()->init("LmCertUtil.log");
        QVERIFY(!QStandardPaths::findExecutable("zip").isEmpty());
        QVERIFY(!QStandardPaths::findExecutable("unzip").isEmpty());
    }

    void killedWhileWritingHistory();
    void killedWhileExporting();

private:
    QTemporaryDir m_home;
    int m_dirs = 0;
};

// A process that writes the merchant's history with two keys in turn, killed
// with SIGKILL at a random moment: the file is then absent (only if there
// was none before), the old one or the new one, never anything else.
void TestFaultKill::killedWhileWritingHistory() {
    const QString spNo = "32000001";
    QTemporaryDir keys;
    QByteArray pub[2];
    EvpPkeyPtr key[2];
    QByteArray bytes[2]; // the history file of each key
    const QString historyPath = OptManager::optFilePath(spNo.toStdString(), kSpName);
    for (int i = 0; i < 2; ++i) {
        const QString path = keys.filePath(QStringLiteral("key%1.pem").arg(i));
        QCOMPARE(run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                 "-out", path})
                     .exitCode,
                 0);
        pub[i] = OpensslCli::keyFilePublicKey(path);
        QVERIFY(!pub[i].isEmpty());
        key[i] = readKey(path);
        QVERIFY(key[i]);
        QCOMPARE(OptManager::saveOptHistory(spNo.toStdString(), kSpName, key[i].get()),
                 ErrorCode::Success);
        bytes[i] = readAll(historyPath);
        QVERIFY(!bytes[i].isEmpty());
        // The openssl tool reads the key in the history.
        QCOMPARE(historyPublicKey(spNo, kSpName), pub[i]);
    }

    // How long one write takes here (a sanitizer build, a busy machine).
    qint64 writeUs = 0;
    {
        const int count = 20;
        QProcess writer;
        writer.start(LMCERT_HISTORY_WRITER,
                     {spNo, QString::fromStdString(kSpName), keys.filePath("key1.pem"),
                      keys.filePath("key0.pem"), QString::number(count)});
        QVERIFY(waitForReady(writer));
        QElapsedTimer t;
        t.start();
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        writeUs = t.nsecsElapsed() / 1000 / count;
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const int rounds = 100;
    int absent = 0;
    int old = 0;
    int fresh = 0;
    QElapsedTimer total;
    total.start();
    for (int round = 0; round < rounds; ++round) {
        // Every other round starts without a file, the others with key 0's;
        // the writer begins with key 1.
        const bool hadFile = round % 2 == 1;
        // One round in four is killed only after the first write has ended,
        // so that the kills fall after and between writes however slow the
        // machine is, not only before them.
        const bool afterFirstWrite = round % 4 == 2;
        QFile::remove(historyPath);
        if (hadFile) {
            QCOMPARE(OptManager::saveOptHistory(spNo.toStdString(), kSpName, key[0].get()),
                     ErrorCode::Success);
        }
        QProcess writer;
        writer.start(LMCERT_HISTORY_WRITER, {spNo, QString::fromStdString(kSpName),
                                             keys.filePath("key1.pem"), keys.filePath("key0.pem")});
        QVERIFY(writer.waitForStarted(5000));
        // One round in four while the writer starts, one from the end of its
        // first write into the next ones, the others from just before its
        // first write to a few writes into the loop.
        if (round % 4 == 0) {
            QThread::usleep(random.bounded(5000));
        } else {
            QVERIFY2(waitForReady(writer), writer.readAllStandardError().constData());
            if (afterFirstWrite) {
                QVERIFY2(waitForLine(writer, "written"), writer.readAllStandardError().constData());
            }
            QThread::usleep(random.bounded(quint32(qMax<qint64>(1000, writeUs * 4))));
        }
        writer.kill();
        QVERIFY(writer.waitForFinished(5000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        QVERIFY2(writer.readAllStandardError().isEmpty(), "the writer failed by itself");

        const QString what = QStringLiteral("round %1 (seed %2)").arg(round).arg(seed);
        if (!QFileInfo::exists(historyPath)) {
            QVERIFY2(!hadFile, qPrintable(what + ": the old history is gone"));
            QVERIFY2(!afterFirstWrite, qPrintable(what + ": a history that was written is gone"));
            ++absent;
            continue;
        }
        const QByteArray content = readAll(historyPath);
        QVERIFY2(content == bytes[0] || content == bytes[1],
                 qPrintable(what + QStringLiteral(": a history of %1 bytes is neither the old "
                                                  "nor the new one")
                                       .arg(content.size())));
        const int which = content == bytes[0] ? 0 : 1;
        (hadFile && which == 0 ? old : fresh)++;
        // It decrypts to that key: through the engine every round, through
        // the openssl tool now and then.
        std::string no = spNo.toStdString();
        EvpPkeyPtr restored;
        QCOMPARE(OptManager::getOptHistory(no, kSpName, &restored), ErrorCode::Success);
        QCOMPARE(EVP_PKEY_eq(restored.get(), key[which].get()), 1);
        if (round % 20 == 0) {
            QCOMPARE(historyPublicKey(spNo, kSpName), pub[which]);
        }
    }
    // Temporary files of writes that were cut off stay behind: hidden, owner
    // only, never under the history's name.
    const QStringList leftovers =
        QDir(OptManager::getOptDirPath())
            .entryList({"." + QFileInfo(historyPath).fileName() + ".tmp-*"},
                       QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers) {
        QCOMPARE(fileMode(OptManager::getOptDirPath() + "/" + name), 0600);
    }
    qInfo("history writer killed %d times in %lld ms (one write: %lld us, seed %u): absent %d, "
          "old %d, new %d; temporary files left: %d",
          rounds, static_cast<long long>(total.elapsed()), static_cast<long long>(writeUs), seed,
          absent, old, fresh, int(leftovers.size()));
    // The rounds killed after the first write each found a new history.
    QVERIFY(fresh >= rounds / 4);
}

// A process that exports, killed with SIGKILL at a random moment (alone or
// together with its archiver): the user's files stay as they were, an
// archive in the directory is complete, and while there is none the
// merchant's history still holds the key.
void TestFaultKill::killedWhileExporting() {
    const QString spNo = "33000001";
    const QString historyPath = OptManager::optFilePath(spNo.toStdString(), kSpName);
    QTemporaryDir ca;
    CertManager* session = CertManager::getInstance();
    session->m_certDir = m_home.path();
    session->m_pkey.reset();
    session->setProperty(spNo.toStdString(), kSpName);
    std::string csr;
    QCOMPARE(session->getCSR(csr), ErrorCode::Success);
    const QByteArray csrPub = OpensslCli::csrPublicKey(QByteArray::fromStdString(csr));
    QVERIFY(writeFile(ca.filePath("req.pem"), QByteArray::fromStdString(csr)));
    QCOMPARE(run("openssl",
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Kill Test CA",
                  "-days", "2", "-keyout", ca.filePath("ca.key"), "-out", ca.filePath("ca.pem")})
                 .exitCode,
             0);
    const QString certFile = ca.filePath("cert.pem");
    QCOMPARE(run("openssl", {"x509", "-req", "-in", ca.filePath("req.pem"), "-CA",
                             ca.filePath("ca.pem"), "-CAkey", ca.filePath("ca.key"), "-set_serial",
                             "1", "-days", "1", "-out", certFile})
                 .exitCode,
             0);
    const QByteArray history = readAll(historyPath);
    QVERIFY(!history.isEmpty());
    const QString archiveName =
        spNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    auto argsFor = [&](const QString& dir) {
        return QStringList{dir, spNo, QString::fromStdString(kSpName), certFile};
    };
    auto restoreHistory = [&] {
        return writeFile(historyPath, history) &&
               QFile::setPermissions(historyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    auto newDir = [&] {
        const QString dir = m_home.filePath(QStringLiteral("certs/%1").arg(++m_dirs));
        return QDir().mkpath(dir) && plantUserFiles(dir) ? dir : QString();
    };

    // How long one export takes when nobody kills it: from the start, and
    // from "ready" (the key restored) to the end.
    qint64 startMs = 0;
    qint64 exportMs = 0;
    {
        const QString dir = newDir();
        QVERIFY(!dir.isEmpty());
        QElapsedTimer t;
        t.start();
        QProcess exporter;
        exporter.start(LMCERT_EXPORT_RUNNER, argsFor(dir));
        QVERIFY(waitForReady(exporter));
        startMs = t.restart();
        QVERIFY(exporter.waitForFinished(10000));
        exportMs = t.elapsed();
        QVERIFY2(exporter.readAllStandardOutput().startsWith("0\n"),
                 exporter.readAllStandardError().constData());
        QVERIFY(archiveComplete(dir + "/" + archiveName));
        QCOMPARE(archivePublicKey(dir + "/" + archiveName, spNo, nullptr), csrPub);
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    // Fewer in a sanitizer build, where every process takes much longer.
    const int rounds = LMCERT_KILL_EXPORT_ROUNDS;
    int nothing = 0;  // killed before the staging directory
    int staged = 0;   // a staging directory left, no archive
    int placed = 0;   // the archive in place (complete)
    int finished = 0; // the export ended by itself first
    int staleDirs = 0;
    QString dirWithStale;
    QElapsedTimer total;
    total.start();
    for (int round = 0; round < rounds; ++round) {
        const QString dir = newDir();
        QVERIFY(!dir.isEmpty());
        QVERIFY(restoreHistory());
        const QMap<QString, Entry> before = snapshot(dir);
        GroupProcess exporter;
        exporter.start(LMCERT_EXPORT_RUNNER, argsFor(dir));
        QVERIFY(exporter.waitForStarted(5000));
        const qint64 pgid = exporter.processId();
        // One round in five while the process starts, the others during the
        // export (and a little after).
        if (round % 5 != 0) {
            QVERIFY(waitForReady(exporter));
            QThread::usleep(random.bounded(quint32(qMax<qint64>(1, exportMs) * 1100)));
        } else {
            QThread::usleep(random.bounded(quint32(qMax<qint64>(1, startMs) * 1000)));
        }
        // Every other round the archiver dies with it.
        const bool wholeGroup = round % 2 == 1;
        ::kill(wholeGroup ? -pid_t(pgid) : pid_t(pgid), SIGKILL);
        QVERIFY(exporter.waitForFinished(5000));
        if (exporter.exitStatus() == QProcess::NormalExit) {
            ++finished;
        }
        // An archiver left running finishes (or is ended) before the look.
        waitForGroup(pgid, 1000);
        ::kill(-pid_t(pgid), SIGKILL);
        waitForGroup(pgid, 1000);

        const QString what = QStringLiteral("round %1 (seed %2)").arg(round).arg(seed);
        QMap<QString, Entry> after = snapshot(dir);
        const bool hasArchive = after.contains(archiveName);
        after.remove(archiveName);
        QStringList staging;
        for (const QString& name : after.keys()) {
            if (!before.contains(name) && name.startsWith(kStagingPrefix)) {
                staging << name;
                after.remove(name);
            }
        }
        // The user's files, and nothing else new.
        QVERIFY2(QStringList(after.keys()) == QStringList(before.keys()),
                 qPrintable(what + ": " + QStringList(after.keys()).join(", ")));
        QVERIFY2(changedEntries(before, after).isEmpty(), qPrintable(what));
        // An archive, wherever it is, is complete; a staging directory is
        // hidden and private.
        for (const QString& zip : newZipFiles(dir, before)) {
            QVERIFY2(archiveComplete(zip), qPrintable(what + ": partial " + zip));
        }
        for (const QString& name : staging) {
            QCOMPARE(fileMode(dir + "/" + name), 0700);
        }
        // The key: in the archive, or still in the history.
        if (hasArchive) {
            if (placed % 10 == 0) {
                QCOMPARE(archivePublicKey(dir + "/" + archiveName, spNo, nullptr), csrPub);
            }
            ++placed;
        } else {
            QVERIFY2(QFileInfo::exists(historyPath), qPrintable(what + ": key lost"));
            std::string no = spNo.toStdString();
            EvpPkeyPtr restored;
            QCOMPARE(OptManager::getOptHistory(no, kSpName, &restored), ErrorCode::Success);
            if (round % 10 == 0) {
                QCOMPARE(historyPublicKey(spNo, kSpName), csrPub);
            }
            (staging.isEmpty() ? nothing : staged)++;
        }
        if (!staging.isEmpty()) {
            staleDirs += staging.size();
            if (!hasArchive) {
                dirWithStale = dir;
            }
        }
    }
    qInfo("exporter killed %d times in %lld ms (start %lld ms, export %lld ms, seed %u): before "
          "a staging directory %d, staging directory left without archive %d, archive in place "
          "%d (of which the export had ended by itself %d); staging directories left: %d",
          rounds, static_cast<long long>(total.elapsed()), static_cast<long long>(startMs),
          static_cast<long long>(exportMs), seed, nothing, staged, placed, finished, staleDirs);

    // A later export into a directory where staging directories were left:
    // it removes those that nobody holds and that have not changed for a
    // minute, and leaves alone one that is held (an export running in
    // another process), one that is new (an export that has only just
    // created it), and one of that name that is not private (not ours).
    if (dirWithStale.isEmpty()) {
        qInfo("no staging directory was left behind this time");
        return;
    }
    QVERIFY(restoreHistory());
    const QString archive = dirWithStale + "/" + archiveName;
    QVERIFY(!QFileInfo::exists(archive));
    const QString held = kStagingPrefix + "held00";
    const QString fresh = kStagingPrefix + "fresh0";
    const QString open = kStagingPrefix + "open00";
    for (const QString& name : {held, fresh, open}) {
        QVERIFY(QDir(dirWithStale).mkdir(name));
        QVERIFY(QFile::setPermissions(dirWithStale + "/" + name, QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner));
    }
    QVERIFY(QFile::setPermissions(dirWithStale + "/" + open,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup));
    const int heldFd =
        ::open(QFile::encodeName(dirWithStale + "/" + held).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(heldFd >= 0);
    QCOMPARE(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    QStringList stale;
    for (const QString& name :
         QDir(dirWithStale)
             .entryList({kStagingPrefix + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name == fresh) {
            continue;
        }
        // Two minutes old.
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0},
                                          {std::time(nullptr) - 120, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dirWithStale + "/" + name).constData(),
                             times, 0),
                 0);
        if (name != held && name != open) {
            stale << name;
        }
    }
    const QMap<QString, Entry> before = snapshot(dirWithStale);
    const ToolRun r = run(LMCERT_EXPORT_RUNNER, argsFor(dirWithStale));
    ::close(heldFd);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("ready\n0\n"), r.out.constData());
    QVERIFY(archiveComplete(archive));
    QCOMPARE(archivePublicKey(archive, spNo, nullptr), csrPub);
    QMap<QString, Entry> after = snapshot(dirWithStale);
    QVERIFY(after.contains(archiveName));
    after.remove(archiveName);
    QStringList removed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key())) {
            removed << it.key();
        } else {
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        after.remove(it.key());
    }
    QVERIFY2(after.isEmpty(), qPrintable(QStringList(after.keys()).join(", ")));
    QCOMPARE(removed, stale);
    qInfo("a later export there: success; stale staging directories removed: %d of %d (a held, "
          "a new and a non-private one kept)",
          int(removed.size()), int(stale.size()));
}

QTEST_GUILESS_MAIN(TestFaultKill)
#include "tst_fault_kill.moc"
