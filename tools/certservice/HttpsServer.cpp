#include "HttpsServer.h"

#include <httplib.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Set when a request of this worker thread ended without an answer: its line
// is printed already, the library's log call for it is skipped.
thread_local bool t_answerWithheld = false;

// Header fields the library adds to every request (peer and local address).
bool isAddedByLibrary(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

void printLine(const std::string& method, const std::string& path, int status,
               const char* note = "") {
    std::printf("%s %s -> %d%s\n", method.empty() ? "-" : method.c_str(),
                path.empty() ? "-" : path.c_str(), status, note);
}

void setError(httplib::Response& res, int status, const char* message) {
    res.status = status;
    res.set_content("{\"code\":" + std::to_string(status) + ",\"msg\":\"" + message + "\"}",
                    "application/json");
}

const char* messageFor(int status) {
    switch (status) {
    case 400:
        return "malformed request";
    case 404:
        return "no such resource";
    case 408:
        return "request not complete in time";
    case 413:
        return "request body too large";
    case 414:
        return "request target too long";
    case 505:
        return "unsupported protocol version";
    default:
        return "request refused";
    }
}

bool isDigits(const std::string& s) {
    if (s.empty() || s.size() > 12) {
        return false;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Refusals decided from the head alone, before any of the body is read.
// Returns the status (0: none) and the message.
int checkHead(const httplib::Request& req, const char** message) {
    const std::string& target = req.target;
    bool targetOk = !target.empty() && target.front() == '/';
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        targetOk = targetOk && u > 32 && u < 127;
    }
    if (!targetOk) {
        *message = "malformed request target";
        return 400;
    }
    std::size_t headBytes = req.method.size() + target.size() + req.version.size() + 4;
    for (const auto& h : req.headers) {
        if (!isAddedByLibrary(h.first)) {
            headBytes += h.first.size() + h.second.size() + 4;
        }
    }
    const std::size_t lengthFields = req.get_header_value_count("Content-Length");
    if (headBytes > HttpsServer::kMaxHeadBytes) {
        *message = "request head too large";
        return 431;
    }
    if (req.has_header("Transfer-Encoding")) {
        *message = "transfer encodings are not supported";
        return 501;
    }
    if (lengthFields > 1) {
        *message = "repeated Content-Length";
        return 400;
    }
    if (lengthFields == 0) {
        if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
            *message = "Content-Length required";
            return 411;
        }
        return 0;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (!isDigits(length)) {
        *message = "malformed Content-Length";
        return 400;
    }
    if (std::stoull(length) > HttpsServer::kMaxBodyBytes) {
        // Answered at once, without reading the announced body.
        *message = "request body too large";
        return 413;
    }
    // The body is taken as it comes: no content codings, no multipart parts.
    if (req.has_header("Content-Encoding") || req.is_multipart_form_data()) {
        *message = "content encodings and multipart bodies are not supported";
        return 415;
    }
    return 0;
}

} // namespace

// The library's worker pool, sized for the service, which before each new
// connection gives the server the current request deadline.
class HttpsServer::ConnectionQueue : public httplib::TaskQueue {
public:
    explicit ConnectionQueue(HttpsServer& owner) : m_owner(owner), m_pool(kMaxConnections) {}
    void enqueue(std::function<void()> fn) override {
        m_owner.applyRequestDeadline();
        m_pool.enqueue(std::move(fn));
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    HttpsServer& m_owner;
    httplib::ThreadPool m_pool;
};

HttpsServer::HttpsServer(CertService& service, const CertAuthority& ca)
    : m_service(service), m_ca(ca) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpsServer::~HttpsServer() {
    m_server.reset();
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
    }
}

bool HttpsServer::bind(int port, QString* error) {
    const QByteArray certPem = m_ca.tlsCertPem();
    QByteArray keyPem = m_ca.tlsKeyPem();
    m_server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
        BioPtr certBio(BIO_new_mem_buf(certPem.constData(), certPem.size()));
        BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
        X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
        EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                              : nullptr);
        return cert && key && SSL_CTX_use_certificate(&ctx, cert.get()) == 1 &&
               SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1 &&
               SSL_CTX_check_private_key(&ctx) == 1 &&
               SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
    });
    OPENSSL_cleanse(keyPem.data(), static_cast<std::size_t>(keyPem.size()));
    if (m_stopFd < 0 || !m_server->is_valid()) {
        *error = QStringLiteral("cannot set up TLS with %1 and %2")
                     .arg(m_ca.tlsCertPath(), m_ca.tlsKeyPath());
        return false;
    }
    setUp();
    if (!m_server->bind_to_port("127.0.0.1", port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                     .arg(port)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void HttpsServer::setUp() {
    httplib::SSLServer& server = *m_server;
    // The library's default also sets SO_REUSEPORT, with which a second
    // service could bind a port in use; a busy port is an error here.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.new_task_queue = [this] { return new ConnectionQueue(*this); };
    // One request per connection; every answer says "Connection: close".
    server.set_keep_alive_max_count(1);
    server.set_write_timeout(kWriteTimeoutSec, 0);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_default_headers({{"Cache-Control", "no-store"}});
    applyRequestDeadline();

    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        t_answerWithheld = false;
        const char* message = nullptr;
        const int status = checkHead(req, &message);
        if (status == 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        setError(res, status, message);
        return httplib::Server::HandlerResponse::Handled;
    });

    // Every path goes to the service, which answers 404 or 405 itself.
    const auto withoutBody = [this](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, QByteArray());
    };
    const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        QByteArray body;
        bool tooLarge = false;
        const bool complete = reader([&](const char* data, std::size_t n) {
            if (static_cast<std::size_t>(body.size()) + n > kMaxBodyBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, static_cast<int>(n));
            return true;
        });
        if (!complete) {
            // The announced length is checked before; a body that stops
            // short ran into the read time-out (or its client left).
            setError(res, tooLarge ? 413 : 408,
                     tooLarge ? "request body too large" : "request not complete in time");
            return;
        }
        serve(req, res, body);
    };
    server.Get(".*", withoutBody);
    server.Options(".*", withoutBody);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);

    // Answers the library made up itself (a request it could not parse, no
    // handler) get the service's JSON form; a request line with an unknown
    // HTTP version is 505.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (res.status == 400 && req.version.rfind("HTTP/", 0) == 0 &&
                req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
                res.status = 505;
            }
            setError(res, res.status, messageFor(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        if (t_answerWithheld) {
            t_answerWithheld = false;
            return;
        }
        printLine(req.method, pathOf(req.target), res.status);
    });
}

