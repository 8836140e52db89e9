#include "net/QRequestBase.h"

#include "net/KrNetWorker.h"

#include <QDebug>
#include <QTimer>

QRequestBase::QRequestBase(QWidget* parent) : QDialog(parent) {}

QRequestBase::~QRequestBase() {
    stopRequestTimer();
    // No reply or time-out may reach this object once it is gone.
    if (KrNetWorker* worker = KrNetWorker::existingInstance()) {
        worker->forgetRequester(this);
    }
}

void QRequestBase::response(std::string& body) {
    stopRequestTimer();
    qDebug() << QString::fromStdString(body);
}

void QRequestBase::requestTimeout() {
    qDebug() << "123";
}

void QRequestBase::startRequestTimer(int ms) {
    stopRequestTimer();
    m_requestTimer = new QTimer(this);
    m_requestTimer->setSingleShot(true);
    // Coarse timers may fire up to 5 % early; the time-out is 5000 ms.
    m_requestTimer->setTimerType(Qt::PreciseTimer);
    connect(m_requestTimer, &QTimer::timeout, this, &QRequestBase::onTimeout);
    m_requestTimer->start(ms);
}

void QRequestBase::stopRequestTimer() {
    if (m_requestTimer) {
        m_requestTimer->stop();
        // deleteLater: this may run inside the timer's own timeout signal.
        m_requestTimer->deleteLater();
        m_requestTimer = nullptr;
    }
}

void QRequestBase::onTimeout() {
    stopRequestTimer();
    m_timingOut = true;
    requestTimeout();
    m_timingOut = false;
    Q_EMIT fireTimeOut(this);
}
