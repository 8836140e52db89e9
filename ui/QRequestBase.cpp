/*
 * Default reply and time-out handling for request windows: the timer slot expires the request
 * timer, and timeoutHandled announces the time-out through fireTimeOut.
 */
#include "ui/QRequestBase.h"

#include <QDebug>

QRequestBase::QRequestBase(QWidget* parent) : QDialog(parent) {}

QRequestBase::~QRequestBase() = default;

void QRequestBase::response(std::string& body) {
    stopRequestTimer();
    qDebug() << QString::fromStdString(body);
}

void QRequestBase::requestTimeout() {
    qDebug() << "123";
}

void QRequestBase::onTimeout() {
    expireRequestTimer();
}

void QRequestBase::timeoutHandled() {
    Q_EMIT fireTimeOut(this);
}
