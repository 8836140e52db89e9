#pragma once

#include <QDialog>
#include <string>

class QTimer;

// Base of every window that can receive the reply of a POST: the reply and
// time-out entry points and the per-request timer.
class QRequestBase : public QDialog {
    Q_OBJECT
public:
    explicit QRequestBase(QWidget* parent = nullptr);
    ~QRequestBase() override;

    // Called with the body of a successful reply.
    virtual void response(std::string& body);
    // Called when the reply did not come in time.
    virtual void requestTimeout();

    void startRequestTimer(int ms);
    void stopRequestTimer();

    // True while requestTimeout() runs. A reply that arrives in that time
    // (requestTimeout may open a modal box) is not delivered: the request
    // has already ended in its time-out.
    bool isTimingOut() const { return m_timingOut; }

Q_SIGNALS:
    void fireTimeOut(QRequestBase* base);

public Q_SLOTS:
    void onTimeout();

protected:
    QTimer* m_requestTimer = nullptr;

private:
    bool m_timingOut = false;
};
