#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>

#include <functional>

class QSslSocket;
class QTimer;

// One TLS connection: reads one request with strict limits, hands it to the
// handler and writes its answer, then closes. Slow, silent or broken clients
// are dropped by timers; nothing here blocks.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    static constexpr int kMaxHeadBytes = 16 * 1024;
    static constexpr int kMaxBodyBytes = 1024 * 1024;
    // The default time a client has for its TLS handshake and request.
    static constexpr int kRequestDeadlineMs = 10000;
    static constexpr int kCloseDeadlineMs = 10000;
    static constexpr int kLingerMs = 2000;

    HttpConnection(qintptr descriptor, const QSslConfiguration& tls, Handler handler,
                   int requestDeadlineMs = kRequestDeadlineMs, QObject* parent = nullptr);

private:
    enum class State { Handshake, Head, Body, Answering, Closing };

    void onReadyRead();
    void onDeadline();
    void finish();
    bool parseHead(const QByteArray& head, HttpResponse* error);
    void dispatch();
    void answer(const HttpResponse& response);
    void writeResponse(const HttpResponse& response);
    void closeSoon();

    QSslSocket* m_socket = nullptr;
    QTimer* m_deadline = nullptr;
    Handler m_handler;
    State m_state = State::Handshake;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_contentLength = 0;
    bool m_finished = false;
    bool m_linger = false;
};
