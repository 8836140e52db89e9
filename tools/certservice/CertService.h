#pragma once

#include "CertAuthority.h"
#include "HttpConnection.h"
#include "HttpMessage.h"

#include <QByteArray>
#include <QMap>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>

// The local certificate service: issues merchant client certificates for
// signed CSRs, records usage and error reports, serves help pages and the
// merchant platform's manual certificate page, and offers control endpoints
// for tests (fault modes per merchant number, recorded reports, reset).
// See README.md for the endpoints.
class CertService : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 64;

    explicit CertService(const CertAuthority& ca, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Fault {
        QByteArray mode;
        int count = 0;
        int ms = 0; // how long stall and late hold the request; 0: the mode's default
    };

    HttpResponse handle(const HttpRequest& request);
    HttpResponse getMchCert(const HttpRequest& request);
    HttpResponse report(const HttpRequest& request);
    HttpResponse helpPage(const HttpRequest& request);
    HttpResponse merchantPage(const HttpRequest& request);
    HttpResponse controlFault(const HttpRequest& request);
    HttpResponse controlRequestDeadline(const HttpRequest& request);
    HttpResponse controlIssue(const HttpRequest& request);
    HttpResponse controlReports() const;
    HttpResponse controlCertRequests() const;
    HttpResponse controlLastPost() const;
    HttpResponse controlReset();

    // Checks a CSR (and, when signature is given, the signature over it) and
    // issues its certificate. On failure returns false with status and text.
    bool checkAndIssue(const QByteArray& csr, const QByteArray* mchId, const QByteArray* signature,
                       QByteArray* certPem, int* status, QString* message) const;
    // Takes one use of the fault set for a merchant number (an empty mode
    // when there is none).
    Fault takeFault(const QByteArray& mchId);

    const CertAuthority& m_ca;
    QSslConfiguration m_tls;
    int m_connections = 0;
    // What connections accepted from now on get for their handshake and
    // request (tests shorten it; reset restores it).
    int m_requestDeadlineMs = HttpConnection::kRequestDeadlineMs;
    QMap<QByteArray, Fault> m_faults;
    QStringList m_reports;
    QStringList m_certRequests;
    QByteArray m_lastPostBody;
};