void HttpsServer::applyRequestDeadline() {
    // Runs on the accepting thread before the new connection is queued, so
    // that connection (and every later one) reads the new values. The
    // library has no synchronised setter: workers of earlier connections
    // may read these fields at the same moment, which on this platform
    // yields the old or the new value, both fine for them.
    const int ms = m_service.requestDeadlineMs();
    if (ms == m_appliedDeadlineMs) {
        return;
    }
    m_appliedDeadlineMs = ms;
    // The read time-out bounds the TLS handshake and every wait for more of
    // the request; the keep-alive time-out (whole seconds) the wait for its
    // first byte.
    m_server->set_read_timeout(ms / 1000, (ms % 1000) * 1000);
    m_server->set_keep_alive_timeout((ms + 999) / 1000);
}

bool HttpsServer::run() {
    return m_server->listen_after_bind();
}

void HttpsServer::stop() {
    if (m_stopping.exchange(true)) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof(one));
    if (m_server) {
        m_server->stop();
    }
}

bool HttpsServer::hold(const httplib::Request& req, int ms) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        // Only a hang-up or error of the client's socket counts (POLLRDHUP
        // is reported without asking for POLLIN, so bytes the client sends
        // meanwhile do not wake this loop).
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {m_stopFd, POLLIN, 0}};
        const int timeoutMs = static_cast<int>((left + 999) / 1000);
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0 ||
            (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
}

void HttpsServer::serve(const httplib::Request& req, httplib::Response& res,
                        const QByteArray& body) {
    HttpRequest request;
    request.method = QByteArray::fromStdString(req.method);
    // The raw target: the library's path is percent-decoded already.
    request.setTarget(QByteArray::fromStdString(req.target));
    for (const auto& h : req.headers) {
        if (!isAddedByLibrary(h.first)) {
            request.headers.append(qMakePair(QByteArray::fromStdString(h.first).toLower(),
                                             QByteArray::fromStdString(h.second)));
        }
    }
    request.body = body;

    const HttpResponse answer = m_service.handle(request);
    const bool clientStayed = answer.delayMs <= 0 || hold(req, answer.delayMs);
    if (answer.noAnswer || !clientStayed) {
        // Close without a byte of an answer: the library's own answer then
        // fails to reach the client and is not logged.
        printLine(req.method, pathOf(req.target), answer.status, " (no answer)");
        t_answerWithheld = true;
        if (req.ssl) {
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        }
        return;
    }
    res.status = answer.status;
    for (const auto& h : answer.headers) {
        res.set_header(h.first.toStdString(), h.second.toStdString());
    }
    res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
}
