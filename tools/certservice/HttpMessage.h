#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// One parsed HTTP request (the head split up, the body as received).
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
};

// The answer to one request. Every answer closes the connection.
struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QByteArray extraHeaders; // complete "Name: value\r\n" lines
    int delayMs = 0;         // hold the answer this long
    bool noAnswer = false;   // after the delay, close without answering
};
