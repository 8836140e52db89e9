/*
 * Each POST gets its own single-shot timer here: KrNetWorker::post starts it, a reply stops it,
 * and on expiry requestTimeout() runs, then timeoutHandled(), and then the worker ends the
 * receiver's pending POSTs.
 */
#include "flow/net/RequestReceiver.h"

#include "flow/net/KrNetWorker.h"

#include <QTimer>

namespace {
int s_defaultRequestTimeoutMs = RequestReceiver::kDefaultRequestTimeoutMs;
} // namespace

// The default is read at construction, so setDefaultRequestTimeoutMs changes only receivers
// created afterwards.
RequestReceiver::RequestReceiver() : m_requestTimeoutMs(s_defaultRequestTimeoutMs) {}

int RequestReceiver::defaultRequestTimeoutMs() {
    return s_defaultRequestTimeoutMs;
}

void RequestReceiver::setDefaultRequestTimeoutMs(int ms) {
    s_defaultRequestTimeoutMs = ms;
}

RequestReceiver::~RequestReceiver() {
    delete m_requestTimer;
    m_requestTimer = nullptr;
    // existingInstance avoids creating a worker during teardown; forgetting the receiver means no
    // later reply reaches a destroyed object.
    if (KrNetWorker* worker = KrNetWorker::existingInstance()) {
        worker->forgetRequester(this);
    }
}

void RequestReceiver::startRequestTimer(int ms) {
    // Stopping first makes a restart replace the old timer rather than leave two running.
    stopRequestTimer();
    m_requestTimer = new QTimer();
    m_requestTimer->setSingleShot(true);
    // Coarse timers may fire up to 5 % early.
    m_requestTimer->setTimerType(Qt::PreciseTimer);
    // The timer is the context: the connection goes with it.
    QObject::connect(m_requestTimer, &QTimer::timeout, m_requestTimer,
                     [this] { expireRequestTimer(); });
    m_requestTimer->start(ms);
}

void RequestReceiver::stopRequestTimer() {
    if (m_requestTimer) {
        m_requestTimer->stop();
        delete m_requestTimer;
        m_requestTimer = nullptr;
    }
}

void RequestReceiver::cancelRequests() {
    stopRequestTimer();
    if (KrNetWorker* worker = KrNetWorker::existingInstance()) {
        worker->forgetRequester(this);
    }
}

void RequestReceiver::expireRequestTimer() {
    // This runs inside the timer's own signal: it may not be deleted here.
    if (m_requestTimer) {
        m_requestTimer->stop();
        m_requestTimer->deleteLater();
        m_requestTimer = nullptr;
    }
    // While the flag is set, replyPostFinished drops a reply that arrives during the handler
    // instead of delivering it.
    m_timingOut = true;
    requestTimeout();
    m_timingOut = false;
    timeoutHandled();
    if (KrNetWorker* worker = KrNetWorker::existingInstance()) {
        worker->onTimeout(this);
    }
}
