#pragma once

#include "engine/app/ErrorCode.h"

#include <QString>
#include <functional>
#include <string>

class QObject;
class RequestReceiver;

// What one certificate request came to.
enum class CertReplyKind {
    Certificate,   // the reply carried a certificate string (in cert)
    NoCertificate, // the service answered without a usable certificate
    TimedOut,      // no reply in time (or the transfer failed)
};

struct CertReply {
    CertReplyKind kind = CertReplyKind::NoCertificate;
    QString cert; // trimmed; set for Certificate only
};

// The certificate request of the current application (the session,
// CertManager): the merchant's key and CSR, the signed request to the
// service, and what its reply or time-out means. The wizard's steps and the
// command-line tool run it; neither keeps a copy.
class CertRequestFlow {
public:
    // The CSR for merchant spNo / spName into csr. The session's CSR is
    // reused when the session already holds one for exactly this merchant;
    // otherwise the merchant is stored in the session and its saved key is
    // restored, or a new key is made and saved (CertManager::getCSR). A key
    // that cannot be saved gives the history store's code (30010 to 30014)
    // and no CSR: after a restart it would be gone, while a certificate for
    // its CSR may still come. On success the session's m_csr is the CSR in
    // use and usage report 3 is sent.
    // A merchant without a saved key gets the key made ahead of time
    // (makeKeyAhead), waiting for it if it is still being made; a merchant
    // with a saved key leaves it for the next merchant of the run.
    [[nodiscard]] static ErrorCode prepare(const std::string& spNo, const std::string& spName,
                                           std::string& csr);

    // After CertManager::getCSR: the session's key is in the merchant's
    // history, or is saved now. If it cannot be saved, the session's key and
    // CSR are dropped and the history store's code (30010 to 30014) comes
    // back; prepare() and `lmcert csr` then give out no CSR.
    [[nodiscard]] static ErrorCode keepSessionKey();

    // Starts making a key in the background for the next application of
    // this run that needs a new one (nothing happens when one is ready or
    // being made).
    static void makeKeyAhead();
    // Whether prepare(spNo, spName) would now wait for the key being made
    // in the background: the session holds no CSR for this merchant, the
    // merchant has no saved key and the key is not ready yet.
    [[nodiscard]] static bool keyPending(const std::string& spNo, const std::string& spName);
    // Runs f once the key being made in the background is there (or its
    // making failed; prepare() then makes one itself), unless context is
    // gone by then; at once when no key is being made. For callers with an
    // event loop that must not wait for the key.
    static void whenKeyReady(QObject* context, std::function<void()> f);

    // Whether requests to the service are still on in this run (they go off
    // at the first time-out).
    static bool online();

    // Signs csr with the session's key and POSTs the certificate request for
    // the session's merchant. The reply body reaches receiver->response(),
    // or receiver->requestTimeout() runs when none came in time; the
    // receiver then asks readReply() or timedOut() what it means.
    static void send(const std::string& csr, RequestReceiver* receiver);

    // The certificate a reply body carries, if any.
    [[nodiscard]] static CertReply readReply(const std::string& body);
    // A request timed out: requests stay off for the rest of the run.
    [[nodiscard]] static CertReply timedOut();

    // send() and wait in a local event loop for the outcome: for callers
    // without windows. timeoutMs < 0: the default request time-out.
    [[nodiscard]] static CertReply sendAndWait(const std::string& csr, int timeoutMs = -1);

    // Tests only (the programs never call it): send() posts to url instead
    // of the configured service's certificate URL; an empty url restores
    // the configured one. TLS verification stays as it is.
    static void setCertRequestUrlForTesting(const QString& url);
};
