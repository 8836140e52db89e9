/*
 * Serves exactly one HTTP/1.1 request over one TLS connection and then closes it. The constructor
 * starts the server-side handshake and a single deadline timer; after encrypted the state moves to
 * Head, then Body once the head parses, then Answering when the handler runs or an error is sent,
 * and Closing while the reply flushes. Every error before the handler is answered through
 * answer(), which also carries out the delays and silent closes that a response asks for. finish()
 * is the single teardown path: it stops the timer, aborts the socket and schedules deletion, and
 * later calls see m_finished and do nothing.
 */
#include "HttpConnection.h"

#include <QSslSocket>
#include <QTimer>

#include <cstdio>

namespace {

// Codes not listed still get a reason phrase so the status line keeps three parts.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// Same code/msg shape as the service's own errors; the messages passed in this file are fixed
// literals without quotes.
HttpResponse errorResponse(int status, const char* message) {
    HttpResponse r;
    r.status = status;
    r.body =
        QByteArray("{\"code\":") + QByteArray::number(status) + ",\"msg\":\"" + message + "\"}";
    return r;
}

// A token rejects empty text, spaces, controls, non-ASCII and HTTP separators: "Content-Length"
// passes, "Bad Header" and "a:b" fail.
bool isToken(const QByteArray& s) {
    if (s.isEmpty()) {
        return false;
    }
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || QByteArray("()<>@,;:\\\"/[]?={}").contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

HttpConnection::HttpConnection(qintptr descriptor, const QSslConfiguration& tls, Handler handler,
                               int requestDeadlineMs, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    m_socket = new QSslSocket(this);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    // Deadlines and delays are never shorter than said (a coarse timer may
    // fire 5 % early).
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    // Deferred so the teardown, which schedules deletion, runs after the constructor has returned
    // to its caller.
    if (!m_socket->setSocketDescriptor(descriptor)) {
        QTimer::singleShot(0, this, &HttpConnection::finish);
        return;
    }
    m_socket->setSslConfiguration(tls);
    // Request bytes that arrived during the handshake were left unread, so they are read here
    // right away.
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        m_state = State::Head;
        onReadyRead();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &HttpConnection::finish);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A failed handshake or a reset: nothing more can be said on this
        // connection. (A clean close by the peer arrives as disconnected.)
        if (m_socket->state() != QAbstractSocket::ConnectedState || m_state == State::Handshake) {
            finish();
        }
    });
    // Started before the handshake, so handshake and request share one deadline.
    m_deadline->start(requestDeadlineMs);
    m_socket->startServerEncryption();
}

void HttpConnection::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_deadline->stop();
    m_socket->abort();
    deleteLater();
}

// Before the head or body state no HTTP can be sent, and in Closing the deadline ends a peer that
// never reads, so both just close.
void HttpConnection::onDeadline() {
    if (m_state == State::Head || m_state == State::Body) {
        // A client too slow to send its request within the deadline.
        answer(errorResponse(408, "request not complete in time"));
    } else {
        finish();
    }
}

void HttpConnection::onReadyRead() {
    if (m_state != State::Head && m_state != State::Body) {
        // Bytes after a request (or before the handshake ends) are dropped.
        if (m_state != State::Handshake) {
            // During the handshake the bytes stay in the socket for the read after encrypted.
            m_socket->readAll();
        }
        return;
    }
    m_buffer.append(m_socket->readAll());
    if (m_state == State::Head) {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // With no head terminator yet, a buffer already past the limit can never become a
            // valid head.
            if (m_buffer.size() > kMaxHeadBytes) {
                answer(errorResponse(431, "request head too large"));
            }
            return;
        }
        // The terminator can arrive in the same read as a long head, so its position is checked
        // too.
        if (end > kMaxHeadBytes) {
            answer(errorResponse(431, "request head too large"));
            return;
        }
        HttpResponse error;
        if (!parseHead(m_buffer.left(end), &error)) {
            answer(error);
            return;
        }
        // The four terminator bytes go with the head; whatever follows is the start of the body.
        m_buffer.remove(0, end + 4);
        m_state = State::Body;
    }
    // Compared with the buffer, which may hold bytes beyond the declared length; parseHead has
    // already refused a declared length over the limit.
    if (m_buffer.size() > kMaxBodyBytes) {
        answer(errorResponse(413, "request body too large"));
        return;
    }
    // Bytes beyond Content-Length are discarded: with length 5 and "abcdefg" buffered, the body is
    // "abcde". A request without a body dispatches as soon as its head is in.
    if (m_buffer.size() >= m_contentLength) {
        m_request.body = m_buffer.left(static_cast<int>(m_contentLength));
        m_buffer.clear();
        dispatch();
    }
}

