// The network worker over real TLS against the local certificate service:
// one delivery per reply, the time-out (short ones here, the real 5000 ms
// default once), late replies dropped, one POST per receiver, cancelling,
// untrusted servers, zero bytes, and the request body as the service saw it.
//
// The test runs its own instance of the service, on a port of its own but
// with the state (CA, TLS certificate) of the CTest fixture's one, which the
// build trusts. So it needs nobody else's faults and records, and runs beside
// the tests that share the fixture's service.
//
// Nothing here sleeps for a fixed time. A case that shows that something does
// NOT happen waits for an event that comes after it would have: all replies
// of the worker gone, or the time-out of a "mark", a receiver with the same
// time-out sent right after the one under test, whose POST the service
// refuses at once (a failed reply ends only in its time-out).

#include "flow/net/KrNetWorker.h"
#include "CertServiceClient.h"
#include "CertServiceProcess.h"
#include "OpensslCli.h"
#include "engine/cert/CertManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/net/TlsSetup.h"
#include "tests/engine/ErrorCodeTest.h"
#include "ui/QRequestBase.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A POST that must end in its time-out gets this one ...
constexpr int kTimeoutMs = 600;
// ... and the service holds it (stall, late) this long, well past it.
constexpr int kHoldMs = 1500;
// A receiver whose own time-out marks a later moment (a "mark": the moment
// a leftover timer or a late reply would have shown) gets this one.
constexpr int kAnswerTimeoutMs = 2000;
// A POST that must be answered gets a time-out it never reaches: the case
// goes on as soon as the answer is in, and a sanitizer build on a busy
// machine only makes it slower, never red.
constexpr int kPatientMs = 60000;

// The body of the marks' POSTs (see the top of the file): no CSR, no
// signature, refused with 400.
const QByteArray kMarkBody = "mch_id=99999999";

int liveReplies() {
    return KrNetWorker::instance()->findChildren<QNetworkReply*>().size();
}

int finishedReplies() {
    int n = 0;
    for (const QNetworkReply* reply : KrNetWorker::instance()->findChildren<QNetworkReply*>()) {
        n += reply->isFinished() ? 1 : 0;
    }
    return n;
}

// Records what the worker delivers.
class Requester : public QRequestBase {
public:
    // With the time-out receivers start with (5000 ms unless a test changed it).
    Requester() = default;
    explicit Requester(int timeoutMs) { setRequestTimeoutMs(timeoutMs); }

    void send(QString url, QByteArray body) {
        m_clock.start();
        KrNetWorker::instance()->post(url, body, this);
    }
    void response(std::string& body) override {
        QRequestBase::response(body);
        ++responses;
        lastBody = QByteArray::fromStdString(body);
        responseMs = m_clock.elapsed();
    }
    void requestTimeout() override {
        QRequestBase::requestTimeout();
        ++timeouts;
        timeoutMs = m_clock.elapsed();
        timerGoneAtTimeout = m_requestTimer == nullptr;
        pendingAtTimeout = KrNetWorker::instance()->pendingCount(this);
        liveAtTimeout = liveReplies();
        if (whileTimingOut) {
            whileTimingOut();
        }
    }
    bool timerRunning() const { return m_requestTimer != nullptr; }
    int pending() const { return KrNetWorker::instance()->pendingCount(this); }

    int responses = 0;
    int timeouts = 0;
    QByteArray lastBody;
    qint64 responseMs = -1;
    qint64 timeoutMs = -1;
    bool timerGoneAtTimeout = false;
    int pendingAtTimeout = -1;
    int liveAtTimeout = -1;
    // Runs inside requestTimeout(), after the fields above are set.
    std::function<void()> whileTimingOut;

private:
    QElapsedTimer m_clock;
};

// Restores the start time-out of new receivers when a case ends.
struct DefaultTimeoutGuard {
    ~DefaultTimeoutGuard() {
        RequestReceiver::setDefaultRequestTimeoutMs(RequestReceiver::kDefaultRequestTimeoutMs);
    }
};

} // namespace

class KrNetWorkerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    CertServiceProcess m_instance;
    std::unique_ptr<CertServiceClient> m_service;
    QString m_keyPath;
    QByteArray m_csr;
    QByteArray m_sign;
    const QByteArray m_mchId = "12345678";

    // A URL of the program's service (CertServiceProtocol), on this test's
    // instance.
    QString onInstance(const QString& url) const {
        QUrl onPort(url);
        onPort.setHost(QStringLiteral("localhost"));
        onPort.setPort(m_instance.port());
        return onPort.toString();
    }
    QString certUrl() const { return onInstance(CertServiceProtocol::certRequestUrl()); }
    QByteArray validBody() {
        return CertServiceProtocol::certRequestBody(m_mchId.toStdString(), m_csr.toStdString(),
                                                    m_sign.toStdString());
    }
    void send(Requester& requester) { requester.send(certUrl(), validBody()); }
    bool setFault(const QString& mode, int count = 1, int ms = 0) {
        return m_service->setFault(QString::fromLatin1(m_mchId), mode, count, ms);
    }
    void sendMark(Requester& mark) { mark.send(certUrl(), kMarkBody); }
    // True once the service has received n certificate requests of ours.
    bool serviceSaw(int n) {
        return m_service->certRequests().count(QString::fromLatin1(m_mchId)) >= n;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QVERIFY(m_instance.start(QStringLiteral(LMCERT_TEST_SERVICE_STATE)));
        m_service = std::make_unique<CertServiceClient>(QStringLiteral("localhost"),
                                                        m_instance.port(), m_instance.caFile());
        TlsSetup::installExtraCa();
        // The service's CA is trusted in addition to the system CAs, which
        // stay trusted (looked up on demand).
        const QList<QSslCertificate> cas =
            QSslConfiguration::defaultConfiguration().caCertificates();
        QFile caFile(m_service->caFile());
        QVERIFY(caFile.open(QIODevice::ReadOnly));
        QVERIFY(cas.contains(QSslCertificate(caFile.readAll())));
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate& cert : system.mid(0, 5)) {
            if (cert.expiryDate() > QDateTime::currentDateTimeUtc()) {
                QVERIFY2(QSslCertificate::verify({cert}).isEmpty(),
                         qPrintable(cert.subjectDisplayName()));
            }
        }
        m_keyPath = m_home.filePath(QStringLiteral("key.pem"));
        m_csr = OpensslCli::makeCsr(m_keyPath, QString::fromLatin1(m_mchId));
        QVERIFY(m_csr.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
        m_sign = OpensslCli::signBase64(m_keyPath, m_csr);
        QCOMPARE(m_sign.size(), 344);
        QVERIFY(m_sign.endsWith("=="));
    }

    void init() { QVERIFY(m_service->reset()); }

    // Every case leaves no reply and no pending POST behind.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 15000); }

    void replyInTimeIsDeliveredOnce() {
        Requester requester(kPatientMs);
        Requester mark(kAnswerTimeoutMs);
        send(requester);
        sendMark(mark);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        QVERIFY(!requester.timerRunning());
        QCOMPARE(requester.pending(), 0);
        // Past the time-out mark nothing more arrives.
        QTRY_COMPARE_WITH_TIMEOUT(mark.timeouts, 1, kAnswerTimeoutMs + 5000);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(requester.responses, 1);
        QCOMPARE(requester.timeouts, 0);

        // The raw certificate ends in a line feed; the reading trims it.
        QVERIFY(requester.lastBody.contains("-----END CERTIFICATE-----\\n\""));
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY(CertServiceProtocol::isCertString(cert));
        QVERIFY(OpensslCli::verify(m_service->caFile(), cert.toLatin1()));
        QCOMPARE(OpensslCli::certPublicKey(cert.toLatin1()), OpensslCli::csrPublicKey(m_csr));
    }

    void requestOfTheEngineIsAccepted() {
        // The tool's own key, CSR and signature, end to end.
        CertManager* session = CertManager::getInstance();
        session->setProperty("1234567890", "Shop");
        QCOMPARE(session->genRSAKey(), ErrorCode::Success);
        std::string csr;
        QCOMPARE(session->genCSR(csr), ErrorCode::Success);
        const std::string sign = session->sign(csr);
        QCOMPARE(sign.size(), size_t(344));
        Requester requester(kPatientMs);
        requester.send(certUrl(), CertServiceProtocol::certRequestBody("1234567890", csr, sign));
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY2(CertServiceProtocol::isCertString(cert), requester.lastBody.constData());
        QCOMPARE(OpensslCli::certPublicKey(cert.toLatin1()),
                 OpensslCli::csrPublicKey(QByteArray::fromStdString(csr)));
    }

    void bodyAsTheServiceReceivedIt() {
        Requester requester(kPatientMs);
        const QByteArray body = validBody();
        requester.send(certUrl(), body);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        const QByteArray received = m_service->lastPostBody();
        QCOMPARE(received, body);
        QVERIFY(
            received.startsWith("mch_id=12345678&csr=-----BEGIN%20CERTIFICATE%20REQUEST-----%0A"));
        QVERIFY(received.contains("-----END%20CERTIFICATE%20REQUEST-----%0A&sign="));
        QVERIFY(received.endsWith("%3D%3D"));
        const QByteArray sign = received.mid(received.indexOf("&sign=") + 6);
        QCOMPARE(QByteArray::fromPercentEncoding(sign), m_sign);
        QVERIFY(!received.contains('+'));
        QVERIFY(!received.contains(' '));
    }

    // The one case on the program's own time-out: 5000 ms, untouched.
    void realDefaultTimeoutIsFiveSeconds() {
        QCOMPARE(RequestReceiver::defaultRequestTimeoutMs(), 5000);
        const int holdMs = 5600;
        QVERIFY(setFault(QStringLiteral("stall"), 1, holdMs));
        Requester requester;
        QCOMPARE(requester.requestTimeoutMs(), 5000);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, holdMs + 2000);
        QVERIFY2(requester.timeoutMs >= 5000 && requester.timeoutMs < holdMs,
                 qPrintable(QString::number(requester.timeoutMs)));
        QVERIFY(requester.timerGoneAtTimeout);
        QCOMPARE(requester.liveAtTimeout, 1);
        QCOMPARE(requester.pending(), 0);
        // Released unread once the service lets it go.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(requester.responses, 0);
        QCOMPARE(requester.timeouts, 1);
    }

    void defaultTimeoutIsForReceiversCreatedAfterwards() {
        DefaultTimeoutGuard guard;
        Requester before;
        RequestReceiver::setDefaultRequestTimeoutMs(kTimeoutMs);
        Requester after;
        QCOMPARE(before.requestTimeoutMs(), RequestReceiver::kDefaultRequestTimeoutMs);
        QCOMPARE(after.requestTimeoutMs(), kTimeoutMs);
        QVERIFY(setFault(QStringLiteral("stall"), 1, kHoldMs));
        send(after);
        QTRY_COMPARE_WITH_TIMEOUT(after.timeouts, 1, kHoldMs + 2000);
        QVERIFY2(after.timeoutMs >= kTimeoutMs && after.timeoutMs < kHoldMs,
                 qPrintable(QString::number(after.timeoutMs)));
    }

    void stalledRequestTimesOut_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no answer, then closed") << QStringLiteral("stall");
        QTest::newRow("answer after the time-out") << QStringLiteral("late");
    }
    void stalledRequestTimesOut() {
        QFETCH(QString, mode);
        QVERIFY(setFault(mode, 1, kHoldMs));
        Requester requester(kTimeoutMs);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, kHoldMs + 2000);
        QVERIFY2(requester.timeoutMs >= kTimeoutMs && requester.timeoutMs < kHoldMs,
                 qPrintable(QString::number(requester.timeoutMs)));
        QVERIFY(requester.timerGoneAtTimeout);
        // The reply is still open when the time-out comes ...
        QCOMPARE(requester.liveAtTimeout, 1);
        QCOMPARE(requester.pending(), 0);
        // ... and released unread once it ends.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(requester.responses, 0);
        QCOMPARE(requester.timeouts, 1);
        QCOMPARE(m_service->certRequests().value(0), QString::fromLatin1(m_mchId));
    }

    void timeoutEndsEveryPendingPostOfItsReceiverOnly() {
        // Two receivers, both answered late: the short one times out, the
        // other one still gets its answer.
        QVERIFY(setFault(QStringLiteral("late"), 2, kHoldMs));
        Requester shortOne(kTimeoutMs);
        Requester patient(kPatientMs);
        int patientPendingAtTimeout = -1;
        shortOne.whileTimingOut = [&] { patientPendingAtTimeout = patient.pending(); };
        send(shortOne);
        send(patient);
        QTRY_COMPARE_WITH_TIMEOUT(shortOne.timeouts, 1, kHoldMs + 2000);
        QCOMPARE(shortOne.pendingAtTimeout, 1);
        QCOMPARE(shortOne.pending(), 0);
        QCOMPARE(patientPendingAtTimeout, 1);
        QTRY_COMPARE_WITH_TIMEOUT(patient.responses, 1, kPatientMs);
        QVERIFY(CertServiceProtocol::isCertString(
            CertServiceProtocol::certFromReply(patient.lastBody.toStdString())));
        QCOMPARE(patient.pending(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(shortOne.responses, 0);
        QCOMPARE(shortOne.timeouts, 1);
        QCOMPARE(patient.timeouts, 0);
    }

    void secondPostSupersedesTheFirst() {
        // The first POST would be answered (late, but well within the
        // time-out) with a certificate, the second at once without one.
        QVERIFY(setFault(QStringLiteral("late"), 1, kHoldMs));
        Requester requester(kPatientMs);
        send(requester);
        QTRY_VERIFY_WITH_TIMEOUT(serviceSaw(1), 5000);
        QCOMPARE(requester.pending(), 1);
        QVERIFY(setFault(QStringLiteral("nocert")));
        send(requester);
        QCOMPARE(requester.pending(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        QCOMPARE(requester.lastBody, QByteArray("{\"code\":0,\"data\":{}}"));
        QCOMPARE(requester.pending(), 0);
        // The first reply is gone without a delivery.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(requester.responses, 1);
        QCOMPARE(requester.lastBody, QByteArray("{\"code\":0,\"data\":{}}"));
        QCOMPARE(requester.timeouts, 0);
        QVERIFY(serviceSaw(2));
    }

    void cancelledRequestsReachNothing() {
        // Twin receivers, answered late; one cancels while its answer is on
        // the way. The twin's answer and the mark's time-out come after the
        // cancelled receiver's would have.
        QVERIFY(setFault(QStringLiteral("late"), 2, kHoldMs));
        Requester cancelled(kAnswerTimeoutMs);
        Requester twin(kPatientMs);
        Requester mark(kAnswerTimeoutMs);
        send(cancelled);
        sendMark(mark);
        send(twin);
        QTRY_VERIFY_WITH_TIMEOUT(serviceSaw(2), 5000);
        QVERIFY(cancelled.responses == 0 && cancelled.timeouts == 0);
        cancelled.cancelRequests();
        QVERIFY(!cancelled.timerRunning());
        QCOMPARE(cancelled.pending(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(twin.responses, 1, kPatientMs);
        QTRY_COMPARE_WITH_TIMEOUT(mark.timeouts, 1, kAnswerTimeoutMs + 5000);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(cancelled.responses, 0);
        QCOMPARE(cancelled.timeouts, 0);

        // The receiver works normally afterwards.
        cancelled.setRequestTimeoutMs(kPatientMs);
        send(cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.responses, 1, kPatientMs);
    }

    void untrustedServerEndsInTimeout() {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        CertServiceProcess other;
        QVERIFY(other.start(state.path()));
        // The instance itself works for a client that trusts its CA.
        CertServiceClient direct(QStringLiteral("localhost"), other.port(), other.caFile());
        QCOMPARE(direct.get(QStringLiteral("/control/reports")).status, 200);

        Requester requester(kTimeoutMs);
        requester.send(
            QStringLiteral("https://localhost:%1/files/cert/get_mch_cert").arg(other.port()),
            validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, kTimeoutMs + 5000);
        QVERIFY2(requester.timeoutMs >= kTimeoutMs && requester.timeoutMs < kTimeoutMs + 2000,
                 qPrintable(QString::number(requester.timeoutMs)));
        // Failed or not yet, the POST was pending until its time-out.
        QCOMPARE(requester.pendingAtTimeout, 1);
        QCOMPARE(requester.pending(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QCOMPARE(requester.responses, 0);
        // The handshake failed: the request never reached the service.
        QVERIFY(direct.certRequests().isEmpty());
    }

    void zeroByteCutsTheBody() {
        QVERIFY(setFault(QStringLiteral("zerobyte")));
        Requester requester(kPatientMs);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        QVERIFY(!requester.lastBody.contains("garbage"));
        QVERIFY(!requester.lastBody.contains('\0'));
        QVERIFY(requester.lastBody.endsWith("}"));
        QVERIFY(CertServiceProtocol::isCertString(
            CertServiceProtocol::certFromReply(requester.lastBody.toStdString())));
    }

    void manyReportsThenOnePostDeliveredOnce() {
        const int reports = 20;
        for (int i = 0; i < reports; ++i) {
            QString url = onInstance(i % 2 ? CertServiceProtocol::usageReportUrl(i)
                                           : CertServiceProtocol::errorReportUrl(10000 + i));
            KrNetWorker::instance()->request(url);
        }
        Requester requester(kPatientMs);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->reports().size(), reports, kPatientMs);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        // Every reply is gone and the timer with them: nothing more can come.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 5000);
        QVERIFY(!requester.timerRunning());
        QCOMPARE(requester.responses, 1);
        QCOMPARE(requester.timeouts, 0);
        QStringList got = m_service->reports();
        got.sort();
        QStringList expected;
        for (int i = 0; i < reports; ++i) {
            expected << (i % 2 ? QStringLiteral("type=%1").arg(i)
                               : QStringLiteral("errorcode=%1").arg(10000 + i)) +
                            "&version=1.4&lang=en&os=mac";
        }
        expected.sort();
        QCOMPARE(got, expected);
    }

    void repliesWithoutUsableCertificate_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("http 500 is a failed reply") << QStringLiteral("http500") << false;
        QTest::newRow("not json") << QStringLiteral("notjson") << true;
        QTest::newRow("data not an object") << QStringLiteral("datanotobject") << true;
        QTest::newRow("mch_cert a number") << QStringLiteral("certnumber") << true;
        QTest::newRow("no mch_cert") << QStringLiteral("nocert") << true;
    }
    void repliesWithoutUsableCertificate() {
        QFETCH(QString, mode);
        QFETCH(bool, delivered);
        QVERIFY(setFault(mode));
        Requester requester(delivered ? kPatientMs : kAnswerTimeoutMs);
        send(requester);
        if (!delivered) {
            // The failed reply stays pending, unread, until the time-out ...
            QTRY_COMPARE_WITH_TIMEOUT(finishedReplies(), 1, kAnswerTimeoutMs);
            QCOMPARE(requester.timeouts, 0);
            QCOMPARE(requester.pending(), 1);
            // ... which ends it.
            QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, kAnswerTimeoutMs + 2000);
            QVERIFY(requester.timeoutMs >= kAnswerTimeoutMs);
            QCOMPARE(requester.pending(), 0);
            QTRY_COMPARE(liveReplies(), 0);
            QCOMPARE(requester.responses, 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        if (mode == QLatin1String("notjson")) {
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^===> please check the string <html>"));
        }
        QCOMPARE(CertServiceProtocol::certFromReply(requester.lastBody.toStdString()), QString());
    }

    void certificateForAnotherKey() {
        QVERIFY(setFault(QStringLiteral("otherkey")));
        Requester requester(kPatientMs);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY(CertServiceProtocol::isCertString(cert));
        QVERIFY(OpensslCli::verify(m_service->caFile(), cert.toLatin1()));
        QVERIFY(OpensslCli::certPublicKey(cert.toLatin1()) != OpensslCli::csrPublicKey(m_csr));
    }

    void replyDuringTimeoutBoxIsNotDelivered() {
        // The late reply comes while the time-out handler still shows its
        // box (a nested event loop, as the request-string step's help box):
        // the request has already ended.
        QVERIFY(setFault(QStringLiteral("late"), 1, kHoldMs));
        Requester requester(kTimeoutMs);
        bool replyCameDuringBox = false;
        int responsesDuringBox = -1;
        requester.whileTimingOut = [&] {
            QEventLoop box;
            // The box is closed once the reply is in (queued, so the worker
            // has handled it), or after 10 s.
            for (QNetworkReply* reply : KrNetWorker::instance()->findChildren<QNetworkReply*>()) {
                if (!reply->isFinished()) {
                    QObject::connect(
                        reply, &QNetworkReply::finished, &box,
                        [&] {
                            replyCameDuringBox = true;
                            box.quit();
                        },
                        Qt::QueuedConnection);
                }
            }
            QTimer::singleShot(10000, &box, &QEventLoop::quit);
            box.exec();
            responsesDuringBox = requester.responses;
        };
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, kHoldMs + 2000);
        QTRY_VERIFY_WITH_TIMEOUT(responsesDuringBox >= 0, 15000);
        QVERIFY(replyCameDuringBox);
        QCOMPARE(responsesDuringBox, 0);
        QCOMPARE(requester.pending(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 3000);
        QCOMPARE(requester.timeouts, 1);
        QCOMPARE(requester.responses, 0);

        // The requester works normally afterwards.
        requester.whileTimingOut = nullptr;
        requester.setRequestTimeoutMs(kPatientMs);
        QVERIFY(m_service->reset());
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        QCOMPARE(requester.timeouts, 1);
    }

    void destroyedRequesterGetsNothing() {
        QVERIFY(setFault(QStringLiteral("late"), 1, kHoldMs));
        Requester mark(kAnswerTimeoutMs);
        {
            // Gone while its answer is on the way.
            Requester requester(kAnswerTimeoutMs);
            send(requester);
            sendMark(mark);
            QTRY_VERIFY_WITH_TIMEOUT(serviceSaw(1), 5000);
        }
        // Neither the time-out nor the late reply may touch the destroyed
        // requester (ASan would report it): past its time-out mark ...
        QTRY_COMPARE_WITH_TIMEOUT(mark.timeouts, 1, kAnswerTimeoutMs + 5000);
        // ... and once every reply is gone.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
    }

    void secondPostReplacesTheTimer() {
        // The first POST is held; its timer would fire at the mark. The
        // second POST, with a time-out it never reaches, is answered and
        // stops the one timer there is.
        QVERIFY(setFault(QStringLiteral("stall"), 1, kHoldMs));
        Requester requester(kAnswerTimeoutMs);
        Requester mark(kAnswerTimeoutMs);
        send(requester);
        sendMark(mark);
        QTRY_VERIFY_WITH_TIMEOUT(serviceSaw(1), 5000);
        requester.setRequestTimeoutMs(kPatientMs);
        send(requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, kPatientMs);
        QTRY_COMPARE_WITH_TIMEOUT(mark.timeouts, 1, kAnswerTimeoutMs + 5000);
        QCOMPARE(requester.timeouts, 0);
        QCOMPARE(requester.responses, 1);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
    }
};

QTEST_MAIN(KrNetWorkerTest)
#include "KrNetWorkerTest.moc"
