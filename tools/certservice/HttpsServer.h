#pragma once

#include "CertService.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

// The HTTPS side of the local certificate service, on cpp-httplib's
// SSLServer: TLS with the service's own certificate, 127.0.0.1 only, one
// request per connection. It turns each request into an HttpRequest for
// CertService and writes its answer; it keeps the service's limits and
// refusals where the library leaves room (see README.md), holds stalled and
// late answers on the connection's worker thread, and prints one line per
// request ("METHOD PATH -> STATUS").
class HttpsServer {
public:
    // Connections served at once: the size of the worker pool. A stalled
    // request holds its worker, so the pool is large enough for the tests'
    // stalls beside ordinary requests.
    static constexpr int kMaxConnections = 64;
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
    // How long writing an answer may take.
    static constexpr int kWriteTimeoutSec = 10;

    HttpsServer(CertService& service, const CertAuthority& ca);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // False (with the reason) when the TLS set-up failed or the port on
    // 127.0.0.1 cannot be bound.
    bool bind(int port, QString* error);
    // Serves until stop(); false when accepting failed.
    bool run();
    // Ends run() (from any thread): no further connections are accepted,
    // held (stalled, late) requests end at once without an answer.
    void stop();

private:
    class ConnectionQueue;

    void setUp();
    // Gives connections accepted from now on the service's current request
    // deadline. Runs on the accepting thread.
    void applyRequestDeadline();
    void serve(const httplib::Request& req, httplib::Response& res, const QByteArray& body);
    // Waits ms (never less), unless the client goes away or the server
    // stops first: then false.
    bool hold(const httplib::Request& req, int ms) const;

    CertService& m_service;
    const CertAuthority& m_ca;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_appliedDeadlineMs = 0;
    int m_stopFd = -1; // readable once stop() was called
    std::atomic<bool> m_stopping{false};
};
