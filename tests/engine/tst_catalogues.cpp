// The text catalogue and the error catalogue.

#include "EngineTestUtil.h"
#include "engine/app/ErrorUtil.h"
#include "engine/app/TransUtil.h"

#include <QSet>

using namespace EngineTestUtil;

// Checks the text catalogue by its integer keys and the error catalogue by its codes, including
// what comes back when a key or code has no entry.
class CatalogueTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase() { useHome(m_home); }

    void texts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        // Keys 18 and 22, and 19 and 23, share texts. The command line shows the same wording
        // after "--mch-id:" and "--mch-name:", as does key 24's.
        QTest::newRow("1") << 1 << "Lumo Pay Merchant Platform Certificate Tool V1.4";
        QTest::newRow("2") << 2 << "Back";
        QTest::newRow("3") << 3 << "Next";
        QTest::newRow("4") << 4 << "Copy";
        QTest::newRow("5") << 5 << "Copied successfully";
        QTest::newRow("6") << 6 << "Paste";
        QTest::newRow("7") << 7 << "No";
        QTest::newRow("8") << 8 << "Yes";
        QTest::newRow("9") << 9 << "Exit the program?";
        QTest::newRow("10") << 10 << "Note";
        QTest::newRow("11") << 11 << "Close";
        QTest::newRow("12") << 12 << "Certificate directory";
        QTest::newRow("13") << 13 << "Thank you for using the certificate tool";
        QTest::newRow("14") << 14 << "Request Certificate";
        QTest::newRow("15") << 15
                            << "Enter the merchant info and click \"Next\" to get the certificate";
        QTest::newRow("16") << 16 << "Merchant ID";
        QTest::newRow("17") << 17 << "Enter the merchant ID shown in the registration email";
        QTest::newRow("18") << 18 << "Cannot be empty";
        QTest::newRow("19") << 19 << "Invalid format";
        QTest::newRow("20") << 20 << "Merchant Name";
        QTest::newRow("21") << 21
                            << "Merchant name must be the same as that on the business license";
        QTest::newRow("22") << 22 << "Cannot be empty";
        QTest::newRow("23") << 23 << "Invalid format";
        QTest::newRow("24") << 24 << "Merchant name is too long. Enter a short name.";
        QTest::newRow("25") << 25
                            << "Click the \"Copy\" button on the right to copy the certificate "
                               "request string to the \"Merchant Platform\"";
        QTest::newRow("26") << 26
                            << "Paste the certificate string to the text box and click \"Next\"";
        QTest::newRow("27") << 27 << "Certificate string cannot be empty";
        QTest::newRow("28") << 28 << "Invalid certificate string format";
        QTest::newRow("29") << 29 << "Certificate request is successful!";
        QTest::newRow("30") << 30 << "Open the directory";
        QTest::newRow("31") << 31 << "The certificate file has been generated locally on you PC.";
        QTest::newRow("32") << 32 << "View folder.";
        QTest::newRow("33") << 33 << "Certificate Path";
        QTest::newRow("34") << 34 << "View Help";
        QTest::newRow("35") << 35 << "Enter merchant info";
        QTest::newRow("36") << 36 << "Copy request string";
        QTest::newRow("37") << 37 << "Paste certificate string";
        QTest::newRow("38") << 38 << "Generate certificate";
        QTest::newRow("39") << 39 << "Acquiring...Please wait";
        QTest::newRow("40") << 40
                            << "After pasting it to the \"Merchant Platform\", click \"Next\"";
        QTest::newRow("41") << 41
                            << "After pasting, click \"Next\" to get the certificate file and "
                               "private key file.";
        QTest::newRow("42") << 42
                            << "Confirm that the request string has been pasted to the \"Merchant "
                               "Platform\". After closing the page, perform the process again.";
        QTest::newRow("43") << 43
                            << "Confirm that the certificate string has been pasted to the "
                               "\"Certificate Tool\". After closing the page, perform the "
                               "process again.";
        // Keys 0, 44 and -1 have no entry and give an empty string rather than failing.
        QTest::newRow("0 has none") << 0 << "";
        QTest::newRow("44 has none") << 44 << "";
        QTest::newRow("-1 has none") << -1 << "";
    }
    void texts() {
        QFETCH(int, key);
        QFETCH(QString, text);
        // static_cast lets out-of-range integers such as -1 and 44 reach the lookup.
        QCOMPARE(TransUtil_getText(static_cast<TextKey>(key)), text);
    }

    void textMapHas43Entries() {
        const QMap<int, QString> map = TransUtil_getTextMap();
        // Size 43 with first key 1 and last key 43 leaves room for no gap: the keys are exactly 1
        // to 43.
        QCOMPARE(map.size(), 43);
        QCOMPARE(map.firstKey(), 1);
        QCOMPARE(map.lastKey(), 43);
    }

    void errorMessages_data() {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("message");
        // Each row groups the codes that share one message and is named after its first code.
        auto row = [](const QList<int>& codes, const char* msg) {
            QTest::newRow(QByteArray::number(codes.first()).constData()) << codes << QString(msg);
        };
        // range is inclusive at both ends: range(10004, 10006) gives 10004, 10005 and 10006.
        auto range = [](int a, int b) {
            QList<int> l;
            for (int c = a; c <= b; ++c) {
                l << c;
            }
            return l;
        };
        row({10001, 10002}, "Failed to generate key pair");
        row({10003}, "The key does not exist");
        row(range(10004, 10006), "Failed to generate CSR");
        row({10007}, "Invalid directory to save certificate,modify the path");
        row({10008}, "Invalid directory, no permission to read or write");
        row({10009}, "Wrong certificate format");
        row({10010}, "please click this copy button");
        row(range(10011, 10013), "Read key pair from file failed");
        row({10026}, "Certificate does not match local keys");
        row({10027, 10028}, "Root certificate does not exist or is in the wrong format");
        row({10029, 10030}, "Certificate does not match root certificate");
        // Codes far apart, such as 10100 and 10150, can share a message.
        row({10100, 10110, 10150}, "Certificate or path is empty");
        row({10102}, "Failed to generate P12 format certificate");
        row({10103, 10104}, "Failed to save the P12 certificate,back to modify certificate path");
        row({10105, 10106, 10113, 10114},
            "Failed to save the PEM certificate,back to modify certificate path");
        row({10107, 10108, 10115, 10116},
            "Failed to save the PEM key,back to modify certificate path");
        row({10111, 10112}, "Failed to save the Cer key,back to modify certificate path");
        row({10151}, "Go to the Merchant Platform to copy the certificate string again.");
        row({20001}, "Failed to read file");
        row({20002}, "Failed to read X509 certificate");
        row({20005, 20006}, "Failed to read key file");
        row({20011, 20012}, "Failed to read key from X509 certificate");
        row({20052}, "Failed to read P12 certificate");
        row({20061, 20062}, "Failed to read key from P12 certificate, or psw is wrong");
        row({20063}, "Error,please copy the correct certificate to the clipboard.");
        row({20100, 20311}, "Private key does not exist");
        row({20101}, "Failed to sign");
        row({20102, 20315}, "Failed to Base64 encode");
        row({20210}, "Public key does not exist");
        row({20211, 20313}, "Failed to Base64 decode");
        row({20301}, "Failed to RSA encrypt");
        row({20310, 30020, 30021, 30022}, "Key does not exist");
        row({20330}, "Certificate does not exist");
        row({20331, 20332}, "Failed to get certificate info");
        row(range(30010, 30013), "Failed to save operate record");
        row({30023, 30029}, "Recovery failed, please try again");
        row({30024, 30025, 30026, 30027, 30028, 30030}, "Key files are damaged");
        row({50001}, "Failed to zip certificate files,back to modify certificate path");
        row({50002}, "Network request timeout, copy the cert to the clipboard to move on");
    }
    void errorMessages() {
        QFETCH(QList<int>, codes);
        QFETCH(QString, message);
        // For each code, errorMsgByErrorCode and the map it is compared with must give the same
        // text.
        for (int code : codes) {
            QCOMPARE(ErrorUtil::errorMsgByErrorCode(code), message);
            QCOMPARE(ErrorUtil::getErrorMap().value(code), message);
        }
    }

    void errorMapHas75CodesAnd39Messages() {
        const QMap<int, QString> map = ErrorUtil::getErrorMap();
        // The rows in errorMessages_data list 75 codes under 39 messages. Together with these
        // counts, they cover every code in the map, and no two rows share a message.
        QCOMPARE(map.size(), 75);
        QCOMPARE(QSet<QString>(map.begin(), map.end()).size(), 39);
    }

    void codesWithoutEntry_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // A code without an entry falls back to its own decimal text, negatives included.
        QTest::newRow("0") << 0 << "0";
        QTest::newRow("negative") << -10001 << "-10001";
        // 30014 sits just past range(30010, 30013), and 10101 falls between 10100 and 10102, which
        // both have entries.
        QTest::newRow("30014") << 30014 << "30014";
        QTest::newRow("30001") << 30001 << "30001";
        QTest::newRow("10101") << 10101 << "10101";
    }
    void codesWithoutEntry() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ErrorUtil::errorMsgByErrorCode(code), text);
    }
};

// The catalogue tests need no display, so main runs under a QCoreApplication.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogues.moc"
