#include "flow/net/KrNetWorker.h"

#include "engine/cert/CryptoLibContext.h"
#include "flow/net/RequestReceiver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

KrNetWorker* s_instance = nullptr;

// Runs while the application object is being destroyed, before Qt's own
// teardown, so the access manager goes away while the network stack still
// exists.
void destroyWorker() {
    delete s_instance;
    s_instance = nullptr;
}

// Every process with the transport leaves libcrypto's clean-up to its end
// (see initWithoutExitCleanup): the access manager's network thread may
// outlive main(). Runs as the application object is constructed, before
// anything in the process uses libcrypto.
void initCryptoForNetworkThread() {
    CryptoLibContext::initWithoutExitCleanup();
}
Q_COREAPP_STARTUP_FUNCTION(initCryptoForNetworkThread)

} // namespace

KrNetWorker* KrNetWorker::instance() {
    if (!s_instance) {
        s_instance = new KrNetWorker();
        qAddPostRoutine(destroyWorker);
    }
    return s_instance;
}

KrNetWorker* KrNetWorker::existingInstance() {
    return s_instance;
}

KrNetWorker::KrNetWorker(QObject* parent) : QObject(parent) {
    m_manager = new QNetworkAccessManager(this);
    connect(m_manager, &QNetworkAccessManager::finished, this, &KrNetWorker::replyPostFinished);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &KrNetWorker::replySSLErrors);
}

KrNetWorker::~KrNetWorker() = default;

void KrNetWorker::post(QString& url, QByteArray& body, RequestReceiver* requester) {
    // One POST per receiver: whatever it still waits for is superseded.
    forgetRequester(requester);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    m_manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = m_manager->post(request, body);
    m_pendingRequests.insert(reply, requester);
    requester->startRequestTimer(requester->requestTimeoutMs());
}

void KrNetWorker::request(QString& url) {
    m_manager->setProxy(QNetworkProxy::NoProxy);
    m_manager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
}

void KrNetWorker::forgetRequester(RequestReceiver* requester) {
    endRequests(requester, true);
}

void KrNetWorker::onTimeout(RequestReceiver* base) {
    // A timed-out reply is not aborted: if it finishes later, it is
    // released unread.
    endRequests(base, false);
}

void KrNetWorker::endRequests(RequestReceiver* requester, bool abortRunning) {
    QList<QNetworkReply*> replies;
    for (auto it = m_pendingRequests.begin(); it != m_pendingRequests.end();) {
        if (it.value() == requester) {
            replies.append(it.key());
            it = m_pendingRequests.erase(it);
        } else {
            ++it;
        }
    }
    // Released only once the map no longer names them: abort() finishes a
    // reply at once, and replyPostFinished must find no entry for it.
    for (QNetworkReply* reply : replies) {
        if (reply->isFinished()) {
            // A failed reply stays alive while its entry waits for the
            // time-out, so that its address cannot be taken by a later reply.
            reply->deleteLater();
        } else if (abortRunning) {
            // Finishes the reply; replyPostFinished finds no entry for it.
            reply->abort();
        }
    }
}

int KrNetWorker::pendingCount(const RequestReceiver* requester) const {
    int count = 0;
    for (auto it = m_pendingRequests.cbegin(); it != m_pendingRequests.cend(); ++it) {
        if (it.value() == requester) {
            ++count;
        }
    }
    return count;
}

void KrNetWorker::replyPostFinished(QNetworkReply* reply) {
    auto it = m_pendingRequests.find(reply);
    if (it == m_pendingRequests.end()) {
        // A report, or a POST whose requester has already timed out.
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The requester learns of the failure through its time-out; the
        // reply is released when the entry goes.
        qDebug() << "request failed:" << reply->errorString();
        return;
    }
    RequestReceiver* requester = it.value();
    m_pendingRequests.remove(reply);
    if (requester->isTimingOut()) {
        // The requester's time-out handler is running (the reply came in
        // while it showed a box): the request has ended, so the reply is
        // dropped like any reply after a time-out.
        reply->deleteLater();
        return;
    }

    QByteArray data = reply->readAll();
    const int zero = data.indexOf('\0');
    if (zero >= 0) {
        data.truncate(zero);
    }
    const QString text = QString::fromUtf8(data);
    qDebug().noquote() << text;
    std::string body = text.toUtf8().toStdString();

    requester->stopRequestTimer();
    requester->response(body);
    reply->deleteLater();
}

void KrNetWorker::replySSLErrors(QNetworkReply* reply, QList<QSslError> errors) {
    // The errors are not ignored: the handshake fails and the reply finishes
    // with an error, which replyPostFinished handles.
    qDebug() << "TLS errors:" << errors;
    qDebug() << reply->peek(reply->bytesAvailable());
}
