#include "flow/SpareKeyPool.h"

#include "engine/cert/CertManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <utility>

namespace {

SpareKeyPool* s_pool = nullptr;

// Runs while the application object is being destroyed: a generation that
// is still running is stopped there.
void destroyPool() {
    delete s_pool;
    s_pool = nullptr;
}

} // namespace

SpareKeyPool* SpareKeyPool::instance() {
    if (s_pool == nullptr) {
        s_pool = new SpareKeyPool();
        qAddPostRoutine(destroyPool);
    }
    return s_pool;
}

SpareKeyPool::SpareKeyPool() = default;

SpareKeyPool::~SpareKeyPool() {
    stopWorker();
}

void SpareKeyPool::stopWorker() {
    m_cancel = true;
    if (m_worker.joinable()) {
        m_worker.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_made.reset();
}

void SpareKeyPool::fill() {
    if (m_spare || m_making) {
        return;
    }
    if (m_worker.joinable()) {
        m_worker.join(); // an earlier worker, finished
    }
    m_making = true;
    m_cancel = false;
    const quint64 generation = ++m_generation;
    m_worker = std::thread([this, generation] {
        EvpPkeyPtr key;
        if (CertManager::makeRsaKey(key, &m_cancel) != ErrorCode::Success) {
            // Whoever needs a key then makes one itself and logs why it
            // failed; this thread's error queue goes with the thread.
            key.reset();
            ERR_clear_error();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_made = std::move(key);
        }
        // Dropped unrun if the pool is gone by then.
        QMetaObject::invokeMethod(
            this, [this, generation] { collect(generation); }, Qt::QueuedConnection);
        OPENSSL_thread_stop();
    });
}

void SpareKeyPool::collect(quint64 generation) {
    if (!m_making || generation != m_generation) {
        return; // takeWaiting() was first
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spare = std::move(m_made);
    }
    m_making = false;
    emit finished();
}

EvpPkeyPtr SpareKeyPool::take() {
    return std::move(m_spare);
}

EvpPkeyPtr SpareKeyPool::takeWaiting() {
    collect(m_generation);
    return take();
}

void SpareKeyPool::putBack(EvpPkeyPtr key) {
    if (!m_spare) {
        m_spare = std::move(key);
    }
}
