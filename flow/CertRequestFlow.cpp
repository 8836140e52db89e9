#include "flow/CertRequestFlow.h"

#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/SpareKeyPool.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/RequestReceiver.h"
#include "flow/net/ServiceReport.h"
#include "flow/net/TlsSetup.h"

#include <QDebug>
#include <QEventLoop>

#include <memory>

namespace {

// Set by tests only; empty: the configured service.
QString& certRequestUrlOverride() {
    static QString url;
    return url;
}

// Receives one request's outcome for sendAndWait.
class WaitingReceiver : public RequestReceiver {
public:
    void response(std::string& body) override {
        stopRequestTimer();
        finish(CertRequestFlow::readReply(body));
    }
    void requestTimeout() override {
        // Nobody is left to read a late answer: end the transfer now rather
        // than leave a connection open until the process exits.
        cancelRequests();
        finish(CertRequestFlow::timedOut());
    }

    CertReply wait() {
        if (!m_done) {
            m_loop.exec();
        }
        return m_reply;
    }

private:
    void finish(const CertReply& reply) {
        m_reply = reply;
        m_done = true;
        m_loop.quit();
    }

    QEventLoop m_loop;
    CertReply m_reply;
    bool m_done = false;
};

} // namespace

ErrorCode CertRequestFlow::prepare(const std::string& spNo, const std::string& spName,
                                   std::string& csr) {
    CertManager* session = CertManager::getInstance();
    const bool reuse =
        session->m_spNo == spNo && session->m_spName == spName && !session->m_csr.empty();
    if (reuse) {
        csr = session->m_csr;
    } else {
        session->setProperty(spNo, spName);
        SpareKeyPool* pool = SpareKeyPool::instance();
        EvpPkeyPtr spare;
        if (!OptManager::isOptFileExist(spNo, spName)) {
            spare = pool->takeWaiting();
        }
        const ErrorCode code = session->getCSR(csr, &spare);
        if (spare) {
            // The saved key won: the spare waits for the next merchant.
            pool->putBack(std::move(spare));
        }
        if (code != ErrorCode::Success) {
            return code;
        }
        const ErrorCode saved = keepSessionKey();
        if (saved != ErrorCode::Success) {
            csr.clear();
            return saved;
        }
    }
    session->m_csr = csr;
    ServiceReport::send(ReportType::CsrReady);
    return ErrorCode::Success;
}

ErrorCode CertRequestFlow::keepSessionKey() {
    // getCSR carries on when the key cannot be saved. A CSR that goes out
    // may be answered with a certificate at any later time (the manual path,
    // a reply that comes too late), and only the saved key fits it after a
    // restart: no CSR for a key that is not saved.
    CertManager* session = CertManager::getInstance();
    if (OptManager::isOptFileExist(session->m_spNo, session->m_spName)) {
        return ErrorCode::Success;
    }
    const ErrorCode saved =
        OptManager::saveOptHistory(session->m_spNo, session->m_spName, session->m_pkey.get());
    if (saved != ErrorCode::Success) {
        session->m_csr.clear();
        session->m_pkey.reset();
    }
    return saved;
}

void CertRequestFlow::makeKeyAhead() {
    SpareKeyPool::instance()->fill();
}

bool CertRequestFlow::keyPending(const std::string& spNo, const std::string& spName) {
    const CertManager* session = CertManager::getInstance();
    if (session->m_spNo == spNo && session->m_spName == spName && !session->m_csr.empty()) {
        return false;
    }
    return SpareKeyPool::instance()->making() && !OptManager::isOptFileExist(spNo, spName);
}

void CertRequestFlow::whenKeyReady(QObject* context, std::function<void()> f) {
    SpareKeyPool* pool = SpareKeyPool::instance();
    if (!pool->making()) {
        f();
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(pool, &SpareKeyPool::finished, context, [once, f] {
        QObject::disconnect(*once);
        f();
    });
}

bool CertRequestFlow::online() {
    return CertManager::getInstance()->m_requestOnline;
}

void CertRequestFlow::send(const std::string& csr, RequestReceiver* receiver) {
    QByteArray body =
        CertServiceProtocol::signedCertRequestBody(CertManager::getInstance()->m_spNo, csr);
    qDebug() << body;
    // Trust is normally set up long before; a request never goes out
    // without it.
    TlsSetup::waitUntilReady();
    QString url = certRequestUrlOverride().isEmpty() ? CertServiceProtocol::certRequestUrl()
                                                     : certRequestUrlOverride();
    KrNetWorker::instance()->post(url, body, receiver);
}

CertReply CertRequestFlow::readReply(const std::string& body) {
    CertReply reply;
    reply.cert = CertServiceProtocol::certFromReply(body);
    if (CertServiceProtocol::isCertString(reply.cert)) {
        reply.kind = CertReplyKind::Certificate;
    } else {
        reply.kind = CertReplyKind::NoCertificate;
        reply.cert.clear();
    }
    return reply;
}

CertReply CertRequestFlow::timedOut() {
    CertManager::getInstance()->m_requestOnline = false;
    CertReply reply;
    reply.kind = CertReplyKind::TimedOut;
    return reply;
}

CertReply CertRequestFlow::sendAndWait(const std::string& csr, int timeoutMs) {
    WaitingReceiver receiver;
    if (timeoutMs >= 0) {
        receiver.setRequestTimeoutMs(timeoutMs);
    }
    send(csr, &receiver);
    return receiver.wait();
}

void CertRequestFlow::setCertRequestUrlForTesting(const QString& url) {
    certRequestUrlOverride() = url;
}
