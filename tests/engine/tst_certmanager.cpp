// The certificate session: key pair, CSR, signature, certificate import and
// the key and certificate files. The openssl command line tool checks the
// bytes independently.

#include "EngineTestUtil.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"

#include <QFileInfo>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineTestUtil;

namespace {

QByteArray publicPem(EVP_PKEY* key) {
    std::string pem;
    if (CertManager::getKeyStringFromPKey(key, pem, true) != ErrorCode::Success) {
        return QByteArray();
    }
    return QByteArray::fromStdString(pem);
}

int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return int(st.st_mode & 07777);
}

} // namespace

class CertManagerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_work;
    CertManager* cm = nullptr;

    QString work(const QString& name) const { return m_work.path() + "/" + name; }

    // Writes the session's private key to a file for the openssl tool.
    QString writeSessionKey() {
        std::string pem;
        if (CertManager::getKeyStringFromPKey(cm->m_pkey.get(), pem, false) != ErrorCode::Success) {
            return QString();
        }
        const QString path = work("session_key.pem");
        writeFile(path, QByteArray::fromStdString(pem));
        return path;
    }

    // A self-signed certificate for the session's key.
    QByteArray sessionCert() {
        const QString key = writeSessionKey();
        const ProcessResult r = openssl({"req", "-new", "-x509", "-key", key, "-subj",
                                         "/CN=1234567890", "-days", "30", "-sha256"});
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    // A self-signed certificate for some other key.
    QByteArray foreignCert() {
        const ProcessResult r =
            openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     work("foreign_key.pem"), "-subj", "/CN=other", "-days", "30"});
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    QByteArray subjectOf(const std::string& csr) {
        const QString path = work("req.pem");
        writeFile(path, QByteArray::fromStdString(csr));
        const ProcessResult r = openssl(
            {"req", "-in", path, "-verify", "-noout", "-subject", "-nameopt", "oneline,-esc_msb"});
        if (r.exitCode != 0 || !(r.out + r.err).contains("verify OK")) {
            return "verify failed: " + r.err;
        }
        return r.out.trimmed();
    }

    QString newCertDir(const QString& name) {
        const QString dir = work(name);
        QDir().mkpath(dir);
        return dir;
    }

    // The session for a merchant, with a key pair (a new one when the
    // session holds none).
    bool useMerchant(const std::string& spNo, const std::string& spName) {
        cm->setProperty(spNo, spName);
        return cm->m_pkey || cm->genRSAKey() == ErrorCode::Success;
    }

    // Every entry of dir, hidden ones included.
    static QStringList entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() {
        useHome(m_home);
        QVERIFY(m_work.isValid());
        ::umask(0);
        Log::getInstance()->init("LmCertUtil.log");
        cm = CertManager::getInstance();
        QCOMPARE(CertManager::getInstance(), cm);
        QVERIFY(cm->m_requestOnline);
        QVERIFY(!cm->m_pkey);
        QVERIFY(cm->m_spNo.empty() && cm->m_spName.empty() && cm->m_csr.empty());
        QVERIFY(cm->m_certDir.isEmpty());
    }

    // ---- without a key pair -------------------------------------------------

    void withoutKey() {
        const int logBefore = readLog().size();
        std::string csr = "unchanged";
        QCOMPARE(cm->genCSR(csr), ErrorCode::NoKey);
        QCOMPARE(csr, std::string("unchanged"));
        QCOMPARE(readLog().size(), logBefore); // nothing logged

        QCOMPARE(cm->sign("data"), std::string());
        QCOMPARE(cm->checkP12Cert(""), ErrorCode::CertEmpty);
        QCOMPARE(cm->checkP12Cert("-----BEGIN CERTIFICATE-----"), ErrorCode::NoKey);
        const QString dir = newCertDir("nokey");
        QCOMPARE(cm->importP12Cert("-----BEGIN CERTIFICATE-----",
                                   (dir + "/apiclient_cert.p12").toStdString()),
                 ErrorCode::NoKey);
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        std::string out;
        QCOMPARE(CertManager::getKeyStringFromPKey(nullptr, out, false), ErrorCode::KeyTextNoKey);
        QCOMPARE(CertManager::getKeyStringFromPKey(nullptr, out, true), ErrorCode::KeyTextNoKey);
    }

    // ---- key pair and CSR -----------------------------------------------------

    void keyPair() {
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        QVERIFY(cm->m_pkey);
        QVERIFY(EVP_PKEY_is_a(cm->m_pkey.get(), "RSA"));
        QCOMPARE(EVP_PKEY_get_bits(cm->m_pkey.get()), 2048);

        std::string priv;
        QCOMPARE(CertManager::getKeyStringFromPKey(cm->m_pkey.get(), priv, false),
                 ErrorCode::Success);
        const QByteArray p = QByteArray::fromStdString(priv);
        QVERIFY(p.startsWith("-----BEGIN PRIVATE KEY-----\n"));
        QVERIFY(p.endsWith("-----END PRIVATE KEY-----\n"));
        QVERIFY(!p.contains("ENCRYPTED"));
        QVERIFY(!p.contains("RSA PRIVATE"));
        QVERIFY(!p.contains("Proc-Type"));

        const QByteArray pub = publicPem(cm->m_pkey.get());
        QVERIFY(pub.startsWith("-----BEGIN PUBLIC KEY-----\n"));

        // The openssl tool reads the key, finds e = 65537, and derives the
        // same public key.
        const QString keyFile = writeSessionKey();
        ProcessResult r = openssl({"pkey", "-in", keyFile, "-pubout"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, pub);
        r = openssl({"pkey", "-in", keyFile, "-noout", "-text"});
        QVERIFY(r.out.contains("publicExponent: 65537 (0x10001)"));

        // A new key replaces the old one.
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        QVERIFY(publicPem(cm->m_pkey.get()) != pub);
    }

    void csrSubject_data() {
        QTest::addColumn<QString>("spNo");
        QTest::addColumn<QString>("spName");
        QTest::addColumn<QString>("subject");
        const QString base =
            "subject=C = CN, ST = GuangDong, L = ShenZhen, O = Lumo Merchant System";
        QTest::newRow("number and name") << "1234567890"
                                         << "Shop" << base + ", OU = Shop, CN = 1234567890";
        QTest::newRow("no name") << "1234567890"
                                 << "" << base + ", CN = 1234567890";
        QTest::newRow("no number") << ""
                                   << "Shop" << base + ", OU = Shop";
        QTest::newRow("neither") << ""
                                 << "" << base;
        QTest::newRow("utf-8 name") << "12345678" << QString::fromUtf8("深圳商户 & Co")
                                    << base + QString::fromUtf8(", OU = 深圳商户 & Co, CN "
                                                                "= 12345678");
        QTest::newRow("64 characters") << "12345678" << QString(64, 'n')
                                       << base + ", OU = " + QString(64, 'n') + ", CN = 12345678";
    }
    void csrSubject() {
        QFETCH(QString, spNo);
        QFETCH(QString, spName);
        QFETCH(QString, subject);
        QVERIFY(useMerchant(spNo.toStdString(), spName.toStdString()));
        QCOMPARE(cm->m_spNo, spNo.toStdString());
        QCOMPARE(cm->m_spName, spName.toStdString());
        std::string csr;
        QCOMPARE(cm->genCSR(csr), ErrorCode::Success);
        QCOMPARE(QString::fromUtf8(subjectOf(csr)), subject);
    }

    void csrLayout() {
        QVERIFY(useMerchant("1234567890", "Shop"));
        std::string csr;
        QCOMPARE(cm->genCSR(csr), ErrorCode::Success);
        const QByteArray text = QByteArray::fromStdString(csr);
        QVERIFY(text.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
        QVERIFY(text.endsWith("-----END CERTIFICATE REQUEST-----\n"));
        for (const QByteArray& line : text.split('\n')) {
            QVERIFY(line.size() <= 64);
        }
        writeFile(work("layout.pem"), text);
        const ProcessResult r = openssl({"req", "-in", work("layout.pem"), "-noout", "-text"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("Version: 1 (0x0)"));
        QVERIFY(r.out.contains("Signature Algorithm: sha256WithRSAEncryption"));
        QVERIFY(r.out.contains("Public-Key: (2048 bit)"));
        QVERIFY(r.out.contains("Exponent: 65537 (0x10001)"));
        QVERIFY(r.out.contains("Attributes:\n            (none)"));
        // The request carries the session's public key.
        const ProcessResult pub = openssl({"req", "-in", work("layout.pem"), "-noout", "-pubkey"});
        QCOMPARE(pub.out, publicPem(cm->m_pkey.get()));
    }

    // ---- signature ------------------------------------------------------------

    void signature() {
        QVERIFY(useMerchant("1234567890", "Shop"));
        std::string csr;
        QCOMPARE(cm->genCSR(csr), ErrorCode::Success);
        const std::string sig = cm->sign(csr);
        QCOMPARE(int(sig.size()), 344);
        QVERIFY(QByteArray::fromStdString(sig).endsWith("=="));
        QCOMPARE(cm->sign(csr), sig); // deterministic

        writeFile(work("signed.txt"), QByteArray::fromStdString(csr));
        writeFile(work("sig.bin"), QByteArray::fromBase64(QByteArray::fromStdString(sig)));
        writeFile(work("pub.pem"), publicPem(cm->m_pkey.get()));
        const ProcessResult r = openssl({"dgst", "-sha256", "-verify", work("pub.pem"),
                                         "-signature", work("sig.bin"), work("signed.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), QByteArray("Verified OK"));

        // Another text gives another signature, which does not verify the CSR.
        QVERIFY(cm->sign(csr + " ") != sig);
        // An empty text is signed too.
        QCOMPARE(int(cm->sign("").size()), 344);
    }

    // ---- getCSR and the history -------------------------------------------------

    void getCsrNewKeySavesHistory() {
        cm->setProperty("12345678", "Shop");
        OptManager::removeOptHistory("12345678", "Shop");
        const QByteArray oldPub = publicPem(cm->m_pkey.get());
        std::string csr;
        QCOMPARE(cm->getCSR(csr), ErrorCode::Success);
        QVERIFY(OptManager::isOptFileExist("12345678", "Shop"));
        const QByteArray pub = publicPem(cm->m_pkey.get());
        QVERIFY(pub != oldPub); // a new key was generated
        QVERIFY(subjectOf(csr).endsWith("OU = Shop, CN = 12345678"));

        // The stored key is the session's key.
        std::string no = "12345678";
        EvpPkeyPtr stored;
        QCOMPARE(OptManager::getOptHistory(no, "Shop", &stored), ErrorCode::Success);
        QCOMPARE(publicPem(stored.get()), pub);
    }

    void getCsrRestoresKeyFromHistory() {
        cm->setProperty("12345678", "Shop");
        const QByteArray pub = publicPem(cm->m_pkey.get());
        const QString path = OptManager::optFilePath("12345678", "Shop");
        // Another key in the session: getCSR must take the stored one back.
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        QVERIFY(publicPem(cm->m_pkey.get()) != pub);
        std::string csr;
        QCOMPARE(cm->getCSR(csr), ErrorCode::Success);
        QCOMPARE(publicPem(cm->m_pkey.get()), pub);
        writeFile(work("restored.pem"), QByteArray::fromStdString(csr));
        QCOMPARE(openssl({"req", "-in", work("restored.pem"), "-noout", "-pubkey"}).out, pub);
        QVERIFY(QFile::exists(path)); // written again
        QCOMPARE(fileMode(path), 0600);
    }

    void getCsrWithDamagedHistory() {
        cm->setProperty("12345678", "Shop");
        const QString path = OptManager::optFilePath("12345678", "Shop");
        const QByteArray original = readFile(path);
        QVERIFY(!original.isEmpty());
        writeFile(path, original + "\n");
        const QByteArray pub = publicPem(cm->m_pkey.get());

        cm->m_csr = "-----BEGIN CERTIFICATE REQUEST-----\nearlier\n";

        const int logBefore = readLog().size();
        std::string csr;
        QCOMPARE(cm->getCSR(csr), ErrorCode::HistoryDamaged);
        QVERIFY(csr.empty());
        QVERIFY(readLog().mid(logBefore).contains("恢复私钥错误，30025"));
        // No key was generated in this call, and the failed attempt leaves
        // neither a key nor a CSR in the session.
        QVERIFY(!cm->m_pkey);
        QVERIFY(cm->m_csr.empty());
        QVERIFY(!QFile::exists(path));
        // The damaged file is kept beside it.
        const QStringList aside = QDir(OptManager::getOptDirPath())
                                      .entryList({QFileInfo(path).fileName() + ".damaged-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(OptManager::getOptDirPath() + "/" + aside.first()), original + "\n");

        // The next attempt starts with a new key.
        QCOMPARE(cm->getCSR(csr), ErrorCode::Success);
        QVERIFY(publicPem(cm->m_pkey.get()) != pub);
        QVERIFY(QFile::exists(path));
    }

    void getCsrWithoutNumberStillSucceeds() {
        cm->setProperty("", "Shop");
        const int logBefore = readLog().size();
        std::string csr;
        QCOMPARE(cm->getCSR(csr), ErrorCode::Success);
        QVERIFY(!csr.empty());
        const QByteArray subject = subjectOf(csr);
        QVERIFY(subject.endsWith("OU = Shop"));
        QVERIFY(!subject.contains("CN = 1"));
        const QByteArray log = readLog().mid(logBefore);
        QVERIFY(log.contains("保存历史操作失败，30010"));
        QVERIFY(log.contains("Enter Function:getCSR"));
        QVERIFY(log.contains("Leave Function:getCSR"));
        QVERIFY(!OptManager::isOptFileExist("", "Shop"));
    }

    // ---- certificate import ------------------------------------------------------

    // ---- the session belongs to one merchant -------------------------------------

    // Merchant A's CSR is taken; then the user turns to merchant B, and B's
    // attempt ends in one of these ways. The merchant step reuses the
    // session's CSR for "the same number and name and a non-empty m_csr":
    // that must never pick up A's CSR for B, and nothing of A's may be
    // signed or packaged under B's number.
    void otherMerchantNeverGetsTheEarlierCsr_data() {
        QTest::addColumn<QString>("spNo");
        QTest::addColumn<QString>("spName");
        QTest::addColumn<bool>("damagedHistory"); // B's getCSR fails
        QTest::newRow("other number") << "87654321"
                                      << "ShopA" << false;
        QTest::newRow("other name") << "12345678"
                                    << "ShopB" << false;
        QTest::newRow("other number, getCSR fails") << "87654321"
                                                    << "ShopA" << true;
        QTest::newRow("other name, getCSR fails") << "12345678"
                                                  << "ShopB" << true;
    }
    void otherMerchantNeverGetsTheEarlierCsr() {
        QFETCH(QString, spNo);
        QFETCH(QString, spName);
        QFETCH(bool, damagedHistory);
        const std::string no = spNo.toStdString();
        const std::string name = spName.toStdString();
        OptManager::removeOptHistory("12345678", "ShopA");
        OptManager::removeOptHistory(no, name);

        // Merchant A, as the merchant step does it.
        cm->setProperty("12345678", "ShopA");
        std::string csrA;
        QCOMPARE(cm->getCSR(csrA), ErrorCode::Success);
        cm->m_csr = csrA;
        const QByteArray pubA = publicPem(cm->m_pkey.get());
        const QByteArray certA = sessionCert();
        QVERIFY(!certA.isEmpty());

        // Merchant B.
        cm->setProperty(no, name);
        QVERIFY(cm->m_csr.empty());
        QVERIFY(!cm->m_pkey);
        if (damagedHistory) {
            QVERIFY(QDir().mkpath(OptManager::getOptDirPath()));
            QVERIFY(writeFile(OptManager::optFilePath(no, name), "damaged\n"));
            std::string csr;
            QCOMPARE(cm->getCSR(csr), ErrorCode::HistoryDamaged);
            QVERIFY(csr.empty());
        }
        // What the merchant step would find when B is entered again.
        const bool reuse = cm->m_spNo == no && cm->m_spName == name && !cm->m_csr.empty();
        QVERIFY(!reuse);
        QVERIFY(cm->m_csr.empty());
        QVERIFY(!cm->m_pkey);
        QCOMPARE(cm->sign(csrA), std::string());
        QCOMPARE(cm->checkP12Cert(certA.toStdString()), ErrorCode::NoKey);

        // B's own attempt: B's subject and a key that is not A's.
        std::string csrB;
        QCOMPARE(cm->getCSR(csrB), ErrorCode::Success);
        QVERIFY(csrB != csrA);
        QVERIFY(
            subjectOf(csrB).endsWith(QByteArray::fromStdString("OU = " + name + ", CN = " + no)));
        QVERIFY(publicPem(cm->m_pkey.get()) != pubA);
        QCOMPARE(cm->checkP12Cert(certA.toStdString()), ErrorCode::CertKeyMismatch);
    }

    // Coming back with the same number and name keeps the CSR and the key:
    // that reuse is legitimate.
    void sameMerchantKeepsCsrAndKey() {
        cm->setProperty("12345678", "ShopA");
        std::string csr;
        QCOMPARE(cm->getCSR(csr), ErrorCode::Success);
        cm->m_csr = csr;
        const QByteArray pub = publicPem(cm->m_pkey.get());
        cm->setProperty("12345678", "ShopA");
        QCOMPARE(cm->m_csr, csr);
        QCOMPARE(publicPem(cm->m_pkey.get()), pub);
    }

    void checkDoesNotWrite() {
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        QVERIFY(!cert.isEmpty());
        const QStringList before = QDir(m_work.path()).entryList(QDir::Files);
        QCOMPARE(cm->checkP12Cert(cert.toStdString()), ErrorCode::Success);
        QCOMPARE(QDir(m_work.path()).entryList(QDir::Files), before);
    }

    void badCertificates_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ErrorCode>("code");
        QTest::newRow("empty") << QByteArray() << ErrorCode::CertEmpty;
        QTest::newRow("garbage") << QByteArray("hello") << ErrorCode::CertUnreadable;
        QTest::newRow("empty certificate")
            << QByteArray("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n")
            << ErrorCode::CertUnreadable;
        QTest::newRow("bad body")
            << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
            << ErrorCode::CertUnreadable;
        QTest::newRow("zero byte first")
            << QByteArray("\0-----BEGIN", 11) << ErrorCode::CertUnreadable;
    }
    void badCertificates() {
        QFETCH(QByteArray, text);
        QFETCH(ErrorCode, code);
        const QString dir = newCertDir("bad");
        const int logBefore = readLog().size();
        QCOMPARE(cm->checkP12Cert(text.toStdString()), code);
        QCOMPARE(cm->importP12Cert(text.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
                 code);
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        if (code == ErrorCode::CertUnreadable) {
            QVERIFY(readLog().mid(logBefore).contains("error. error:"));
        }
    }

    void truncatedAndWrongCertificates() {
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        const QString dir = newCertDir("wrong");
        const std::string p12 = (dir + "/apiclient_cert.p12").toStdString();
        // Cut in the middle of the body.
        QCOMPARE(cm->importP12Cert(cert.left(cert.size() / 2).toStdString(), p12),
                 ErrorCode::CertUnreadable);
        // Cut before the end line.
        QCOMPARE(cm->importP12Cert(cert.left(cert.indexOf("-----END")).toStdString(), p12),
                 ErrorCode::CertUnreadable);
        // A CSR is not a certificate.
        std::string csr;
        QCOMPARE(cm->genCSR(csr), ErrorCode::Success);
        QCOMPARE(cm->importP12Cert(csr, p12), ErrorCode::CertUnreadable);
        // A certificate of another key.
        const QByteArray foreign = foreignCert();
        QVERIFY(!foreign.isEmpty());
        const int logBefore = readLog().size();
        QCOMPARE(cm->checkP12Cert(foreign.toStdString()), ErrorCode::CertKeyMismatch);
        QCOMPARE(cm->importP12Cert(foreign.toStdString(), p12), ErrorCode::CertKeyMismatch);
        QVERIFY(readLog().mid(logBefore).contains("error. "));
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void importWritesThreeFiles() {
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        // The directory's own name holds ".p12" and "_cert.pem": only the
        // file names are rewritten.
        const QString dir = newCertDir("out.p12_cert.pem");
        // Existing files are replaced, and a key file open to others by an
        // owner-only one.
        writeFile(dir + "/apiclient_key.pem", "old");
        QFile::setPermissions(dir + "/apiclient_key.pem", QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner |
                                                              QFileDevice::ReadOther);
        writeFile(dir + "/apiclient_cert.p12", "old");

        const int logBefore = readLog().size();
        QCOMPARE(cm->importP12Cert(cert.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
                 ErrorCode::Success);
        QCOMPARE(entries(dir),
                 QStringList({"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));
        const QByteArray log = readLog().mid(logBefore);
        QVERIFY(log.contains("fielPath:" + (dir + "/apiclient_cert.p12").toUtf8() + "\n"));
        QVERIFY(log.contains("fielPath:" + (dir + "/apiclient_cert.pem").toUtf8() + "\n"));
        QVERIFY(log.contains("fielPath:" + (dir + "/apiclient_key.pem").toUtf8() + "\n"));
        QVERIFY(log.contains("Enter Function:importP12Cert"));

        // Owner-only key material (umask is 0 in this test).
        QCOMPARE(fileMode(dir + "/apiclient_cert.p12"), 0600);
        QCOMPARE(fileMode(dir + "/apiclient_key.pem"), 0600);

        // Certificate PEM: the same certificate.
        const ProcessResult a =
            openssl({"x509", "-in", dir + "/apiclient_cert.pem", "-outform", "DER"});
        writeFile(work("orig_cert.pem"), cert);
        const ProcessResult b = openssl({"x509", "-in", work("orig_cert.pem"), "-outform", "DER"});
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.out, b.out);
        QVERIFY(readFile(dir + "/apiclient_cert.pem").startsWith("-----BEGIN CERTIFICATE-----\n"));

        // Key PEM: unencrypted PKCS#8 of the session's key.
        const QByteArray key = readFile(dir + "/apiclient_key.pem");
        QVERIFY(key.startsWith("-----BEGIN PRIVATE KEY-----\n"));
        QVERIFY(!key.contains("ENCRYPTED"));
        QCOMPARE(openssl({"pkey", "-in", dir + "/apiclient_key.pem", "-pubout"}).out,
                 publicPem(cm->m_pkey.get()));

        // PKCS#12: the historic algorithms, password = merchant number.
        const QString p12 = dir + "/apiclient_cert.p12";
        ProcessResult r = openssl(
            {"pkcs12", "-legacy", "-info", "-nodes", "-in", p12, "-passin", "pass:12345678"});
        QCOMPARE(r.exitCode, 0);
        const QByteArray info = r.out + r.err;
        QVERIFY2(info.contains("MAC: sha1, Iteration 1\n"), info.constData());
        QVERIFY(info.contains("MAC length: 20, salt length: 8"));
        QVERIFY(info.contains("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048"));
        QVERIFY(info.contains("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"));
        QCOMPARE(info.count("friendlyName: Korvo Certificate"), 2);
        QCOMPARE(info.count("localKeyID:"), 2);
        QVERIFY(info.contains("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(info.count("-----BEGIN CERTIFICATE-----"), 1);

        r = openssl(
            {"pkcs12", "-legacy", "-info", "-nokeys", "-in", p12, "-passin", "pass:12345678"});
        QCOMPARE(r.exitCode, 0);
        // A wrong password fails the MAC.
        r = openssl(
            {"pkcs12", "-legacy", "-info", "-nokeys", "-in", p12, "-passin", "pass:87654321"});
        QVERIFY(r.exitCode != 0);
    }

    // ---- replacing existing files ---------------------------------------------------

    // The new files replace the old ones as wholes; nothing is ever written
    // into an existing file. Whatever else refers to it keeps the old bytes,
    // and a file that could not be opened for writing is replaced all the
    // same.
    void importReplacesExistingFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("hard link elsewhere") << "hardlink";
        QTest::newRow("symbolic link to a file elsewhere") << "symlink";
        QTest::newRow("symbolic link to /dev/full") << "devfull";
        QTest::newRow("read-only file") << "readonly";
    }
    void importReplacesExistingFiles() {
        QFETCH(QString, kind);
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        const QString dir = newCertDir("replace-" + kind);
        const QString elsewhere = newCertDir("elsewhere-" + kind);
        const QStringList names = {"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"};
        for (const QString& name : names) {
            const QString target = dir + "/" + name;
            const QString other = elsewhere + "/" + name;
            const QByteArray old = "old " + name.toUtf8();
            if (kind == "hardlink") {
                QVERIFY(writeFile(other, old));
                QCOMPARE(::link(QFile::encodeName(other).constData(),
                                QFile::encodeName(target).constData()),
                         0);
            } else if (kind == "symlink") {
                QVERIFY(writeFile(other, old));
                QVERIFY(QFile::link(other, target));
            } else if (kind == "devfull") {
                QVERIFY(QFile::link("/dev/full", target));
            } else {
                QVERIFY(writeFile(target, old));
                QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner |
                                                          QFileDevice::ReadGroup |
                                                          QFileDevice::ReadOther));
            }
        }
        const int devFullMode = fileMode("/dev/full");

        QCOMPARE(cm->importP12Cert(cert.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
                 ErrorCode::Success);
        QCOMPARE(entries(dir), names); // no temporary file left behind
        for (const QString& name : names) {
            const QString target = dir + "/" + name;
            const QFileInfo info(target);
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(name));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            QCOMPARE(int(st.st_nlink), 1);
            const QByteArray now = readFile(target);
            QVERIFY(!now.isEmpty() && !now.startsWith("old "));
            if (kind == "hardlink" || kind == "symlink") {
                QCOMPARE(readFile(elsewhere + "/" + name), "old " + name.toUtf8());
            }
        }
        // Key material owner-only; the certificate as any new file (the
        // umask is 0 in this test).
        QCOMPARE(fileMode(dir + "/apiclient_cert.p12"), 0600);
        QCOMPARE(fileMode(dir + "/apiclient_key.pem"), 0600);
        QCOMPARE(fileMode(dir + "/apiclient_cert.pem"), 0666);
        QCOMPARE(fileMode("/dev/full"), devFullMode);
        QCOMPARE(openssl({"pkey", "-in", dir + "/apiclient_key.pem", "-pubout"}).out,
                 publicPem(cm->m_pkey.get()));
        QCOMPARE(openssl({"pkcs12", "-legacy", "-nokeys", "-in", dir + "/apiclient_cert.p12",
                          "-passin", "pass:12345678"})
                     .exitCode,
                 0);
    }

    // A directory in the way of one output: its temporary file is written
    // but cannot be renamed over the directory, which is that file's
    // "writing failed" code. The temporary file is removed, the directory
    // stays as it was, and the files before it have been written.
    void importWriteErrors_data() {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<ErrorCode>("code");
        QTest::addColumn<QStringList>("writtenBefore");
        QTest::newRow("p12") << "apiclient_cert.p12" << ErrorCode::P12Write << QStringList();
        QTest::newRow("cert") << "apiclient_cert.pem" << ErrorCode::CertPemWrite
                              << QStringList({"apiclient_cert.p12"});
        QTest::newRow("key") << "apiclient_key.pem" << ErrorCode::KeyPemWrite
                             << QStringList({"apiclient_cert.p12", "apiclient_cert.pem"});
    }
    void importWriteErrors() {
        QFETCH(QString, blocker);
        QFETCH(ErrorCode, code);
        QFETCH(QStringList, writtenBefore);
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        const QString dir = newCertDir("blocked-" + blocker);
        QVERIFY(QDir().mkpath(dir + "/" + blocker + "/sub"));
        const int logBefore = readLog().size();
        QCOMPARE(cm->importP12Cert(cert.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
                 code);
        QVERIFY(readLog().mid(logBefore).contains("error. cannot rename onto " +
                                                  QFile::encodeName(dir + "/" + blocker)));
        QStringList expected = writtenBefore;
        expected << blocker;
        expected.sort();
        QCOMPARE(entries(dir), expected);
        QCOMPARE(entries(dir + "/" + blocker), QStringList({"sub"}));
        for (const QString& name : writtenBefore) {
            QVERIFY(QFileInfo(dir + "/" + name).size() > 0);
        }
    }

    // The file system refuses the bytes (a file size limit here, where a
    // full disk would do the same): "writing failed", and the existing file
    // keeps its content.
    void importWriteRefused() {
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        const QString dir = newCertDir("refused");
        QVERIFY(writeFile(dir + "/apiclient_cert.p12", "old p12"));

        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 1024) {
            QSKIP("the file size limit is already below 1 KiB");
        }
        struct rlimit limit = old;
        limit.rlim_cur = 1024; // the PKCS#12 file is larger
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const ErrorCode rc =
            cm->importP12Cert(cert.toStdString(), (dir + "/apiclient_cert.p12").toStdString());
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(rc, ErrorCode::P12Write);
        QCOMPARE(readFile(dir + "/apiclient_cert.p12"), QByteArray("old p12"));
        QCOMPARE(entries(dir), QStringList({"apiclient_cert.p12"}));
    }

    void importIntoMissingDirectory() {
        const QByteArray cert = sessionCert();
        QCOMPARE(cm->importP12Cert(cert.toStdString(),
                                   work("missing/dir/apiclient_cert.p12").toStdString()),
                 ErrorCode::P12Open);
        QVERIFY(!QFile::exists(work("missing")));
    }

    // No file can be created (here: the process has no descriptor left, which
    // stops the superuser too): the first file's "cannot be opened" code, and
    // the existing file stays as it was.
    void importWithoutFreeDescriptor() {
        QVERIFY(useMerchant("12345678", "Shop"));
        const QByteArray cert = sessionCert();
        const QString dir = newCertDir("no-descriptor");
        QVERIFY(writeFile(dir + "/apiclient_cert.p12", "old p12"));

        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        struct rlimit limit = old;
        limit.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const ErrorCode rc =
            cm->importP12Cert(cert.toStdString(), (dir + "/apiclient_cert.p12").toStdString());
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &old), 0);

        QCOMPARE(rc, ErrorCode::P12Open);
        QCOMPARE(readFile(dir + "/apiclient_cert.p12"), QByteArray("old p12"));
        QCOMPARE(entries(dir), QStringList({"apiclient_cert.p12"}));
    }
};

QTEST_GUILESS_MAIN(CertManagerTest)
#include "tst_certmanager.moc"
