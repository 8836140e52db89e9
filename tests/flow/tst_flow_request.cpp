// The certificate request without any window, against the local certificate
// service over TLS: what a reply or a time-out comes to, and which CSR the
// session uses for which merchant.

#include "CertServiceClient.h"
#include "OpensslCli.h"
#include "TestProcess.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertRequestFlow.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/TlsSetup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

class TestFlowRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestProcess::init(m_home)); }

    void init() {
        QVERIFY(m_service.reset());
        TestProcess::clearSession();
    }

    // What the service answers, and what the flow makes of it.
    void outcome_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("onlineAfter");
        QTest::newRow("certificate") << "none" << int(CertReplyKind::Certificate) << true;
        QTest::newRow("no certificate in the reply")
            << "nocert" << int(CertReplyKind::NoCertificate) << true;
        QTest::newRow("not JSON") << "notjson" << int(CertReplyKind::NoCertificate) << true;
        QTest::newRow("a number for the certificate")
            << "certnumber" << int(CertReplyKind::NoCertificate) << true;
        // A failed transfer ends in the time-out.
        QTest::newRow("HTTP 500") << "http500" << int(CertReplyKind::TimedOut) << false;
        QTest::newRow("stalled") << "stall" << int(CertReplyKind::TimedOut) << false;
    }
    void outcome() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(bool, onlineAfter);
        const QString spNo = "12121212";
        QVERIFY(m_service.setFault(spNo, fault));
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare(spNo.toStdString(), "Flow Shop", csr),
                 ErrorCode::Success);
        QElapsedTimer waited;
        waited.start();
        const CertReply reply = CertRequestFlow::sendAndWait(csr, 700);
        QCOMPARE(int(reply.kind), kind);
        QCOMPARE(CertRequestFlow::online(), onlineAfter);
        if (reply.kind == CertReplyKind::Certificate) {
            // The certificate is for the key in the session.
            QCOMPARE(OpensslCli::certPublicKey(reply.cert.toUtf8()),
                     OpensslCli::csrPublicKey(QByteArray::fromStdString(csr)));
            QVERIFY(!reply.cert.endsWith('\n'));
        } else {
            QVERIFY(reply.cert.isEmpty());
        }
        if (reply.kind == CertReplyKind::TimedOut) {
            QVERIFY(waited.elapsed() >= 690);
        }
        QCOMPARE(m_service.certRequests().count(spNo), 1);
    }

    // The session's CSR is reused for the same merchant only; another
    // merchant, or a merchant whose key could not be restored, never gets it.
    void csrBelongsToItsMerchant() {
        std::string csrA;
        QCOMPARE(CertRequestFlow::prepare("34343434", "Shop A", csrA), ErrorCode::Success);
        std::string again;
        QCOMPARE(CertRequestFlow::prepare("34343434", "Shop A", again), ErrorCode::Success);
        QCOMPARE(again, csrA);

        // B's saved key is damaged: the CSR of A is gone from the session.
        QVERIFY(QDir().mkpath(OptManager::getOptDirPath()));
        QFile damaged(OptManager::optFilePath("56565656", "Shop B"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("damaged");
        damaged.close();
        std::string csrB;
        QCOMPARE(CertRequestFlow::prepare("56565656", "Shop B", csrB), ErrorCode::HistoryDamaged);
        QVERIFY(CertManager::getInstance()->m_csr.empty());

        // The next try makes B a key of its own.
        QCOMPARE(CertRequestFlow::prepare("56565656", "Shop B", csrB), ErrorCode::Success);
        QVERIFY(csrB != csrA);
        bool ok = false;
        const QByteArray subject =
            OpensslCli::run({"req", "-noout", "-subject"}, QByteArray::fromStdString(csrB), &ok);
        QVERIFY(ok);
        QVERIFY2(subject.contains("CN = 56565656"), subject.constData());
        QVERIFY(OpensslCli::csrPublicKey(QByteArray::fromStdString(csrB)) !=
                OpensslCli::csrPublicKey(QByteArray::fromStdString(csrA)));
    }

    // The request names the session's merchant and carries the CSR signed
    // with the session's key, as the service checks it.
    void requestBody() {
        std::string csr;
        QCOMPARE(CertRequestFlow::prepare("78787878", "Body Shop", csr), ErrorCode::Success);
        const CertReply reply = CertRequestFlow::sendAndWait(csr, 5000);
        QCOMPARE(int(reply.kind), int(CertReplyKind::Certificate));
        const QUrlQuery form(QString::fromUtf8(m_service.lastPostBody()));
        QCOMPARE(form.queryItemValue("mch_id"), QString("78787878"));
        QCOMPARE(form.queryItemValue("csr", QUrl::FullyDecoded), QString::fromStdString(csr));
    }

private:
    QTemporaryDir m_home;
    CertServiceClient m_service;
};

QTEST_GUILESS_MAIN(TestFlowRequest)
#include "tst_flow_request.moc"