bool HttpConnection::parseHead(const QByteArray& head, HttpResponse* error) {
    const QList<QByteArray> lines = head.split('\n');
    QList<QByteArray> clean;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // The last line has no CR because the head ends before the terminator; every earlier line
        // must end with CRLF.
        if (!line.endsWith('\r') && i + 1 < lines.size()) {
            *error = errorResponse(400, "lines must end with CRLF");
            return false;
        }
        clean.append(line.endsWith('\r') ? line.left(line.size() - 1) : line);
    }
    // A double space gives an empty part, so "GET  / HTTP/1.1" fails the count of three.
    const QList<QByteArray> parts = clean.first().split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || !parts.at(1).startsWith('/')) {
        *error = errorResponse(400, "malformed request line");
        return false;
    }
    // "HTTP/2.0" gets 505, while a version that does not start with "HTTP/" is a malformed line
    // (400).
    if (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0") {
        *error = errorResponse(parts.at(2).startsWith("HTTP/") ? 505 : 400,
                               "unsupported protocol version");
        return false;
    }
    for (const char c : parts.at(1)) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127) {
            *error = errorResponse(400, "malformed request target");
            return false;
        }
    }
    m_request.method = parts.at(0);
    m_request.target = parts.at(1);
    // Split at the first '?' only; the query keeps any later '?' and its percent-encoding.
    const int q = m_request.target.indexOf('?');
    m_request.path = q < 0 ? m_request.target : m_request.target.left(q);
    m_request.query = q < 0 ? QByteArray() : m_request.target.mid(q + 1);

    for (int i = 1; i < clean.size(); ++i) {
        const QByteArray& line = clean.at(i);
        const int colon = line.indexOf(':');
        // A line starting with ':' or a folded continuation line (leading space) is rejected;
        // names are stored lowercased and values trimmed.
        if (colon <= 0 || !isToken(line.left(colon))) {
            *error = errorResponse(400, "malformed header line");
            return false;
        }
        m_request.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }

    // Only Content-Length framing is supported, so any Transfer-Encoding is refused instead of
    // being read wrongly.
    if (!m_request.header("transfer-encoding").isEmpty()) {
        *error = errorResponse(501, "transfer encodings are not supported");
        return false;
    }
    int lengthHeaders = 0;
    for (const auto& h : m_request.headers) {
        lengthHeaders += h.first == "content-length" ? 1 : 0;
    }
    const QByteArray length = m_request.header("content-length");
    // Two Content-Length headers are refused even when they agree.
    if (lengthHeaders > 1) {
        *error = errorResponse(400, "repeated Content-Length");
        return false;
    }
    if (lengthHeaders == 0) {
        // Methods that carry a body must say its length; any other method without the header gets
        // an empty body.
        if (m_request.method == "POST" || m_request.method == "PUT") {
            *error = errorResponse(411, "Content-Length required");
            return false;
        }
        m_contentLength = 0;
        return true;
    }
    // Digits only, at most 12, so there is no sign or overflow in toLongLong and the limit check
    // below is reliable.
    bool ok = !length.isEmpty() && length.size() <= 12;
    for (const char c : length) {
        ok = ok && c >= '0' && c <= '9';
    }
    if (!ok) {
        *error = errorResponse(400, "malformed Content-Length");
        return false;
    }
    m_contentLength = length.toLongLong();
    if (m_contentLength > kMaxBodyBytes) {
        *error = errorResponse(413, "request body too large");
        return false;
    }
    return true;
}

void HttpConnection::dispatch() {
    // Answering before the handler runs, so further bytes are drained and the deadline cannot cut
    // off a long handler.
    m_state = State::Answering;
    m_deadline->stop();
    answer(m_handler(m_request));
}

void HttpConnection::answer(const HttpResponse& response) {
    // Answered before the whole request was read: the client may still be
    // sending, so the close waits a little (lingers) and drains what comes,
    // lest a reset destroy the answer before the client has read it.
    m_linger = m_state == State::Head || m_state == State::Body;
    m_state = State::Answering;
    m_deadline->stop();
    // One log line per answer; "-" marks a method or path not yet parsed when the answer is an
    // early error.
    std::printf("%s %s -> %d%s\n", m_request.method.isEmpty() ? "-" : m_request.method.constData(),
                m_request.path.isEmpty() ? "-" : m_request.path.constData(), response.status,
                response.noAnswer ? " (no answer)" : "");
    if (response.delayMs > 0) {
        // The copy of response lives in the lambda; the context object drops the timer if the
        // connection is deleted first, and writeResponse checks m_finished for a peer that left
        // meanwhile.
        QTimer::singleShot(response.delayMs, Qt::PreciseTimer, this, [this, response] {
            if (response.noAnswer) {
                finish();
            } else {
                writeResponse(response);
            }
        });
    } else if (response.noAnswer) {
        finish();
    } else {
        writeResponse(response);
    }
}

void HttpConnection::writeResponse(const HttpResponse& response) {
    if (m_finished) {
        return;
    }
    // Each answer has fixed framing: an explicit length, no caching, and Connection: close, so one
    // request per connection.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n";
    out += response.extraHeaders;
    out += "\r\n";
    out += response.body;
    m_socket->write(out);
    closeSoon();
}

void HttpConnection::closeSoon() {
    m_state = State::Closing;
    // Flushes what is written, then closes; a peer that never reads is cut
    // off by the deadline.
    m_deadline->start(kCloseDeadlineMs);
    if (m_linger) {
        // During the linger the state is Closing, so onReadyRead drains late request bytes instead
        // of leaving them to provoke a reset.
        QTimer::singleShot(kLingerMs, this, [this] {
            if (!m_finished) {
                m_socket->disconnectFromHost();
            }
        });
        return;
    }
    m_socket->disconnectFromHost();
    // If nothing was left to flush the socket may already be closed; otherwise the disconnected
    // signal calls finish.
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        finish();
    }
}
