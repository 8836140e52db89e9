// The key made ahead of time and the trust set-up that waits for the first
// frame, seen from outside: which key a merchant's CSR carries, what the
// history file and the log hold, that no report goes out before trust is
// set up, and that a process may end while a key is being made.

#include "CertServiceClient.h"
#include "OpensslCli.h"
#include "TestProcess.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertRequestFlow.h"
#include "flow/SpareKeyPool.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/ServiceReport.h"
#include "flow/net/TlsSetup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

namespace {

QByteArray publicKeyOf(EVP_PKEY* key) {
    std::string pem;
    if (CertManager::getKeyStringFromPKey(key, pem, true) != ErrorCode::Success) {
        return QByteArray();
    }
    return QByteArray::fromStdString(pem);
}

// The public key of the pool's spare (it stays the spare).
QByteArray sparePublicKey() {
    SpareKeyPool* pool = SpareKeyPool::instance();
    EvpPkeyPtr key = pool->take();
    const QByteArray pub = key ? publicKeyOf(key.get()) : QByteArray();
    pool->putBack(std::move(key));
    return pub;
}

// A spare key, made on the worker and waited for in the event loop.
bool makeSpare() {
    SpareKeyPool* pool = SpareKeyPool::instance();
    if (pool->ready()) {
        return true;
    }
    QSignalSpy made(pool, &SpareKeyPool::finished);
    pool->fill();
    return (made.count() > 0 || made.wait(60000)) && pool->ready();
}

// The log lines written since `from` bytes, without their time stamps.
QStringList logLinesSince(qint64 from) {
    QFile f(QString::fromStdString(Log::getInstance()->filePath()));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    f.seek(from);
    QStringList lines;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty()) {
            lines << QString::fromUtf8(line.mid(20)); // "yyyy-MM-dd hh:mm:ss "
        }
    }
    return lines;
}

// Waits until the reports on their way have arrived (they are
// fire-and-forget GETs).
void drainReports() {
    KrNetWorker* worker = KrNetWorker::existingInstance();
    for (int i = 0; worker != nullptr && i < 500; ++i) {
        bool pending = false;
        for (QNetworkReply* reply : worker->findChildren<QNetworkReply*>()) {
            pending = pending || !reply->isFinished();
        }
        if (!pending) {
            return;
        }
        QTest::qWait(20);
    }
}

qint64 logSize() {
    return QFileInfo(QString::fromStdString(Log::getInstance()->filePath())).size();
}

