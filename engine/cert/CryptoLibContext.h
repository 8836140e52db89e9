#pragma once

#include <string>

#include <openssl/types.h>

// The certificate engine's own libcrypto context with the "default" and
// "legacy" providers loaded. The PKCS#12 file layout needs the legacy
// algorithms (RC2-40, 3DES in PKCS#12 PBE); loading them here keeps the
// process-wide default context (shared with the TLS of the network layer)
// unchanged.
class CryptoLibContext {
public:
    // The context, created on first use; null when it could not be set up
    // (then error() says why).
    static OSSL_LIB_CTX* get();
    // Why get() returned null; empty otherwise.
    static std::string error();

    // Initialises libcrypto without its clean-up at exit. That clean-up
    // assumes that every thread which used libcrypto has ended; the network
    // thread of Qt's access manager is detached and may still be finishing
    // while the process exits, and its TLS state (error queue, random
    // generators) would then be freed by neither side. The end of the process
    // frees that memory instead. Takes effect only as the first use of
    // libcrypto in the process.
    static void initWithoutExitCleanup();
};
