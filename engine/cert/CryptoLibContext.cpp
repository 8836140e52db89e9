#include "engine/cert/CryptoLibContext.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

std::string takeErrorText(const char* what) {
    std::string text = what;
    const unsigned long e = ERR_peek_error();
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

// Owns the context and its two providers for the life of the process.
struct ContextHolder {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    std::string error;

    ContextHolder() {
        ctx = OSSL_LIB_CTX_new();
        if (ctx == nullptr) {
            error = takeErrorText("cannot create library context");
            return;
        }
        defaultProvider = OSSL_PROVIDER_load(ctx, "default");
        if (defaultProvider == nullptr) {
            error = takeErrorText("cannot load the default provider");
            release();
            return;
        }
        legacyProvider = OSSL_PROVIDER_load(ctx, "legacy");
        if (legacyProvider == nullptr) {
            error = takeErrorText("cannot load the legacy provider");
            release();
            return;
        }
    }
    ~ContextHolder() { release(); }

    void release() {
        if (legacyProvider) {
            OSSL_PROVIDER_unload(legacyProvider);
            legacyProvider = nullptr;
        }
        if (defaultProvider) {
            OSSL_PROVIDER_unload(defaultProvider);
            defaultProvider = nullptr;
        }
        if (ctx) {
            OSSL_LIB_CTX_free(ctx);
            ctx = nullptr;
        }
    }
};

ContextHolder& holder() {
    // Make sure libcrypto is initialised (and registers its exit handler,
    // where the process has one) before this object is constructed, so this
    // destructor runs before libcrypto's clean-up at exit.
    OPENSSL_init_crypto(0, nullptr);
    static ContextHolder h;
    return h;
}

} // namespace

OSSL_LIB_CTX* CryptoLibContext::get() {
    return holder().ctx;
}

std::string CryptoLibContext::error() {
    return holder().error;
}

void CryptoLibContext::initWithoutExitCleanup() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
