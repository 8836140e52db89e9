#pragma once

#include <functional>

// TLS settings of the process: the trusted CAs used to verify the
// certificate service. Peer verification is always on.
//
// A program either sets trust up at once (installExtraCa) or has it set up
// in the background after its window shows (installExtraCaLater). In the
// second case no request goes out before trust is ready: reports wait in
// order (whenReady) and a POST waits for it (waitUntilReady).
class TlsSetup {
public:
    // Adds the build's extra CA certificate (BuildConfig::kExtraCaFile), if
    // one is configured and readable, to the CAs of the default TLS
    // configuration. The system CAs stay trusted and are still looked up on
    // demand during a handshake; the system store is not read here. Call
    // once at start-up, before the first request: the access manager keeps
    // the configuration of a failed connection per host.
    static void installExtraCa();

    // Marks trust as not ready yet: from now on, until installExtraCaLater()
    // has finished, whenReady() holds its functions back. Call before
    // anything could send a request.
    static void deferUntilReady();
    // Does the work of installExtraCa() with the CA file read on a worker
    // thread; the default configuration is set on the calling thread, which
    // then runs the functions held back, in order. Returns at once.
    static void installExtraCaLater();

    // Whether requests may go out.
    static bool ready();
    // Runs f now when trust is ready, else once it is (functions run in the
    // order they came).
    static void whenReady(std::function<void()> f);
    // Makes trust ready now, waiting for the worker if it is still reading:
    // for a request that cannot wait for the event loop.
    static void waitUntilReady();
};
