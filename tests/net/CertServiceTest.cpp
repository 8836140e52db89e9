// The local certificate service itself: what it issues, what it refuses,
// and that bad or slow clients never stop it from serving.
//
// The test runs its own instance (a port of its own, the state directory of
// the CTest fixture's instance, so no new CA), and so runs beside the tests
// that share the fixture's service.

#include "CertServiceClient.h"
#include "CertServiceProcess.h"
#include "OpensslCli.h"
#include "engine/net/CertServiceProtocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// One raw POST to the certificate endpoint in flight, timed from the
// connection attempt: when the first answer byte came and when the service
// closed the connection.
class TimedPost {
public:
    // Builds one complete HTTP/1.1 request and writes it only once the TLS handshake has finished.
    // The clock starts just before connecting, so every time includes connection and handshake.
    TimedPost(const QSslConfiguration& tls, int port, const QByteArray& body) {
        const QByteArray request = "POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: localhost\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // Keeps any system proxy setting from diverting the connection to localhost.
        m_socket.setProxy(QNetworkProxy::NoProxy);
        m_socket.setSslConfiguration(tls);
        // The socket is the context object, so these lambdas go away with it. They capture this,
        // so a TimedPost must stay where it was built while its socket lives.
        QObject::connect(&m_socket, &QSslSocket::encrypted, &m_socket,
                         [this, request] { m_socket.write(request); });
        QObject::connect(&m_socket, &QSslSocket::readyRead, &m_socket, [this] {
            // Only the first readyRead sets firstByteMs. Later chunks are only appended.
            if (firstByteMs < 0) {
                firstByteMs = m_clock.elapsed();
            }
            received += m_socket.readAll();
        });
        // Signals arrive only while an event loop runs (for example inside QTRY_VERIFY), so
        // recorded times can be late by a polling step but never early.
        QObject::connect(&m_socket, &QSslSocket::disconnected, &m_socket,
                         [this] { closedMs = m_clock.elapsed(); });
        m_clock.start();
        m_socket.connectToHostEncrypted(QStringLiteral("localhost"), static_cast<quint16>(port));
    }
    bool closed() const { return closedMs >= 0; }

    // -1 means the event has not happened yet.
    qint64 firstByteMs = -1;
    qint64 closedMs = -1;
    QByteArray received;

private:
    QSslSocket m_socket;
    QElapsedTimer m_clock;
};

} // namespace

// Tests that run against a service process of their own: m_instance is that process and m_service
// the client that talks to it.
class CertServiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    CertServiceProcess m_instance;
    std::unique_ptr<CertServiceClient> m_service;
    QString m_keyPath;
    // A CSR with CN 12345678 and the base64 signature over it by m_keyPath. Together they make the
    // one good request reused by most slots.
    QByteArray m_csr;
    QByteArray m_sign;

    // Uses the product's own urlencode, so the service sees the encoding the application sends.
    static QByteArray enc(const QByteArray& s) {
        return QByteArray::fromStdString(CertServiceProtocol::urlencode(s.toStdString()));
    }
    // mch_id is inserted unencoded, so rows can send raw values such as "1234567a" or an empty
    // number.
    QByteArray form(const QByteArray& mchId, const QByteArray& csr, const QByteArray& sign) {
        return "mch_id=" + mchId + "&csr=" + enc(csr) + "&sign=" + enc(sign);
    }
    QByteArray makeCsr(const QString& cn, QString* keyPath) {
        // The static counter gives each call a new file (key1.pem, key2.pem, ...), so CSRs made in
        // _data slots never overwrite m_keyPath.
        static int n = 0;
        *keyPath = m_home.filePath(QStringLiteral("key%1.pem").arg(++n));
        return OpensslCli::makeCsr(*keyPath, cn);
    }
    // Called after refusals and faults to prove that the same good request is still issued a
    // certificate.
    void expectServing() {
        const CertServiceClient::Reply r = m_service->post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("\"mch_cert\""));
    }
    quint16 port() const { return static_cast<quint16>(m_instance.port()); }
    // Trusts only the service's CA. If the CA file cannot be read, the default configuration is
    // returned and the handshake then fails.
    QSslConfiguration serviceTls() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile ca(m_service->caFile());
        if (ca.open(QIODevice::ReadOnly)) {
            tls.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
        }
        return tls;
    }
    static int statusOf(const QByteArray& raw) {
        // "HTTP/1.1 400 Bad Request\r\n..."
        const QList<QByteArray> parts = raw.left(raw.indexOf("\r\n")).split(' ');
        // For "HTTP/1.1 400 Bad Request" the first line splits into "HTTP/1.1", "400", ... and
        // gives 400. An empty or non-HTTP/1.1 answer gives 0, which never matches an expected
        // code.
        return parts.size() >= 2 && parts.at(0) == "HTTP/1.1" ? parts.at(1).toInt() : 0;
    }