// The child of exitWhileMaking: starts a key and ends at once.
int exitWhileMakingChild(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    CertRequestFlow::makeKeyAhead();
    QTimer::singleShot(1, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

class TestSpareKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestProcess::init(m_home)); }

    void init() {
        // No spare and no session from the case before.
        (void)SpareKeyPool::instance()->takeWaiting();
        TestProcess::clearSession();
    }

    // A merchant without a saved key gets the spare: its CSR and its history
    // carry that key, and the CSR verifies.
    void spareUsedWhenReady() {
        QVERIFY(makeSpare());
        const QByteArray spare = sparePublicKey();
        QVERIFY(!spare.isEmpty());
        QVERIFY(!CertRequestFlow::keyPending("11223344", "Spare Shop"));

        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("11223344", "Spare Shop", csr), ErrorCode::Success);
        QVERIFY(!SpareKeyPool::instance()->ready());
        QCOMPARE(OpensslCli::csrPublicKey(QByteArray::fromStdString(csr)).trimmed(),
                 spare.trimmed());
        QCOMPARE(publicKeyOf(CertManager::getInstance()->m_pkey.get()), spare);

        bool ok = false;
        OpensslCli::run({"req", "-verify", "-noout"}, QByteArray::fromStdString(csr), &ok);
        QVERIFY(ok);

        std::string spNo = "11223344";
        EvpPkeyPtr saved;
        QCOMPARE(OptManager::getOptHistory(spNo, "Spare Shop", &saved), ErrorCode::Success);
        QCOMPARE(publicKeyOf(saved.get()), spare);
    }

    // A saved key wins over the spare, which then goes to the next merchant
    // of the run.
    void savedKeyWins() {
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("22334455", "Saved Shop", csr), ErrorCode::Success);
        const QByteArray savedKey = publicKeyOf(CertManager::getInstance()->m_pkey.get());
        init();

        QVERIFY(makeSpare());
        const QByteArray spare = sparePublicKey();
        QVERIFY(spare != savedKey);
        QVERIFY(!CertRequestFlow::keyPending("22334455", "Saved Shop"));
        std::string again;
        QCOMPARE(CertRequestFlow::prepare("22334455", "Saved Shop", again), ErrorCode::Success);
        QCOMPARE(publicKeyOf(CertManager::getInstance()->m_pkey.get()), savedKey);
        QVERIFY(SpareKeyPool::instance()->ready());
        QCOMPARE(sparePublicKey(), spare);

        std::string next;
        QCOMPARE(CertRequestFlow::prepare("33445566", "Next Shop", next), ErrorCode::Success);
        QCOMPARE(publicKeyOf(CertManager::getInstance()->m_pkey.get()), spare);
        QVERIFY(!SpareKeyPool::instance()->ready());
    }

    // With and without a spare, the CSR, the history and the log look the
    // same (only the key differs).
    void sameFormWithAndWithoutSpare() {
        const qint64 before = logSize();
        std::string plain;
        QCOMPARE(CertRequestFlow::prepare("44556677", "Form Shop", plain), ErrorCode::Success);
        const QStringList plainLog = logLinesSince(before);
        const QByteArray plainHistory = readHistory("44556677", "Form Shop");
        init();

        QVERIFY(makeSpare());
        const qint64 middle = logSize();
        std::string spared;
        QCOMPARE(CertRequestFlow::prepare("55667788", "Form Shop", spared), ErrorCode::Success);
        const QStringList sparedLog = logLinesSince(middle);
        const QByteArray sparedHistory = readHistory("55667788", "Form Shop");

        QVERIFY(!plainLog.isEmpty());
        QCOMPARE(sparedLog, plainLog);
        QCOMPARE(subjectOf(spared), subjectOf(plain).replace("44556677", "55667788"));
        // Both history files have the same form: Base64 on one line of the
        // encrypted JSON, holding the merchant number and a 2048-bit key.
        // (Their lengths may differ by a block: the length of a key's PEM
        // text depends on its numbers.)
        const QList<QPair<std::string, QByteArray>> histories = {{"44556677", plainHistory},
                                                                 {"55667788", sparedHistory}};
        for (const auto& history : histories) {
            QVERIFY(!history.second.isEmpty());
            QCOMPARE(history.second.size() % 4, 0);
            QVERIFY(!history.second.contains('\n'));
            std::string spNo;
            EvpPkeyPtr key;
            QCOMPARE(OptManager::readOptHistoryText(history.second, spNo, &key),
                     ErrorCode::Success);
            QCOMPARE(spNo, history.first);
            QCOMPARE(EVP_PKEY_get_bits(key.get()), 2048);
        }
        for (const std::string& csr : {plain, spared}) {
            bool ok = false;
            const QByteArray text = OpensslCli::run({"req", "-verify", "-noout", "-text"},
                                                    QByteArray::fromStdString(csr), &ok);
            QVERIFY(ok);
            QVERIFY(text.contains("Public-Key: (2048 bit)"));
            QVERIFY(text.contains("Exponent: 65537"));
            QVERIFY(text.contains("sha256WithRSAEncryption"));
        }
    }

    // A key still being made: keyPending says so, whenKeyReady runs its
    // function once the key is there (not when its context is gone), and
    // prepare then takes that key.
    void whenKeyReadyRunsOnceMade() {
        SpareKeyPool* pool = SpareKeyPool::instance();
        pool->fill();
        QVERIFY(pool->making());
        QVERIFY(CertRequestFlow::keyPending("66778899", "Wait Shop"));

        int ran = 0;
        auto gone = std::make_unique<QObject>();
        CertRequestFlow::whenKeyReady(gone.get(), [&ran] { ran += 100; });
        gone.reset();
        QObject context;
        QByteArray spare;
        CertRequestFlow::whenKeyReady(&context, [&ran, &spare] {
            ++ran;
            spare = sparePublicKey();
        });
        QCOMPARE(ran, 0);
        QTRY_COMPARE_WITH_TIMEOUT(ran, 1, 60000);
        QVERIFY(!spare.isEmpty());
        QVERIFY(!CertRequestFlow::keyPending("66778899", "Wait Shop"));
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("66778899", "Wait Shop", csr), ErrorCode::Success);
        QCOMPARE(publicKeyOf(CertManager::getInstance()->m_pkey.get()), spare);

        // Nothing being made: at once.
        CertRequestFlow::whenKeyReady(&context, [&ran] { ++ran; });
        QCOMPARE(ran, 2);
    }

    // prepare() waits for a key being made rather than making a second one.
    void prepareWaitsForKeyBeingMade() {
        SpareKeyPool* pool = SpareKeyPool::instance();
        pool->fill();
        QVERIFY(pool->making());
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("77889900", "Blocking Shop", csr), ErrorCode::Success);
        QVERIFY(!pool->making());
        QVERIFY(!pool->ready());
    }

    // Until trust is set up no report goes out; then they all go.
    void reportsWaitForTrust() {
        drainReports();
        QVERIFY(m_service.reset());
        TlsSetup::deferUntilReady();
        QVERIFY(!TlsSetup::ready());
        ServiceReport::send(ReportType::Started);
        ServiceReport::send(ReportType::RequestPressed);
        QTest::qWait(300);
        QVERIFY(m_service.reports().isEmpty());

        TlsSetup::installExtraCaLater();
        QTRY_VERIFY_WITH_TIMEOUT(TlsSetup::ready(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_service.reports().size(), 2, 10000);
        // They leave in order but travel on parallel connections.
        QStringList reports = m_service.reports();
        reports.sort();
        QVERIFY2(reports[0].startsWith("type=1&"), qPrintable(reports[0]));
        QVERIFY2(reports[1].startsWith("type=2&"), qPrintable(reports[1]));
    }

    // A certificate request made before the deferred set-up has run sets
    // trust up first and goes out verified.
    void requestSetsTrustUpFirst() {
        drainReports();
        QVERIFY(m_service.reset());
        TlsSetup::deferUntilReady();
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("88990011", "Trust Shop", csr), ErrorCode::Success);
        QTest::qWait(200);
        QVERIFY(m_service.reports().isEmpty()); // report 3 waits
        const CertReply reply = CertRequestFlow::sendAndWait(csr, 5000);
        QVERIFY(TlsSetup::ready());
        QCOMPARE(int(reply.kind), int(CertReplyKind::Certificate));
        drainReports();
        const QStringList reports = m_service.reports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports[0].startsWith("type=3&"));
    }

    // A process that ends while its key is being made ends at once and
    // cleanly (under the address sanitizer: nothing leaks).
    void exitWhileMaking() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LMCERT_SPARE_KEY_EXIT_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer took;
        took.start();
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        qInfo("child ended after %lld ms", static_cast<long long>(took.elapsed()));
    }

    // The pool itself goes while a key is being made: the key is dropped.
    void destroyWhileMaking() {
        auto pool = std::make_unique<SpareKeyPool>();
        pool->fill();
        QVERIFY(pool->making());
        pool.reset();
    }

private:
    static QByteArray readHistory(const std::string& spNo, const std::string& spName) {
        QFile f(OptManager::optFilePath(spNo, spName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray subjectOf(const std::string& csr) {
        bool ok = false;
        return OpensslCli::run({"req", "-noout", "-subject"}, QByteArray::fromStdString(csr), &ok);
    }

    QTemporaryDir m_home;
    CertServiceClient m_service;
};

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsSet("LMCERT_SPARE_KEY_EXIT_CHILD")) {
        return exitWhileMakingChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestSpareKey test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_spare_key.moc"
