#pragma once

#include "engine/cert/OpenSslPtr.h"

#include <QObject>

#include <atomic>
#include <mutex>
#include <thread>

// One RSA key made ahead of time on a worker thread, so that the merchant
// information step's Next need not wait for key generation. The spare goes
// to the next application of this run that needs a new key; a merchant with
// a saved key keeps that key, and the spare waits for the next merchant.
//
// The pool lives on the thread that created it (the GUI thread); the worker
// touches nothing but the key it makes. The key is owned and freed by
// EvpPkeyPtr on every path and never logged.
class SpareKeyPool : public QObject {
    Q_OBJECT
public:
    // The pool of the process, created on first use and destroyed with the
    // application object.
    static SpareKeyPool* instance();

    SpareKeyPool();
    // A generation still running is cancelled and waited for (it ends
    // within a fraction of a millisecond once cancelled).
    ~SpareKeyPool() override;

    // Starts making a key, unless one is ready or being made.
    void fill();
    // Whether a key is ready to be taken.
    bool ready() const { return bool(m_spare); }
    // Whether a key is being made.
    bool making() const { return m_making; }

    // The spare key; null when none is ready.
    EvpPkeyPtr take();
    // The spare key; a key being made is waited for (blocking) first. Null
    // when none is ready or being made, or its generation failed.
    EvpPkeyPtr takeWaiting();
    // Keeps an unused key as the spare (it is dropped if one is there).
    void putBack(EvpPkeyPtr key);

Q_SIGNALS:
    // A generation has ended: its key is ready, or it failed (then
    // ready() stays false).
    void finished();

private:
    // Takes over the result of the worker of that generation; runs on the
    // pool's thread.
    void collect(quint64 generation);
    void stopWorker();

    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    EvpPkeyPtr m_made; // the worker's result, under m_mutex
    EvpPkeyPtr m_spare;
    bool m_making = false;
    quint64 m_generation = 0;
};
