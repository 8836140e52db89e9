#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class RequestReceiver;

// The one network worker: timed POSTs whose replies go to a receiver, and
// fire-and-forget GETs for reports.
class KrNetWorker : public QObject {
    Q_OBJECT
public:
    static KrNetWorker* instance();
    // The worker if it has been created (and not yet destroyed), else null.
    static KrNetWorker* existingInstance();
    ~KrNetWorker() override;

    // POST a form body; the reply goes to requester->response(), or
    // requester->requestTimeout() runs after requester->requestTimeoutMs().
    // A receiver has one POST pending at a time: an earlier one that is
    // still pending ends here, unanswered.
    void post(QString& url, QByteArray& body, RequestReceiver* requester);
    // GET whose reply is discarded.
    void request(QString& url);

    // Ends every pending POST of a receiver: its replies are aborted or
    // released unread, and nothing more reaches the receiver.
    void forgetRequester(RequestReceiver* requester);
    // The receiver's request timer expired (its requestTimeout() has run):
    // every POST it has pending ends.
    void onTimeout(RequestReceiver* base);

    // The number of POSTs pending for a receiver (for tests).
    int pendingCount(const RequestReceiver* requester) const;

private Q_SLOTS:
    void replyPostFinished(QNetworkReply* reply);
    void replySSLErrors(QNetworkReply* reply, QList<QSslError> errors);

private:
    explicit KrNetWorker(QObject* parent = nullptr);
    void endRequests(RequestReceiver* requester, bool abortRunning);

    QNetworkAccessManager* m_manager = nullptr;
    QMap<QNetworkReply*, RequestReceiver*> m_pendingRequests;
};
