#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QRequestBase;

// The one network worker: timed POSTs whose replies go to a requester, and
// fire-and-forget GETs for reports.
class KrNetWorker : public QObject {
    Q_OBJECT
public:
    static KrNetWorker* instance();
    // The worker if it has been created (and not yet destroyed), else null.
    static KrNetWorker* existingInstance();
    ~KrNetWorker() override;

    // POST a form body; the reply goes to requester->response(), or
    // requester->requestTimeout() runs after 5000 ms.
    void post(QString& url, QByteArray& body, QRequestBase* requester);
    // GET whose reply is discarded.
    void request(QString& url);

    // Forget every pending POST of a requester (for a requester that is
    // about to be destroyed).
    void forgetRequester(QRequestBase* requester);

private Q_SLOTS:
    void replyPostFinished(QNetworkReply* reply);
    void replySSLErrors(QNetworkReply* reply, QList<QSslError> errors);
    void onTimeout(QRequestBase* base);

private:
    explicit KrNetWorker(QObject* parent = nullptr);
    void releaseIfFinished(QNetworkReply* reply);

    QNetworkAccessManager* m_manager = nullptr;
    QMap<QNetworkReply*, QRequestBase*> m_pendingRequests;
};
