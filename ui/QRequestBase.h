#pragma once

#include "flow/net/RequestReceiver.h"

#include <QDialog>
#include <string>

// Base of every window that can receive the reply of a POST: a dialog that
// is a request receiver, with default reply and time-out handlers.
class QRequestBase : public QDialog, public RequestReceiver {
    Q_OBJECT
public:
    explicit QRequestBase(QWidget* parent = nullptr);
    ~QRequestBase() override;

    // Stops the timer and writes the body to the debug output.
    void response(std::string& body) override;
    // Writes "123" to the debug output.
    void requestTimeout() override;

Q_SIGNALS:
    // Emitted when the request timer has expired, after requestTimeout().
    void fireTimeOut(QRequestBase* base);

public Q_SLOTS:
    // The request timer expired.
    void onTimeout();

protected:
    void timeoutHandled() override;
};
