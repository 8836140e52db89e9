// Pure protocol helpers: form encoding, request body, URLs, reply reading,
// the certificate-string test and the pasted merchant text.

#include "engine/net/CertServiceProtocol.h"
#include "BuildConfig.h"
#include "engine/cert/CertManager.h"
#include "tests/engine/ErrorCodeTest.h"

#include <QTemporaryDir>
#include <QtTest>

// Tests for the static helpers of CertServiceProtocol. Each data-driven check is a pair: the _data
// slot builds named rows, and the slot of the same name fetches them with QFETCH and compares one
// helper call per row. Only signedCertRequestBody also touches shared state, the CertManager
// singleton.
class CertServiceProtocolTest : public QObject {
    Q_OBJECT

private:
    // Throw-away home directory. initTestCase points HOME at it, and it is deleted with the test
    // object.
    QTemporaryDir m_home;
    // The expected URL prefix is built from the same BuildConfig host as the code under test, so
    // the URL checks hold for whatever host the build is configured with.
    const QString m_base =
        QStringLiteral("https://") + QString::fromUtf8(BuildConfig::kServiceHost);

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // qputenv changes the whole process, so every later slot runs with this HOME.
        qputenv("HOME", m_home.path().toUtf8());
    }

    // The rows fix the encoding rules: unreserved characters pass through, every other byte
    // becomes %XX with upper-case hex, and a space becomes %20, never "+".
    void urlencode_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("unreserved kept") << QByteArray("AZaz09-._~") << QByteArray("AZaz09-._~");
        QTest::newRow("space is %20") << QByteArray("a b") << QByteArray("a%20b");
        QTest::newRow("line feed") << QByteArray("a\nb") << QByteArray("a%0Ab");
        QTest::newRow("plus slash equals") << QByteArray("+/=") << QByteArray("%2B%2F%3D");
        QTest::newRow("ampersand percent") << QByteArray("&%") << QByteArray("%26%25");
        QTest::newRow("utf-8 bytes upper-case hex")
            << QByteArray("\xC3\xA9") << QByteArray("%C3%A9");
        // The input is five bytes with a zero byte in the middle, so the expected "ab" shows that
        // encoding stops at the first zero byte.
        QTest::newRow("cut at zero byte") << QByteArray("ab\0cd", 5) << QByteArray("ab");
        QTest::newRow("csr head") << QByteArray("-----BEGIN CERTIFICATE REQUEST-----\nMII")
                                  << QByteArray("-----BEGIN%20CERTIFICATE%20REQUEST-----%0AMII");
    }
    void urlencode() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // toStdString keeps the embedded zero byte, so any cut seen here is made by urlencode
        // itself.
        QCOMPARE(QByteArray::fromStdString(CertServiceProtocol::urlencode(input.toStdString())),
                 expected);
    }

    // Field order is mch_id, csr, sign. The csr and sign values are percent-encoded, so "+", "/",
    // "=" and line feeds in PEM or base64 text cannot break the form.
    void certRequestBody() {
        const std::string csr =
            "-----BEGIN CERTIFICATE REQUEST-----\nMIIC+/x=\n-----END CERTIFICATE REQUEST-----\n";
        // 342 'A' plus "==" gives 344 characters, the base64 length of 256 bytes: 86 groups of 4
        // characters, with the last group holding one byte and padded by "==".
        const std::string sign(342, 'A');
        const QByteArray body = CertServiceProtocol::certRequestBody("12345678", csr, sign + "==");
        QCOMPARE(body, QByteArray("mch_id=12345678&csr=-----BEGIN%20CERTIFICATE%20REQUEST-----%0A"
                                  "MIIC%2B%2Fx%3D%0A-----END%20CERTIFICATE%20REQUEST-----%0A"
                                  "&sign=") +
                           QByteArray(342, 'A') + "%3D%3D");
        // An unsigned request still carries the field, empty.
        QCOMPARE(CertServiceProtocol::certRequestBody("12345678", "x", ""),
                 QByteArray("mch_id=12345678&csr=x&sign="));
    }

    // Uses the process-wide CertManager singleton, so the key it generates is cleared again at the
    // end.
    void signedCertRequestBody() {
        CertManager* session = CertManager::getInstance();
        const std::string csrBefore = "-----BEGIN CERTIFICATE REQUEST-----\nx\n";
        // Without a key the request still goes out, with an empty signature.
        session->m_pkey.reset();
        QCOMPARE(CertServiceProtocol::signedCertRequestBody("12345678", csrBefore),
                 QByteArray("mch_id=12345678&csr=-----BEGIN%20CERTIFICATE%20REQUEST-----%0Ax%0A"
                            "&sign="));

        // setProperty, genRSAKey and genCSR run in the order the CSR needs: merchant data first,
        // then a key, then the request built from both.
        session->setProperty("12345678", "Shop");
        QCOMPARE(session->genRSAKey(), ErrorCode::Success);
        std::string csr;
        QCOMPARE(session->genCSR(csr), ErrorCode::Success);
        const std::string sign = session->sign(csr);
        QCOMPARE(int(sign.size()), 344);
        const QByteArray body = CertServiceProtocol::signedCertRequestBody("12345678", csr);
        // signedCertRequestBody must equal certRequestBody with sign(csr), so the signature covers
        // exactly the CSR text that is sent.
        QCOMPARE(body, CertServiceProtocol::certRequestBody("12345678", csr, sign));
        // A 344-character signature ends in "==", which encodes to %3D%3D.
        QVERIFY(body.endsWith("%3D%3D"));
        // Clears the key so no later slot inherits this one.
        session->m_pkey.reset();
    }

    // Every report and help URL ends in the same version, lang and os parameters. type or
    // errorcode comes first, and helpUrl puts type before errorcode.
    void urls() {
        QCOMPARE(CertServiceProtocol::certRequestUrl(), m_base + "/files/cert/get_mch_cert");
        QCOMPARE(CertServiceProtocol::usageReportUrl(1),
                 m_base + "/files/cert/idkey?type=1&version=1.4&lang=en&os=mac");
        QCOMPARE(CertServiceProtocol::usageReportUrl(6),
                 m_base + "/files/cert/idkey?type=6&version=1.4&lang=en&os=mac");
        QCOMPARE(CertServiceProtocol::errorReportUrl(10007),
                 m_base + "/files/cert/idkey?errorcode=10007&version=1.4&lang=en&os=mac");
        QCOMPARE(CertServiceProtocol::helpUrl(4, 20063),
                 m_base + "/files/cert/help?type=4&errorcode=20063&version=1.4&lang=en&os=mac");
        QCOMPARE(CertServiceProtocol::helpUrl(3, 10002),
                 m_base + "/files/cert/help?type=3&errorcode=10002&version=1.4&lang=en&os=mac");
    }

    void certFromReply_data() {
        // The PEM holds literal backslash-n sequences, which JSON parsing turns into line feeds in
        // the expected strings.
        const QByteArray pem = "-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----";
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing line feed trimmed")
            << QByteArray("{\"code\":0,\"data\":{\"mch_cert\":\"" + pem + "\\n\"}}")
            << QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
        QTest::newRow("other members ignored")
            << QByteArray("{\"x\":[1],\"data\":{\"a\":1,\"mch_cert\":\"" + pem + "\"}}")
            << QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
        // A certificate is taken only from a string member mch_cert of an object member data.
        // Every other shape, including a non-object root, gives an empty QString.
        QTest::newRow("data a string") << QByteArray("{\"data\":\"" + pem + "\"}") << QString();
        QTest::newRow("data an array") << QByteArray("{\"data\":[\"" + pem + "\"]}") << QString();
        QTest::newRow("mch_cert a number")
            << QByteArray("{\"data\":{\"mch_cert\":12345}}") << QString();
        QTest::newRow("no mch_cert") << QByteArray("{\"data\":{}}") << QString();
        QTest::newRow("top-level array") << QByteArray("[{\"data\":{}}]") << QString();
    }
    void certFromReply() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(CertServiceProtocol::certFromReply(body.toStdString()), expected);
    }

    void certFromReplyNotJson() {
        // ignoreMessage makes the slot fail unless exactly this debug line is logged when the body
        // is not JSON.
        QTest::ignoreMessage(QtDebugMsg, "===> please check the string <html>busy</html>");
        QCOMPARE(CertServiceProtocol::certFromReply("<html>busy</html>"), QString());
    }

    // The rows show that the text must start with the BEGIN line and end with the END line
    // exactly. A leading blank, a trailing line feed or trailing text fails, a CERTIFICATE REQUEST
    // is rejected, and a chain of two certificates passes.
    void isCertString_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        const QString begin = QStringLiteral("-----BEGIN CERTIFICATE-----");
        const QString end = QStringLiteral("-----END CERTIFICATE-----");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("multi-line") << begin + "\nMIIB\nAB==\n" + end << true;
        QTest::newRow("crlf lines") << begin + "\r\nMIIB\r\n" + end << true;
        QTest::newRow("just the two lines") << begin + end << true;
        QTest::newRow("trailing line feed") << begin + "\nMIIB\n" + end + "\n" << false;
        QTest::newRow("leading blank") << " " + begin + "\nMIIB\n" + end << false;
        QTest::newRow("text after end") << begin + "\nMIIB\n" + end + "x" << false;
        QTest::newRow("request, not certificate")
            << QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n"
                              "-----END CERTIFICATE REQUEST-----")
            << false;
        QTest::newRow("two certificates")
            << begin + "\nA\n" + end + "\n" + begin + "\nB\n" + end << true;
    }
    void isCertString() {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(CertServiceProtocol::isCertString(text), expected);
    }

    // The "mch_id=" prefix and the "&mch_name=" separator are case-sensitive. The number is not
    // padded or length-checked, the name keeps its blanks and may hold "&", and a second
    // separator, an empty part or a leading blank rejects the text.
    void parseMerchantText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("ten digits") << "mch_id=1234567890&mch_name=Shop" << true << "1234567890"
                                    << "Shop";
        QTest::newRow("three digits kept as they are")
            << "mch_id=123&mch_name=Shop" << true << "123"
            << "Shop";
        QTest::newRow("name with blanks and ampersand")
            << "mch_id=12345678&mch_name= A&B shop " << true << "12345678"
            << " A&B shop ";
        QTest::newRow("chinese name") << QStringLiteral("mch_id=12345678&mch_name=深圳小店") << true
                                      << "12345678" << QStringLiteral("深圳小店");
        QTest::newRow("capital prefix") << "MCH_ID=12345678&mch_name=Shop" << false << ""
                                        << "";
        QTest::newRow("capital separator") << "mch_id=12345678&MCH_NAME=Shop" << false << ""
                                           << "";
        QTest::newRow("empty name") << "mch_id=12345678&mch_name=" << false << ""
                                    << "";
        QTest::newRow("empty number") << "mch_id=&mch_name=Shop" << false << ""
                                      << "";
        QTest::newRow("three pieces") << "mch_id=1&mch_name=A&mch_name=B" << false << ""
                                      << "";
        QTest::newRow("no separator") << "mch_id=12345678" << false << ""
                                      << "";
        QTest::newRow("empty") << "" << false << ""
                               << "";
        QTest::newRow("leading blank") << " mch_id=12345678&mch_name=Shop" << false << ""
                                       << "";
    }
    void parseMerchantText() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, number);
        QFETCH(QString, name);
        // Both outputs start as "untouched", so a rejected text is shown to leave them unwritten
        // and an accepted one to set both.
        QString gotNumber = QStringLiteral("untouched");
        QString gotName = QStringLiteral("untouched");
        QCOMPARE(CertServiceProtocol::parseMerchantText(text, &gotNumber, &gotName), accepted);
        QCOMPARE(gotNumber, accepted ? number : QStringLiteral("untouched"));
        QCOMPARE(gotName, accepted ? name : QStringLiteral("untouched"));
    }
};

// Runs the test with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(CertServiceProtocolTest)
#include "CertServiceProtocolTest.moc"
