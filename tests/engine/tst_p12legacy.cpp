// Without the legacy provider the historic PKCS#12 layout cannot be made:
// the import fails with 10102, says why in the log, and writes nothing.

#include "EngineTestUtil.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"

using namespace EngineTestUtil;

class P12LegacyMissingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_emptyModules;

private slots:
    void initTestCase() {
        useHome(m_home);
        // Before the engine's library context is made: no provider modules.
        qputenv("OPENSSL_MODULES", QFile::encodeName(m_emptyModules.path()));
        Log::getInstance()->init("LmCertUtil.log");
    }

    void importFailsWith10102() {
        CertManager* cm = CertManager::getInstance();
        cm->setProperty("12345678", "Shop");
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        std::string pem;
        QCOMPARE(CertManager::getKeyStringFromPKey(cm->m_pkey.get(), pem, false),
                 ErrorCode::Success);
        writeFile(m_home.path() + "/key.pem", QByteArray::fromStdString(pem));
        // The openssl tool must still find its own modules.
        qunsetenv("OPENSSL_MODULES");
        const ProcessResult cert =
            openssl({"req", "-new", "-x509", "-key", m_home.path() + "/key.pem", "-subj",
                     "/CN=12345678", "-days", "1"});
        qputenv("OPENSSL_MODULES", QFile::encodeName(m_emptyModules.path()));
        QCOMPARE(cert.exitCode, 0);

        const QString dir = m_home.path() + "/out";
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(cm->checkP12Cert(cert.out.toStdString()), ErrorCode::P12Build);
        QCOMPARE(
            cm->importP12Cert(cert.out.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
            ErrorCode::P12Build);
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(readLog().contains("error. cannot load the legacy provider"));

        // Everything else still works in the default context.
        QCOMPARE(int(cm->sign("text").size()), 344);
    }
};

QTEST_GUILESS_MAIN(P12LegacyMissingTest)
#include "tst_p12legacy.moc"
