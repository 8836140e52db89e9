// A process with the transport in which a thread that used libcrypto (as the
// access manager's network thread does for TLS) is still finishing after
// libcrypto's exit handler would have run. Its error queue and random
// generators must be freed by the thread itself: under LeakSanitizer the
// process fails if they are lost. Exit status 0 means nothing leaked.

#include "flow/net/KrNetWorker.h"

#include <QCoreApplication>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<bool> s_used{false};
std::atomic<bool> s_mayFinish{false};
std::atomic<bool> s_finished{false};

// Registered before anything uses libcrypto, so it runs after libcrypto's
// own exit handler, if the process has one: only then does the thread end.
void letThreadFinish() {
    s_mayFinish = true;
    while (!s_finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread's own clean-up runs after it has said it is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

int main(int argc, char* argv[]) {
    std::atexit(letThreadFinish);
    QCoreApplication app(argc, argv);
    if (KrNetWorker::existingInstance() != nullptr) {
        return 1; // nothing has made the worker yet
    }
    std::thread worker([] {
        unsigned char bytes[16];
        RAND_bytes(bytes, sizeof bytes);
        ERR_raise_data(ERR_LIB_SYS, 2, "calling stat(%s)", "/nonexistent");
        s_used = true;
        while (!s_mayFinish) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s_finished = true;
    });
    worker.detach();
    while (!s_used) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
