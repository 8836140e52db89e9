#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

// Talks to the running local certificate service of the test fixture
// (https://localhost:LMCERT_TEST_SERVICE_PORT, trusted through
// LMCERT_TEST_SERVICE_STATE "/ca.pem"). Every call blocks in a local event
// loop until the answer comes or the time-out (10 s) passes; on a failure it
// returns false / an empty value and warns.
//
//   CertServiceClient service;
//   service.reset();                              // faults, reports gone
//   service.setFault("12345678", "stall");        // next POST of 12345678
//   service.setFault("12345678", "stall", 1, 800);
//                                                 // the same, held 800 ms
//   ... run the code under test ...
//   QStringList r = service.reports();            // "type=1&version=..."
//   QString pem = service.issueCertificate(csr);  // as the merchant page
//
// Fault modes (next `count` certificate requests of that merchant number):
// stall, late, http500, notjson, datanotobject, certnumber, otherkey,
// zerobyte, nocert; "none" clears. See tools/certservice/README.md.
class CertServiceClient {
public:
    // What came back from one request.
    struct Reply {
        bool ok = false; // an HTTP answer arrived (any status)
        int status = 0;
        QByteArray body;
        QString error; // transport error text when !ok
    };

    // The fixture service.
    CertServiceClient();
    // Another instance, e.g. one started by the test itself.
    CertServiceClient(const QString& host, int port, const QString& caFile);
    ~CertServiceClient();
    CertServiceClient(const CertServiceClient&) = delete;
    CertServiceClient& operator=(const CertServiceClient&) = delete;

    // Clears fault settings, recorded reports, certificate requests and the
    // last POST body.
    bool reset();
    // The next `count` POSTs to /files/cert/get_mch_cert for mchId fail in
    // the given way. ms > 0: how long "stall" and "late" hold each of them
    // (default 12 s and 7 s).
    bool setFault(const QString& mchId, const QString& mode, int count = 1, int ms = 0);
    // Queries of the usage and error reports received so far, in order.
    QStringList reports();
    // The mch_id of every certificate request received so far, in order.
    QStringList certRequests();
    // The raw body of the last POST to /files/cert/get_mch_cert.
    QByteArray lastPostBody();
    // Issues a certificate for a CSR the way the merchant platform's manual
    // page does (no signature; CN of 8 to 10 digits). PEM text, or empty.
    QString issueCertificate(const QString& csrPem);

    // The CA file that verifies the service.
    QString caFile() const { return m_caFile; }
    // "https://host:port"
    QString baseUrl() const;

    // Plain requests to any path, for tests of the service itself.
    Reply get(const QString& pathAndQuery, int timeoutMs = 10000);
    Reply post(const QString& path, const QByteArray& formBody, int timeoutMs = 10000);
    // Sends raw bytes over TLS and returns what the service answers: up to
    // the end of a complete answer, its close, or the time-out. closeAfterSending: close our side
    // right after the bytes (a client that goes away mid-request).
    QByteArray rawExchange(const QByteArray& bytes, int timeoutMs = 15000,
                           bool closeAfterSending = false);

private:
    Reply send(const QString& method, const QString& pathAndQuery, const QByteArray& body,
               int timeoutMs);

    QString m_host;
    int m_port = 0;
    QString m_caFile;
    QSslConfiguration m_tls;
    QNetworkAccessManager* m_manager = nullptr;
};
