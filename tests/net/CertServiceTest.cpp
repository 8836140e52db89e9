// The local certificate service itself: what it issues, what it refuses,
// and that bad or slow clients never stop it from serving.

#include "CertServiceClient.h"
#include "CertServiceProcess.h"
#include "OpensslCli.h"
#include "engine/net/CertServiceProtocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class CertServiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    CertServiceClient m_service;
    QString m_keyPath;
    QByteArray m_csr;
    QByteArray m_sign;

    static QByteArray enc(const QByteArray& s) {
        return QByteArray::fromStdString(CertServiceProtocol::urlencode(s.toStdString()));
    }
    QByteArray form(const QByteArray& mchId, const QByteArray& csr, const QByteArray& sign) {
        return "mch_id=" + mchId + "&csr=" + enc(csr) + "&sign=" + enc(sign);
    }
    QByteArray makeCsr(const QString& cn, QString* keyPath) {
        static int n = 0;
        *keyPath = m_home.filePath(QStringLiteral("key%1.pem").arg(++n));
        return OpensslCli::makeCsr(*keyPath, cn);
    }
    void expectServing() {
        const CertServiceClient::Reply r = m_service.post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("\"mch_cert\""));
    }
    static int statusOf(const QByteArray& raw) {
        // "HTTP/1.1 400 Bad Request\r\n..."
        const QList<QByteArray> parts = raw.left(raw.indexOf("\r\n")).split(' ');
        return parts.size() >= 2 && parts.at(0) == "HTTP/1.1" ? parts.at(1).toInt() : 0;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        m_csr = makeCsr(QStringLiteral("12345678"), &m_keyPath);
        QVERIFY(!m_csr.isEmpty());
        m_sign = OpensslCli::signBase64(m_keyPath, m_csr);
        QVERIFY(!m_sign.isEmpty());
    }

    void init() { QVERIFY(m_service.reset()); }

    void issuesAVerifiableClientCertificate() {
        const CertServiceClient::Reply r = m_service.post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        QCOMPARE(r.status, 200);
        const QJsonObject root = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(root.value("code").toInt(-1), 0);
        const QByteArray cert =
            root.value("data").toObject().value("mch_cert").toString().toLatin1();
        QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(OpensslCli::verify(m_service.caFile(), cert));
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
        OpensslCli::run({"x509", "-noout", "-checkend", QString::number(366 * 86400)}, cert, &ok);
        QVERIFY(!ok); // expires within 366 days
        // Serials differ between two certificates.
        const CertServiceClient::Reply again = m_service.post(
            QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
        const QByteArray cert2 = QJsonDocument::fromJson(again.body)
                                     .object()["data"]
                                     .toObject()["mch_cert"]
                                     .toString()
                                     .toLatin1();
        QVERIFY(OpensslCli::certText(cert, {"-serial"}) !=
                OpensslCli::certText(cert2, {"-serial"}));
        QCOMPARE(m_service.certRequests(), QStringList({"12345678", "12345678"}));
    }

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
        QByteArray tampered = m_csr;
        tampered[tampered.indexOf("\n") + 40] =
            tampered[tampered.indexOf("\n") + 40] == 'A' ? 'B' : 'A';

        QTest::newRow("signature by another key")
            << form("12345678", m_csr, OpensslCli::signBase64(otherKey, m_csr)) << 403;
        QTest::newRow("signature over other text")
            << form("12345678", m_csr, OpensslCli::signBase64(m_keyPath, m_csr + "\n")) << 403;
        QTest::newRow("empty signature") << form("12345678", m_csr, "") << 403;
        QTest::newRow("signature not base64") << form("12345678", m_csr, "!!!!") << 403;
        QTest::newRow("cn differs from mch_id") << form("12345678", otherCsr, otherSign) << 422;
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
            m_service.post(QStringLiteral("/files/cert/get_mch_cert"), body);
        QVERIFY(r.ok);
        // A tampered CSR may fail to parse (400) or fail its own signature (422).
        if (QByteArray(QTest::currentDataTag()) == "csr body altered") {
            QVERIFY2(r.status == 400 || r.status == 422, r.body.constData());
        } else {
            QVERIFY2(r.status == status, r.body.constData());
        }
        const QJsonObject root = QJsonDocument::fromJson(r.body).object();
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
        QTest::newRow("header without colon")
            << QByteArray("GET /control/reports HTTP/1.1\r\nHost x\r\n\r\n") << 400;
        QTest::newRow("bare line feed")
            << QByteArray("GET /control/reports HTTP/1.1\nHost: x\r\n\r\n") << 400;
        QTest::newRow("head too large")
            << QByteArray("GET /control/reports HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') +
                          "\r\n\r\n")
            << 431;
        QTest::newRow("post without length")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: x\r\n\r\n") << 411;
        QTest::newRow("chunked body")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nHost: x\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 501;
        QTest::newRow("bad length")
            << QByteArray("POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
            << 400;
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
        const QByteArray answer = m_service.rawExchange(raw);
        QCOMPARE(statusOf(answer), status);
        QVERIFY(answer.contains("\r\nConnection: close\r\n"));
        expectServing();
    }

    void refusesAHugeBody() {
        // Just over 1 MiB of real body through an ordinary client.
        const QByteArray body = "mch_id=12345678&csr=" + QByteArray(1024 * 1024, 'A');
        const CertServiceClient::Reply r =
            m_service.post(QStringLiteral("/files/cert/get_mch_cert"), body);
        // The service answers 413 at once; a client still sending may see the
        // connection end instead. Either way nothing is issued.
        QVERIFY2(!r.ok || r.status == 413, qPrintable(QString::number(r.status)));
        QVERIFY(!r.body.contains("mch_cert"));
        expectServing();
    }

    void slowAndVanishingClientsDoNotBlockOthers() {
        // A client that starts a request and then says nothing more.
        QSslSocket idle;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile ca(m_service.caFile());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        tls.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
        idle.setSslConfiguration(tls);
        idle.connectToHostEncrypted(QStringLiteral("localhost"), LMCERT_TEST_SERVICE_PORT);
        QVERIFY(idle.waitForEncrypted(5000));
        idle.write("POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: 100\r\n\r\nmch_id=1");
        // A client that goes away in the middle of its request.
        m_service.rawExchange("GET /control/reports HTTP/1.1\r\nHo", 3000, true);
        // A client that speaks plain HTTP to the TLS port.
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, LMCERT_TEST_SERVICE_PORT);
        QVERIFY(plain.waitForConnected(5000));
        plain.write("GET /control/reports HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(plain.state() == QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(!plain.readAll().contains("HTTP/1.1 200"));
        // Meanwhile others are served.
        expectServing();
        // The slow one is answered 408 after the request deadline and closed.
        QTRY_VERIFY_WITH_TIMEOUT(
            idle.state() == QAbstractSocket::UnconnectedState || idle.bytesAvailable() > 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(idle.state() == QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(statusOf(idle.readAll()), 408);
        expectServing();
    }

    void recordsReportsInOrder() {
        const QStringList queries = {"type=1&version=1.4&lang=en&os=mac",
                                     "errorcode=10007&version=1.4&lang=en&os=mac",
                                     "type=3&version=1.4&lang=en&os=mac"};
        for (const QString& q : queries) {
            QCOMPARE(m_service.get(QStringLiteral("/files/cert/idkey?") + q).status, 200);
        }
        QCOMPARE(m_service.reports(), queries);
        QVERIFY(m_service.reset());
        QVERIFY(m_service.reports().isEmpty());
    }

    void helpPageEscapesWhatItEchoes() {
        const CertServiceClient::Reply r = m_service.get(
            QStringLiteral("/files/cert/help?type=4&errorcode=20063&version=1.4&lang=en&os=mac"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("<span id=\"type\">4</span>"));
        QVERIFY(r.body.contains("<span id=\"errorcode\">20063</span>"));
        const CertServiceClient::Reply evil =
            m_service.get(QStringLiteral("/files/cert/help?type=%3Cscript%3Ex&errorcode=%22%26"));
        QCOMPARE(evil.status, 200);
        QVERIFY(!evil.body.contains("<script>"));
        QVERIFY(evil.body.contains("&lt;script&gt;x"));
        QVERIFY(evil.body.contains("&quot;&amp;"));
        QCOMPARE(statusOf(m_service.rawExchange("GET /files/cert/help?type=%ZZ HTTP/1.1\r\n\r\n")),
                 400);
        // Help pages are not reports.
        QVERIFY(m_service.reports().isEmpty());
    }

    void merchantPageIssuesForAPastedCsr() {
        const CertServiceClient::Reply page = m_service.get(QStringLiteral("/merchant/cert"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<form method=\"post\" action=\"/merchant/cert\">"));
        QVERIFY(page.body.contains("<textarea name=\"csr\""));

        // As a browser sends it: "+" for blanks, CR LF line breaks.
        QByteArray pasted = m_csr;
        pasted.replace("\n", "\r\n");
        const QByteArray body =
            "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(pasted), " ").replace(' ', '+');
        const CertServiceClient::Reply r = m_service.post(QStringLiteral("/merchant/cert"), body);
        QCOMPARE(r.status, 200);
        const int open = r.body.indexOf("<textarea id=\"cert\" readonly rows=\"24\" cols=\"70\">");
        QVERIFY(open >= 0);
        const int start = r.body.indexOf('>', open) + 1;
        const QByteArray cert = r.body.mid(start, r.body.indexOf("</textarea>", start) - start);
        QVERIFY(CertServiceProtocol::isCertString(QString::fromLatin1(cert)));
        QVERIFY(OpensslCli::verify(m_service.caFile(), cert));

        QString shortKey;
        const QByteArray shortCsr = makeCsr(QStringLiteral("1234567"), &shortKey);
        const CertServiceClient::Reply refused =
            m_service.post(QStringLiteral("/merchant/cert"), "csr=" + enc(shortCsr));
        QCOMPARE(refused.status, 422);
        QVERIFY(!refused.body.contains("BEGIN CERTIFICATE-----"));
        QCOMPARE(m_service.post(QStringLiteral("/merchant/cert"), "csr=").status, 400);
    }

    void issueCertificateHelper() {
        const QString cert = m_service.issueCertificate(QString::fromLatin1(m_csr));
        QVERIFY(CertServiceProtocol::isCertString(cert.trimmed()));
        QVERIFY(OpensslCli::verify(m_service.caFile(), cert.toLatin1()));
        QVERIFY(m_service.issueCertificate(QStringLiteral("junk")).isEmpty());
    }

    void faultControlChecksItsInput() {
        QVERIFY(!m_service.setFault(QStringLiteral("12345678"), QStringLiteral("explode")));
        QVERIFY(m_service.setFault(QStringLiteral("12345678"), QStringLiteral("nocert"), 2));
        for (int i = 0; i < 3; ++i) {
            const CertServiceClient::Reply r = m_service.post(
                QStringLiteral("/files/cert/get_mch_cert"), form("12345678", m_csr, m_sign));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body.contains("mch_cert"), i == 2);
        }
        // Faults are per merchant number.
        QVERIFY(m_service.setFault(QStringLiteral("99999999"), QStringLiteral("http500")));
        expectServing();
    }

    void stateIsCreatedOnceAndReused() {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QByteArray firstCa;
        {
            CertServiceProcess service;
            QVERIFY(service.start(state.path()));
            QFile ca(service.caFile());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            firstCa = ca.readAll();
            QVERIFY(service.output().contains(service.caFile().toUtf8()));
        }
        for (const char* secret : {"/ca.key", "/tls.key"}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(state.path() + secret).constData(), &st), 0);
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
        QCOMPARE(ca.readAll(), firstCa);
        CertServiceClient client(QStringLiteral("localhost"), again.port(), again.caFile());
        QCOMPARE(client.get(QStringLiteral("/control/reports")).status, 200);
    }
};

QTEST_GUILESS_MAIN(CertServiceTest)
#include "CertServiceTest.moc"
