#pragma once

#include "CertAuthority.h"
#include "HttpMessage.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <mutex>

// The local certificate service without its transport: issues merchant
// client certificates for signed CSRs, records usage and error reports,
// serves help pages and the merchant platform's manual certificate page, and
// offers control endpoints for tests (fault modes per merchant number,
// recorded reports, reset). handle() turns one parsed request into its
// answer; it touches no socket and may be called from several threads at
// once (the HTTP layer's worker threads). Holding a request (stall, late) is
// left to the caller: the answer says how long (delayMs, noAnswer).
// See README.md for the endpoints.
class CertService {
public:
    // The default time a client has for its TLS handshake and request.
    static constexpr int kRequestDeadlineMs = 10000;

    explicit CertService(const CertAuthority& ca);

    HttpResponse handle(const HttpRequest& request);

    // What connections accepted from now on get for their handshake and
    // request (tests shorten it with /control/request_deadline; reset
    // restores it).
    int requestDeadlineMs() const { return m_requestDeadlineMs.load(); }

private:
    struct Fault {
        QByteArray mode;
        int count = 0;
        int ms = 0; // how long stall and late hold the request; 0: the mode's default
    };

    HttpResponse getMchCert(const HttpRequest& request);
    HttpResponse report(const HttpRequest& request);
    HttpResponse helpPage(const HttpRequest& request);
    HttpResponse merchantPage(const HttpRequest& request);
    HttpResponse controlFault(const HttpRequest& request);
    HttpResponse controlRequestDeadline(const HttpRequest& request);
    HttpResponse controlIssue(const HttpRequest& request);
    HttpResponse controlReports();
    HttpResponse controlCertRequests();
    HttpResponse controlLastPost();
    HttpResponse controlReset();

    // Checks a CSR (and, when signature is given, the signature over it) and
    // issues its certificate. On failure returns false with status and text.
    bool checkAndIssue(const QByteArray& csr, const QByteArray* mchId, const QByteArray* signature,
                       QByteArray* certPem, int* status, QString* message) const;
    // Takes one use of the fault set for a merchant number (an empty mode
    // when there is none).
    Fault takeFault(const QByteArray& mchId);

    const CertAuthority& m_ca;
    std::atomic<int> m_requestDeadlineMs{kRequestDeadlineMs};
    mutable std::mutex m_issueMutex;
    // Guards the state below: requests are handled on several threads.
    std::mutex m_mutex;
    QMap<QByteArray, Fault> m_faults;
    QStringList m_reports;
    QStringList m_certRequests;
    QByteArray m_lastPostBody;
};
