// The network worker over real TLS against the local certificate service:
// one delivery per reply, the 5000 ms time-out, late replies dropped,
// untrusted servers, zero bytes, and the request body as the service saw it.

#include "flow/net/KrNetWorker.h"
#include "CertServiceClient.h"
#include "CertServiceProcess.h"
#include "OpensslCli.h"
#include "engine/cert/CertManager.h"
#include "tests/engine/ErrorCodeTest.h"
#include "engine/net/CertServiceProtocol.h"
#include "ui/QRequestBase.h"
#include "flow/net/TlsSetup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Records what the worker delivers.
class Requester : public QRequestBase {
public:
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
    }
    bool timerRunning() const { return m_requestTimer != nullptr; }

    int responses = 0;
    int timeouts = 0;
    QByteArray lastBody;
    qint64 responseMs = -1;
    qint64 timeoutMs = -1;
    bool timerGoneAtTimeout = false;

private:
    QElapsedTimer m_clock;
};

// A requester whose time-out handler keeps the user in a modal box for a
// while, as the request-string step does with its help box.
class BoxOnTimeoutRequester : public Requester {
public:
    void requestTimeout() override {
        Requester::requestTimeout();
        QEventLoop box;
        QTimer::singleShot(boxMs, &box, &QEventLoop::quit);
        box.exec();
        responsesDuringBox = responses;
    }
    int boxMs = 3500;
    int responsesDuringBox = -1;
};

int liveReplies() {
    return KrNetWorker::instance()->findChildren<QNetworkReply*>().size();
}

} // namespace

class KrNetWorkerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    CertServiceClient m_service;
    QString m_keyPath;
    QByteArray m_csr;
    QByteArray m_sign;
    const QByteArray m_mchId = "12345678";

    QByteArray validBody() {
        return CertServiceProtocol::certRequestBody(m_mchId.toStdString(), m_csr.toStdString(),
                                                    m_sign.toStdString());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        TlsSetup::installExtraCa();
        // The service's CA is trusted in addition to the system CAs.
        const QList<QSslCertificate> cas =
            QSslConfiguration::defaultConfiguration().caCertificates();
        QFile caFile(m_service.caFile());
        QVERIFY(caFile.open(QIODevice::ReadOnly));
        QVERIFY(cas.contains(QSslCertificate(caFile.readAll())));
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate& cert : system) {
            QVERIFY(cas.contains(cert));
        }
        m_keyPath = m_home.filePath(QStringLiteral("key.pem"));
        m_csr = OpensslCli::makeCsr(m_keyPath, QString::fromLatin1(m_mchId));
        QVERIFY(m_csr.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
        m_sign = OpensslCli::signBase64(m_keyPath, m_csr);
        QCOMPARE(m_sign.size(), 344);
        QVERIFY(m_sign.endsWith("=="));
    }

    void init() { QVERIFY(m_service.reset()); }

    void replyInTimeIsDeliveredOnce() {
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        QVERIFY(!requester.timerRunning());
        // Past the time-out mark nothing more arrives.
        QTest::qWait(5500);
        QCOMPARE(requester.responses, 1);
        QCOMPARE(requester.timeouts, 0);
        QTRY_COMPARE(liveReplies(), 0);

        // The raw certificate ends in a line feed; the reading trims it.
        QVERIFY(requester.lastBody.contains("-----END CERTIFICATE-----\\n\""));
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY(CertServiceProtocol::isCertString(cert));
        QVERIFY(OpensslCli::verify(m_service.caFile(), cert.toLatin1()));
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
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(),
                       CertServiceProtocol::certRequestBody("1234567890", csr, sign));
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY2(CertServiceProtocol::isCertString(cert), requester.lastBody.constData());
        QCOMPARE(OpensslCli::certPublicKey(cert.toLatin1()),
                 OpensslCli::csrPublicKey(QByteArray::fromStdString(csr)));
    }

    void bodyAsTheServiceReceivedIt() {
        Requester requester;
        const QByteArray body = validBody();
        requester.send(CertServiceProtocol::certRequestUrl(), body);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        const QByteArray received = m_service.lastPostBody();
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

    void stalledRequestTimesOut_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no answer, then closed") << QStringLiteral("stall");
        QTest::newRow("answer after 7 s") << QStringLiteral("late");
    }
    void stalledRequestTimesOut() {
        QFETCH(QString, mode);
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), mode));
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, 7000);
        QVERIFY2(requester.timeoutMs >= 4900 && requester.timeoutMs < 6500,
                 qPrintable(QString::number(requester.timeoutMs)));
        QVERIFY(requester.timerGoneAtTimeout);
        // The reply is still open when the time-out comes ...
        QCOMPARE(liveReplies(), 1);
        // ... and released unread once it ends (the service closes a stalled
        // connection after 12 s).
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
        QTest::qWait(200);
        QCOMPARE(requester.responses, 0);
        QCOMPARE(requester.timeouts, 1);
        QCOMPARE(m_service.certRequests().value(0), QString::fromLatin1(m_mchId));
    }

    void untrustedServerEndsInTimeout() {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        CertServiceProcess other;
        QVERIFY(other.start(state.path()));
        // The instance itself works for a client that trusts its CA.
        CertServiceClient direct(QStringLiteral("localhost"), other.port(), other.caFile());
        QCOMPARE(direct.get(QStringLiteral("/control/reports")).status, 200);

        Requester requester;
        requester.send(
            QStringLiteral("https://localhost:%1/files/cert/get_mch_cert").arg(other.port()),
            validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, 7000);
        QVERIFY2(requester.timeoutMs >= 4900 && requester.timeoutMs < 6500,
                 qPrintable(QString::number(requester.timeoutMs)));
        QTest::qWait(300);
        QCOMPARE(requester.responses, 0);
        QTRY_COMPARE(liveReplies(), 0);
        // The handshake failed: the request never reached the service.
        QVERIFY(direct.certRequests().isEmpty());
    }

    void zeroByteCutsTheBody() {
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), QStringLiteral("zerobyte")));
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        QVERIFY(!requester.lastBody.contains("garbage"));
        QVERIFY(!requester.lastBody.contains('\0'));
        QVERIFY(requester.lastBody.endsWith("}"));
        QVERIFY(CertServiceProtocol::isCertString(
            CertServiceProtocol::certFromReply(requester.lastBody.toStdString())));
    }

    void manyReportsThenOnePostDeliveredOnce() {
        const int reports = 20;
        for (int i = 0; i < reports; ++i) {
            QString url = i % 2 ? CertServiceProtocol::usageReportUrl(i)
                                : CertServiceProtocol::errorReportUrl(10000 + i);
            KrNetWorker::instance()->request(url);
        }
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(m_service.reports().size(), reports, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        QTRY_COMPARE(liveReplies(), 0);
        QTest::qWait(200);
        QCOMPARE(requester.responses, 1);
        QCOMPARE(requester.timeouts, 0);
        QStringList got = m_service.reports();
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
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), mode));
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        if (!delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(requester.timeouts, 1, 7000);
            QVERIFY(requester.timeoutMs >= 4900);
            QCOMPARE(requester.responses, 0);
            QTRY_COMPARE(liveReplies(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        if (mode == QLatin1String("notjson")) {
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^===> please check the string <html>"));
        }
        QCOMPARE(CertServiceProtocol::certFromReply(requester.lastBody.toStdString()), QString());
    }

    void certificateForAnotherKey() {
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), QStringLiteral("otherkey")));
        Requester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        const QString cert = CertServiceProtocol::certFromReply(requester.lastBody.toStdString());
        QVERIFY(CertServiceProtocol::isCertString(cert));
        QVERIFY(OpensslCli::verify(m_service.caFile(), cert.toLatin1()));
        QVERIFY(OpensslCli::certPublicKey(cert.toLatin1()) != OpensslCli::csrPublicKey(m_csr));
    }

    void replyDuringTimeoutBoxIsNotDelivered() {
        // The reply comes 7 s after sending, while the time-out handler
        // (started at 5 s) still shows its box: the request has ended.
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), QStringLiteral("late")));
        BoxOnTimeoutRequester requester;
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responsesDuringBox, 0, 11000);
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 3000);
        QTest::qWait(200);
        QCOMPARE(requester.timeouts, 1);
        QCOMPARE(requester.responses, 0);

        // The requester works normally afterwards.
        QVERIFY(m_service.reset());
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        QCOMPARE(requester.timeouts, 1);
    }

    void destroyedRequesterGetsNothing() {
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), QStringLiteral("late")));
        {
            Requester requester;
            requester.send(CertServiceProtocol::certRequestUrl(), validBody());
            QTest::qWait(500);
        }
        // Neither the time-out nor the late reply may touch the destroyed
        // requester (ASan would report it); the reply is still released.
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 9000);
    }

    void secondPostReplacesTheTimer() {
        Requester requester;
        QVERIFY(m_service.setFault(QString::fromLatin1(m_mchId), QStringLiteral("stall")));
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTest::qWait(1000);
        requester.send(CertServiceProtocol::certRequestUrl(), validBody());
        QTRY_COMPARE_WITH_TIMEOUT(requester.responses, 1, 5000);
        QTest::qWait(5500);
        QCOMPARE(requester.timeouts, 0);
        QCOMPARE(requester.responses, 1);
        // The first, stalled reply ends when the service closes it (12 s).
        QTRY_COMPARE_WITH_TIMEOUT(liveReplies(), 0, 10000);
    }
};

QTEST_MAIN(KrNetWorkerTest)
#include "KrNetWorkerTest.moc"
