#pragma once

#include <string>

class QTimer;

// What the network worker hands the outcome of a POST to: the body of its
// reply, or its time-out. Holds the receiver's one request timer. It has no
// widgets: the wizard's windows are receivers through QRequestBase, headless
// callers implement it directly.
class RequestReceiver {
public:
    // How long a POST waits for its reply unless the receiver says otherwise.
    static constexpr int kDefaultRequestTimeoutMs = 5000;

    RequestReceiver();
    // Stops the timer and ends every pending POST of this receiver, so that
    // no reply or time-out reaches it once it is gone.
    virtual ~RequestReceiver();

    RequestReceiver(const RequestReceiver&) = delete;
    RequestReceiver& operator=(const RequestReceiver&) = delete;

    // Called with the body of a successful reply.
    virtual void response(std::string& body) = 0;
    // Called when the reply did not come in time.
    virtual void requestTimeout() = 0;

    // Starts the request timer (single-shot; a running one is replaced).
    void startRequestTimer(int ms);
    void stopRequestTimer();

    // The time a POST of this receiver waits for its reply.
    int requestTimeoutMs() const { return m_requestTimeoutMs; }
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }

    // The time-out that receivers created from now on start with (tests
    // shorten it; the program never changes it).
    static int defaultRequestTimeoutMs();
    static void setDefaultRequestTimeoutMs(int ms);

    // True while requestTimeout() runs. A reply that arrives in that time
    // (requestTimeout may open a modal box) is not delivered: the request
    // has already ended in its time-out.
    bool isTimingOut() const { return m_timingOut; }

    // Ends every pending POST of this receiver and stops its timer: no reply
    // or time-out of them reaches it afterwards. For a receiver that leaves
    // the conversation (a wizard step that is left).
    void cancelRequests();

protected:
    // The request timer, null while no request is timed.
    QTimer* m_requestTimer = nullptr;

    // Runs when the request timer expires: requestTimeout(), then
    // timeoutHandled(), then every pending POST of this receiver ends.
    void expireRequestTimer();
    // Hook after requestTimeout() (QRequestBase emits its signal here).
    virtual void timeoutHandled() {}

private:
    int m_requestTimeoutMs;
    bool m_timingOut = false;
};
