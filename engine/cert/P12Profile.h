#pragma once

#include <string>

// The layout of the PKCS#12 file ("apiclient_cert.p12") of a certificate
// package. Both use the merchant number as the password and carry the
// friendly name "Korvo Certificate" and the local key id on both bags.
enum class P12Profile {
    // The historic layout, what the wizard always writes: certificate bag
    // under pbeWithSHA1And40BitRC2-CBC, key bag under
    // pbeWithSHA1And3-KeyTripleDES-CBC, HMAC-SHA1 MAC. OpenSSL 3 opens it
    // only with its legacy algorithms ("openssl pkcs12 -legacy").
    Legacy,
    // Both bags under PBES2: PBKDF2 with HMAC-SHA256 and AES-256-CBC;
    // HMAC-SHA256 MAC. OpenSSL 3 opens it without -legacy.
    Modern,
};

// "legacy" or "modern".
inline const char* p12ProfileName(P12Profile profile) {
    return profile == P12Profile::Modern ? "modern" : "legacy";
}

// The profile named name ("legacy", "modern"); false for any other text.
inline bool parseP12Profile(const std::string& name, P12Profile* profile) {
    if (name == "legacy") {
        *profile = P12Profile::Legacy;
        return true;
    }
    if (name == "modern") {
        *profile = P12Profile::Modern;
        return true;
    }
    return false;
}
