#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP request as the service sees it: the head already split up by the
// HTTP layer, the body as received. No sockets, so the service's request
// handling can run (and be fuzzed) without a network.
struct HttpRequest {
    QByteArray method;
    QByteArray target;                            // path and query as sent
    QByteArray path;                              // target up to "?"
    QByteArray query;                             // target after "?", raw
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const {
        for (const auto& h : headers) {
            if (h.first == lowerName) {
                return h.second;
            }
        }
        return QByteArray();
    }

    // Fills target, path and query from a request target ("/p?q").
    void setTarget(const QByteArray& requestTarget) {
        target = requestTarget;
        const int q = target.indexOf('?');
        path = q < 0 ? target : target.left(q);
        query = q < 0 ? QByteArray() : target.mid(q + 1);
    }
};

// The answer to one request. Every answer closes its connection.
struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // further header fields
    int delayMs = 0;                              // hold the answer this long
    bool noAnswer = false;                        // after the delay, close without answering
};