private Q_SLOTS:
    void initTestCase() {
        // Reuses the fixture's state directory, so this instance serves under the same CA without
        // generating one.
        QVERIFY(m_instance.start(QStringLiteral(LMCERT_TEST_SERVICE_STATE)));
        m_service = std::make_unique<CertServiceClient>(QStringLiteral("localhost"),
                                                        m_instance.port(), m_instance.caFile());
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        // initTestCase runs before any _data slot, so m_csr, m_keyPath and m_sign are ready when
        // the rows below use them.
        m_csr = makeCsr(QStringLiteral("12345678"), &m_keyPath);
        QVERIFY(!m_csr.isEmpty());
        m_sign = OpensslCli::signBase64(m_keyPath, m_csr);
        QVERIFY(!m_sign.isEmpty());
    }

    // QtTest calls init before every data row as well, so faults, reports, certRequests and the
    // request deadline start fresh for each row.
    void init() { QVERIFY(m_service->reset()); }

    void issuesAVerifiableClientCertificate() {
        const CertServiceClient::Reply r = m_service->post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        QCOMPARE(r.status, 200);
        const QJsonObject root = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(root.value("code").toInt(-1), 0);
        const QByteArray cert =
            root.value("data").toObject().value("mch_cert").toString().toLatin1();
        QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(OpensslCli::verify(m_service->caFile(), cert));
        // The certificate must carry the CSR's own public key, not one made by the service.
        QCOMPARE(OpensslCli::certPublicKey(cert), OpensslCli::keyFilePublicKey(m_keyPath));
        QCOMPARE(OpensslCli::certText(cert, {"-subject", "-nameopt", "compat"}).trimmed(),
                 QByteArray("subject=/C=CN/ST=GuangDong/L=ShenZhen/O=Lumo Merchant "
                            "System/OU=Shop/CN=12345678"));
        const QByteArray text = OpensslCli::certText(cert, {"-text"});
        QVERIFY(text.contains("Version: 3 (0x2)"));
        QVERIFY(text.contains("TLS Web Client Authentication"));
        QVERIFY(text.contains("CA:FALSE"));
        // One year.
        const QByteArray end =
            OpensslCli::certText(cert, {"-checkend", QString::number(364 * 86400)});
        QVERIFY(end.contains("will not expire"));
        bool ok = true;
        // openssl x509 -checkend exits non-zero when the certificate expires within the period,
        // which run reports as ok == false.
        OpensslCli::run({"x509", "-noout", "-checkend", QString::number(366 * 86400)}, cert, &ok);
        QVERIFY(!ok); // expires within 366 days
        // Serials differ between two certificates.
        const CertServiceClient::Reply again = m_service->post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        const QByteArray cert2 = QJsonDocument::fromJson(again.body)
                                     .object()["data"]
                                     .toObject()["mch_cert"]
                                     .toString()
                                     .toLatin1();
        QVERIFY(OpensslCli::certText(cert, {"-serial"}) !=
                OpensslCli::certText(cert2, {"-serial"}));
        // certRequests lists the merchant number of each certificate request in arrival order.
        QCOMPARE(m_service->certRequests(), QStringList({"12345678", "12345678"}));
    }

    // The expected codes group the refusals: 403 for signature failures, 422 for CN rules, 400 for
    // a malformed form or CSR.
    void refusesBadRequests_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QString otherKey;
        const QByteArray otherCsr = makeCsr(QStringLiteral("87654321"), &otherKey);
        const QByteArray otherSign = OpensslCli::signBase64(otherKey, otherCsr);
        QString shortKey;
        const QByteArray shortCsr = makeCsr(QStringLiteral("1234567"), &shortKey);
        QString letterKey;
        const QByteArray letterCsr = makeCsr(QStringLiteral("1234567a"), &letterKey);
        QString noCnKey;
        const QByteArray noCnCsr = makeCsr(QString(), &noCnKey);
        // Flips the character 40 bytes after the first line feed, inside the base64 body, between
        // 'A' and 'B'. The tampered text is then signed again, so only the CSR itself is wrong.
        QByteArray tampered = m_csr;
        tampered[tampered.indexOf("\n") + 40] =
            tampered[tampered.indexOf("\n") + 40] == 'A' ? 'B' : 'A';

        QTest::newRow("signature by another key")
            << form("12345678", m_csr, OpensslCli::signBase64(otherKey, m_csr)) << 403;
        // A signature over the CSR plus one line feed must fail, so the service checks the exact
        // bytes sent.
        QTest::newRow("signature over other text")
            << form("12345678", m_csr, OpensslCli::signBase64(m_keyPath, m_csr + "\n")) << 403;
        QTest::newRow("empty signature") << form("12345678", m_csr, "") << 403;
        QTest::newRow("signature not base64") << form("12345678", m_csr, "!!!!") << 403;
        QTest::newRow("cn differs from mch_id") << form("12345678", otherCsr, otherSign) << 422;
        // A seven-digit CN and a CN with a letter are refused even though mch_id matches them.
        QTest::newRow("cn of 7 digits")
            << form("1234567", shortCsr, OpensslCli::signBase64(shortKey, shortCsr)) << 422;
        QTest::newRow("cn with a letter")
            << form("1234567a", letterCsr, OpensslCli::signBase64(letterKey, letterCsr)) << 422;
        QTest::newRow("no cn") << form("", noCnCsr, OpensslCli::signBase64(noCnKey, noCnCsr))
                               << 422;
        QTest::newRow("malformed csr") << form("12345678", "not a csr", m_sign) << 400;
        QTest::newRow("csr body altered")
            << form("12345678", tampered, OpensslCli::signBase64(m_keyPath, tampered)) << 400;
        QTest::newRow("missing sign") << QByteArray("mch_id=12345678&csr=" + enc(m_csr)) << 400;
        QTest::newRow("missing csr") << QByteArray("mch_id=12345678&sign=" + enc(m_sign)) << 400;
        QTest::newRow("repeated field")
            << QByteArray(form("12345678", m_csr, m_sign) + "&mch_id=12345678") << 400;
        // %G1 is not two hex digits. In the row below, the trailing "%" has no digits at all.
        QTest::newRow("bad percent-encoding")
            << QByteArray("mch_id=12345678&csr=%G1" + enc(m_csr) + "&sign=" + enc(m_sign)) << 400;
        QTest::newRow("percent at the end")
            << QByteArray("mch_id=12345678&csr=" + enc(m_csr) + "&sign=" + enc(m_sign) + "%")
            << 400;
        QTest::newRow("empty body") << QByteArray() << 400;
    }
    void refusesBadRequests() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const CertServiceClient::Reply r =
            m_service->post(QStringLiteral("/files/cert/get_mch_cert"), body);
        // ok means an HTTP answer arrived, so the error came back as a response and not as a
        // dropped connection.
        QVERIFY(r.ok);
        // A tampered CSR may fail to parse (400) or fail its own signature (422).
        if (QByteArray(QTest::currentDataTag()) == "csr body altered") {
            QVERIFY2(r.status == 400 || r.status == 422, r.body.constData());
        } else {
            QVERIFY2(r.status == status, r.body.constData());
        }
        const QJsonObject root = QJsonDocument::fromJson(r.body).object();
        // Every JSON error body repeats the HTTP status as its code and carries a non-empty msg.
        QCOMPARE(root.value("code").toInt(), r.status);
        QVERIFY(!root.value("msg").toString().isEmpty());
        QVERIFY(!r.body.contains("mch_cert"));
        expectServing();
    }

    void refusesMalformedHttp_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::newRow("garbage request line") << QByteArray("GARBAGE\r\n\r\n") << 400;
        QTest::newRow("target without slash")
            << QByteArray("GET files HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("unknown version")
            << QByteArray("GET /control/reports HTTP/9.9\r\nHost: x\r\n\r\n") << 505;
        // The HTTP library skips a header line without a colon, or ending in
        // a bare LF, and serves the request without it.
        QTest::newRow("header without colon")
            << QByteArray("GET /control/reports HTTP/1.1\r\nHost x\r\n\r\n") << 200;
        QTest::newRow("bare line feed")
            << QByteArray("GET /control/reports HTTP/1.1\nHost: x\r\n\r\n") << 400;
        QTest::newRow("bare line feed in a header")
            << QByteArray("GET /control/reports HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n") << 200;
        QByteArray manyFields;
        for (int i = 0; i < 40; ++i) {
            // 40 lines of about 512 bytes each make a header block of roughly 20 KB, none of them
            // long on its own.
            manyFields += "X-Big-" + QByteArray::number(i) + ": " + QByteArray(500, 'a') + "\r\n";
        }
        QTest::newRow("head too large")
            << QByteArray("GET /control/reports HTTP/1.1\r\n" + manyFields + "\r\n") << 431;
        // One header line over 8 KiB is refused by the library itself.
        QTest::newRow("header line too large")
            << QByteArray("GET /control/reports HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') +
                          "\r\n\r\n")
            << 400;
        // A 9000-character target is refused as too long (414) rather than as unknown (404).
        QTest::newRow("target too long")
            << QByteArray("GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n") << 414;
        QTest::newRow("post without length")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: x\r\n\r\n") << 411;
        QTest::newRow("chunked body")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: x\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 501;
        QTest::newRow("bad length")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
            << 400;
        // 2097152 is 2 MiB. Only 64 KiB is sent, so the 413 comes from the announced length alone.
        QTest::newRow("huge body announced")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: x\r\n"
                          "Content-Length: 2097152\r\n\r\n" +
                          QByteArray(65536, 'a'))
            << 413;
        QTest::newRow("unknown path") << QByteArray("GET /nothing HTTP/1.1\r\n\r\n") << 404;
        QTest::newRow("wrong method")
            << QByteArray("GET /files/cert/get_mch_cert HTTP/1.1\r\n\r\n") << 405;
    }
    void refusesMalformedHttp() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        const QByteArray answer = m_service->rawExchange(raw);
        QCOMPARE(statusOf(answer), status);
        // Every one of these answers closes the connection.
        QVERIFY(answer.contains("\r\nConnection: close\r\n"));
        expectServing();
    }

    void refusesAHugeBody() {
        // Just over 1 MiB of real body through an ordinary client.
        const QByteArray body = "mch_id=12345678&csr=" + QByteArray(1024 * 1024, 'A');
        const CertServiceClient::Reply r =
            m_service->post(QStringLiteral("/files/cert/get_mch_cert"), body);
        // The service answers 413 at once; a client still sending may see the
        // connection end instead. Either way nothing is issued.
        QVERIFY2(!r.ok || r.status == 413, qPrintable(QString::number(r.status)));
        QVERIFY(!r.body.contains("mch_cert"));
        expectServing();
    }

    // The deadline in force when a connection is accepted stays with that connection, so idle gets
    // 2 s and patient, opened after the reset, gets 10 s.
    void slowAndVanishingClientsDoNotBlockOthers() {
        // Connections from now on have 2 s instead of 10 s for their request.
        const int deadlineMs = 2000;
        const CertServiceClient::Reply set = m_service->post(
            QStringLiteral("/control/request_deadline"), "ms=" + QByteArray::number(deadlineMs));
        QCOMPARE(set.status, 200);
        const QByteArray partialRequest =
            "POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: 100\r\n\r\nmch_id=1";
        // A client that starts a request and then says nothing more.
        QElapsedTimer clock;
        // The clock starts before idle connects, so its elapsed time when the 408 arrives cannot
        // be shorter than the service's own wait.
        clock.start();
        QSslSocket idle;
        idle.setSslConfiguration(serviceTls());
        idle.connectToHostEncrypted(QStringLiteral("localhost"), port());
        QVERIFY(idle.waitForEncrypted(5000));
        idle.write(partialRequest);
        // A client that goes away in the middle of its request.
        m_service->rawExchange("GET /control/reports HTTP/1.1\r\nHo", 3000, true);
        // A client that speaks plain HTTP to the TLS port.
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(plain.waitForConnected(5000));
        plain.write("GET /control/reports HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // The plain-text client must be disconnected without any HTTP 200 reaching it.
        QTRY_VERIFY_WITH_TIMEOUT(plain.state() == QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(!plain.readAll().contains("HTTP/1.1 200"));
        // Meanwhile others are served.
        expectServing();
        // A reset restores the 10 s for the connections after it.
        QVERIFY(m_service->reset());
        QSslSocket patient;
        patient.setSslConfiguration(serviceTls());
        patient.connectToHostEncrypted(QStringLiteral("localhost"), port());
        QVERIFY(patient.waitForEncrypted(5000));
        patient.write(partialRequest);
        // The slow one is answered 408 after the request deadline and closed.
        QTRY_VERIFY_WITH_TIMEOUT(idle.state() == QAbstractSocket::UnconnectedState ||
                                     idle.bytesAvailable() > 0,
                                 deadlineMs + 10000);
        // The 408 must not come before the 2 s deadline has passed.
        QVERIFY2(clock.elapsed() >= deadlineMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(idle.state() == QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(statusOf(idle.readAll()), 408);
        // The one after the reset still has time.
        QCOMPARE(patient.state(), QAbstractSocket::ConnectedState);
        // patient has had more than 2 s by now and still has nothing, because its own deadline is
        // 10 s.
        QCOMPARE(patient.bytesAvailable(), 0);
        patient.abort();
        expectServing();
    }

    void recordsReportsInOrder() {
        // Reports are recorded as their raw query strings, in order, and a reset empties the list.
        const QStringList queries = {"type=1&version=1.4&lang=en&os=mac",
                                     "errorcode=10007&version=1.4&lang=en&os=mac",
                                     "type=3&version=1.4&lang=en&os=mac"};
        for (const QString& q : queries) {
            QCOMPARE(m_service->get(QStringLiteral("/files/cert/idkey?") + q).status, 200);
        }
        QCOMPARE(m_service->reports(), queries);
        QVERIFY(m_service->reset());
        QVERIFY(m_service->reports().isEmpty());
    }

    void helpPageEscapesWhatItEchoes() {
        const CertServiceClient::Reply r = m_service->get(
            QStringLiteral("/files/cert/help?type=4&errorcode=20063&version=1.4&lang=en&os=mac"));
        QCOMPARE(r.status, 200);
        // The help page echoes type and errorcode into spans.
        QVERIFY(r.body.contains("<span id=\"type\">4</span>"));
        QVERIFY(r.body.contains("<span id=\"errorcode\">20063</span>"));
        const CertServiceClient::Reply evil =
            m_service->get(QStringLiteral("/files/cert/help?type=%3Cscript%3Ex&errorcode=%22%26"));
        QCOMPARE(evil.status, 200);
        QVERIFY(!evil.body.contains("<script>"));
        QVERIFY(evil.body.contains("&lt;script&gt;x"));
        QVERIFY(evil.body.contains("&quot;&amp;"));
        // An undecodable percent sequence in the query is refused with 400, not echoed.
        QCOMPARE(statusOf(m_service->rawExchange("GET /files/cert/help?type=%ZZ HTTP/1.1\r\n\r\n")),
                 400);
        // Help pages are not reports.
        QVERIFY(m_service->reports().isEmpty());
    }

    void merchantPageIssuesForAPastedCsr() {
        const CertServiceClient::Reply page = m_service->get(QStringLiteral("/merchant/cert"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<form method=\"post\" action=\"/merchant/cert\">"));
        QVERIFY(page.body.contains("<textarea name=\"csr\""));

        // As a browser sends it: "+" for blanks, CR LF line breaks.
        QByteArray pasted = m_csr;
        pasted.replace("\n", "\r\n");
        // The percent-encoding leaves spaces alone, and they are then turned into "+", as a
        // browser form sends them.
        const QByteArray body =
            "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(pasted), " ").replace(' ', '+');
        const CertServiceClient::Reply r = m_service->post(QStringLiteral("/merchant/cert"), body);
        QCOMPARE(r.status, 200);
        const int open = r.body.indexOf("<textarea id=\"cert\" readonly rows=\"24\" cols=\"70\">");
        QVERIFY(open >= 0);
        // The certificate is the text between the '>' that ends the read-only textarea's opening
        // tag and the next </textarea>.
        const int start = r.body.indexOf('>', open) + 1;
        const QByteArray cert = r.body.mid(start, r.body.indexOf("</textarea>", start) - start);
        QVERIFY(CertServiceProtocol::isCertString(QString::fromLatin1(cert)));
        QVERIFY(OpensslCli::verify(m_service->caFile(), cert));

        QString shortKey;
        const QByteArray shortCsr = makeCsr(QStringLiteral("1234567"), &shortKey);
        const CertServiceClient::Reply refused =
            m_service->post(QStringLiteral("/merchant/cert"), "csr=" + enc(shortCsr));
        // The pasted form applies the same CN rule as the API: a seven-digit CN gives 422 and no
        // certificate.
        QCOMPARE(refused.status, 422);
        QVERIFY(!refused.body.contains("BEGIN CERTIFICATE-----"));
        QCOMPARE(m_service->post(QStringLiteral("/merchant/cert"), "csr=").status, 400);
    }

    void issueCertificateHelper() {
        const QString cert = m_service->issueCertificate(QString::fromLatin1(m_csr));
        // The helper's text is trimmed first because isCertString rejects a trailing line feed.
        QVERIFY(CertServiceProtocol::isCertString(cert.trimmed()));
        QVERIFY(OpensslCli::verify(m_service->caFile(), cert.toLatin1()));
        QVERIFY(m_service->issueCertificate(QStringLiteral("junk")).isEmpty());
    }

    void faultControlChecksItsInput() {
        // An unknown mode is refused by the control endpoint.
        QVERIFY(!m_service->setFault(QStringLiteral("12345678"), QStringLiteral("explode")));
        // nocert with count 2 affects the next two requests only: both get 200 without mch_cert,
        // and the third gets a certificate.
        QVERIFY(m_service->setFault(QStringLiteral("12345678"), QStringLiteral("nocert"), 2));
        for (int i = 0; i < 3; ++i) {
            const CertServiceClient::Reply r = m_service->post(
                QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body.contains("mch_cert"), i == 2);
        }
        // Faults are per merchant number.
        QVERIFY(m_service->setFault(QStringLiteral("99999999"), QStringLiteral("http500")));
        expectServing();
    }

    // The rows bound the settings. count above 1000 or below 0 is refused. ms must be a single
    // positive number no greater than 120000 and is accepted only with stall or late. The deadline
    // must lie between 1 and 600000.
    void controlAnswers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QString fault = QStringLiteral("/control/fault");
        const QString deadline = QStringLiteral("/control/request_deadline");
        QTest::newRow("stall") << fault << QByteArray("mch_id=12345678&mode=stall") << 200;
        QTest::newRow("stall of 1 ms")
            << fault << QByteArray("mch_id=12345678&mode=stall&ms=1") << 200;
        QTest::newRow("late of 120 s")
            << fault << QByteArray("mch_id=12345678&mode=late&ms=120000") << 200;
        QTest::newRow("three stalls of 900 ms")
            << fault << QByteArray("mch_id=12345678&mode=stall&count=3&ms=900") << 200;
        QTest::newRow("none") << fault << QByteArray("mch_id=12345678&mode=none") << 200;
        QTest::newRow("unknown mode") << fault << QByteArray("mch_id=12345678&mode=explode") << 400;
        QTest::newRow("no merchant") << fault << QByteArray("mode=stall") << 400;
        QTest::newRow("count over 1000")
            << fault << QByteArray("mch_id=12345678&mode=stall&count=1001") << 400;
        QTest::newRow("negative count")
            << fault << QByteArray("mch_id=12345678&mode=stall&count=-1") << 400;
        QTest::newRow("ms zero") << fault << QByteArray("mch_id=12345678&mode=stall&ms=0") << 400;
        QTest::newRow("ms negative")
            << fault << QByteArray("mch_id=12345678&mode=stall&ms=-5") << 400;
        QTest::newRow("ms not a number")
            << fault << QByteArray("mch_id=12345678&mode=stall&ms=1s") << 400;
        QTest::newRow("ms empty") << fault << QByteArray("mch_id=12345678&mode=stall&ms=") << 400;
        QTest::newRow("ms over 120 s")
            << fault << QByteArray("mch_id=12345678&mode=late&ms=120001") << 400;
        QTest::newRow("ms with an answering fault")
            << fault << QByteArray("mch_id=12345678&mode=http500&ms=100") << 400;
        QTest::newRow("ms with none")
            << fault << QByteArray("mch_id=12345678&mode=none&ms=100") << 400;
        QTest::newRow("ms repeated")
            << fault << QByteArray("mch_id=12345678&mode=stall&ms=100&ms=200") << 400;
        QTest::newRow("deadline of 5 s") << deadline << QByteArray("ms=5000") << 200;
        QTest::newRow("deadline zero") << deadline << QByteArray("ms=0") << 400;
        QTest::newRow("deadline over 600 s") << deadline << QByteArray("ms=600001") << 400;
        QTest::newRow("deadline not a number") << deadline << QByteArray("ms=soon") << 400;
        QTest::newRow("deadline missing") << deadline << QByteArray() << 400;
    }

    void controlAnswers() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const CertServiceClient::Reply r = m_service->post(path, body);
        QVERIFY(r.ok);
        QVERIFY2(r.status == status, r.body.constData());
        // init has reset the service before this row, so a 400 row shows that the refused setting
        // left the good path working.
        if (status == 400) {
            // A refused setting changes nothing.
            expectServing();
        }
    }

    void stallAndLateHoldAsLongAsSetPerMerchant() {
        // Five requests in flight at once, each for a merchant of its own.
        QString lateKey;
        const QByteArray lateCsr = makeCsr(QStringLiteral("44444444"), &lateKey);
        const QByteArray lateSign = OpensslCli::signBase64(lateKey, lateCsr);
        // Each merchant gets its own fault, so the five requests below run at the same time
        // without sharing a delay.
        QVERIFY(m_service->setFault(QStringLiteral("11111111"), QStringLiteral("stall"), 1, 400));
        QVERIFY(m_service->setFault(QStringLiteral("22222222"), QStringLiteral("stall"), 1, 1500));
        QVERIFY(m_service->setFault(QStringLiteral("33333333"), QStringLiteral("stall")));
        QVERIFY(m_service->setFault(QStringLiteral("12345678"), QStringLiteral("late"), 1, 800));
        QVERIFY(m_service->setFault(QStringLiteral("44444444"), QStringLiteral("late")));
        const QSslConfiguration tls = serviceTls();
        // The three stall bodies hold only mch_id, yet they are still held and counted in
        // certRequests.
        TimedPost shortStall(tls, port(), "mch_id=11111111");
        TimedPost longerStall(tls, port(), "mch_id=22222222");
        TimedPost defaultStall(tls, port(), "mch_id=33333333");
        TimedPost shortLate(tls, port(), form("12345678", m_csr, m_sign));
        TimedPost defaultLate(tls, port(), form("44444444", lateCsr, lateSign));

        // QTRY_VERIFY spins the event loop that drives all five TimedPost sockets. The
        // default-length faults are left running.
        QTRY_VERIFY_WITH_TIMEOUT(shortStall.closed() && longerStall.closed() && shortLate.closed(),
                                 15000);
        // A stall ends in a close without a byte, after its own length.
        QVERIFY(shortStall.received.isEmpty());
        QVERIFY(longerStall.received.isEmpty());
        QVERIFY2(shortStall.closedMs >= 400, qPrintable(QString::number(shortStall.closedMs)));
        QVERIFY2(longerStall.closedMs >= 1500, qPrintable(QString::number(longerStall.closedMs)));
        // The shorter stall must close first, so each request keeps its own length.
        QVERIFY2(
            shortStall.closedMs < longerStall.closedMs,
            qPrintable(QStringLiteral("%1 %2").arg(shortStall.closedMs).arg(longerStall.closedMs)));
        // A late answer is the normal one, after its length.
        QVERIFY2(shortLate.firstByteMs >= 800, qPrintable(QString::number(shortLate.firstByteMs)));
        QCOMPARE(statusOf(shortLate.received), 200);
        QVERIFY(shortLate.received.contains("\"mch_cert\""));
        // Without ms the faults keep their lengths (12 s, 7 s): still
        // nothing when the 1.5 s stall has ended.
        QVERIFY(!defaultStall.closed());
        QVERIFY(defaultStall.received.isEmpty());
        QVERIFY(!defaultLate.closed());
        QVERIFY(defaultLate.received.isEmpty());
        // All five requests reached the service, including the three that carry only mch_id.
        QCOMPARE(m_service->certRequests().size(), 5);
    }

    void aPortInUseIsAnError() {
        // A second service on the port of a running one does not start.
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        // Same state and same port as the running instance. The second process must exit normally
        // with code 1 and say why.
        second.start(CertServiceProcess::program(),
                     {QStringLiteral("--state"), m_instance.stateDir(), QStringLiteral("--port"),
                      QString::number(m_instance.port())});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAll().contains("cannot listen on 127.0.0.1:"), "the reason is printed");
        expectServing();
    }

    void stopsPromptlyWhileRequestsAreHeld() {
        // A separate instance on the same state directory, so stopping it leaves m_instance
        // serving.
        CertServiceProcess service;
        QVERIFY(service.start(m_instance.stateDir()));
        CertServiceClient client(QStringLiteral("localhost"), service.port(), service.caFile());
        QVERIFY(client.setFault(QStringLiteral("87654321"), QStringLiteral("stall"), 1, 60000));
        QVERIFY(client.setFault(QStringLiteral("12345678"), QStringLiteral("late"), 1, 60000));
        const QSslConfiguration tls = serviceTls();
        TimedPost stalled(tls, service.port(), "mch_id=87654321");
        TimedPost late(tls, service.port(), form("12345678", m_csr, m_sign));
        // Both are held once the service has them.
        QTRY_VERIFY_WITH_TIMEOUT(client.certRequests().size() == 2, 10000);
        QByteArray output = service.output();
        QElapsedTimer clock;
        clock.start();
        service.stop(); // SIGTERM; kill only after 5 s
        // Under 4 s is well inside the 5 s before a kill, so SIGTERM alone ended the process.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // Output read before and after the stop is joined, so the final line is checked against
        // everything the process printed.
        output += service.output();
        QVERIFY2(output.endsWith("certservice: stopped\n"), output.right(200).constData());
        // The held requests end without an answer.
        QTRY_VERIFY_WITH_TIMEOUT(stalled.closed() && late.closed(), 5000);
        // Held requests are closed without a single byte, not answered.
        QVERIFY(stalled.received.isEmpty());
        QVERIFY(late.received.isEmpty());
    }

    void stateIsCreatedOnceAndReused() {
        // A fresh state directory, so this service has to create its CA and TLS files.
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QByteArray firstCa;
        {
            CertServiceProcess service;
            QVERIFY(service.start(state.path()));
            QFile ca(service.caFile());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            firstCa = ca.readAll();
            // The service names its CA file on start-up. The port may take
            // connections before that output has been read from the pipe.
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT(
                (output += service.output()).contains(service.caFile().toUtf8()), 5000);
        }
        for (const char* secret : {"/ca.key", "/tls.key"}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(state.path() + secret).constData(), &st), 0);
            // 0600 means the key files can be read and written only by their owner.
            QCOMPARE(st.st_mode & 0777, 0600u);
        }
        // The TLS certificate names localhost and 127.0.0.1 and chains to the CA.
        QFile tls(state.path() + "/tls.pem");
        QVERIFY(tls.open(QIODevice::ReadOnly));
        const QByteArray tlsPem = tls.readAll();
        QVERIFY(OpensslCli::verify(state.path() + "/ca.pem", tlsPem));
        const QByteArray san = OpensslCli::certText(tlsPem, {"-ext", "subjectAltName"});
        QVERIFY(san.contains("DNS:localhost"));
        QVERIFY(san.contains("IP Address:127.0.0.1"));

        CertServiceProcess again;
        QVERIFY(again.start(state.path()));
        QFile ca(again.caFile());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        // The second start on the same directory must reuse the CA rather than create a new one.
        QCOMPARE(ca.readAll(), firstCa);
        CertServiceClient client(QStringLiteral("localhost"), again.port(), again.caFile());
        QCOMPARE(client.get(QStringLiteral("/control/reports")).status, 200);
    }
};

QTEST_GUILESS_MAIN(CertServiceTest)
#include "CertServiceTest.moc"
