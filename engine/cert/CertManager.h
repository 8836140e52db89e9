#pragma once

#include <QString>
#include <atomic>
#include <string>

#include "engine/app/ErrorCode.h"
#include "engine/cert/OpenSslPtr.h"
#include "engine/cert/P12Profile.h"

// The one certificate application the tool is working on: merchant number
// and name, RSA key pair, CSR, target directory. Generates the key and CSR,
// imports the issued certificate into the key and certificate files, and
// signs service requests. Single instance, GUI thread only (makeRsaKey
// excepted).
//
// Operations return ErrorCode::Success or a code of the error catalogue
// (ErrorUtil); ignoring one is a bug, so they are all [[nodiscard]].
class CertManager {
public:
    static CertManager* getInstance();
    // The session if one was made already, else null (makes none: making it
    // initialises libcrypto).
    static CertManager* existingInstance() { return m_instance; }

    // Stores the merchant number and name. When either differs from the
    // stored one, m_csr is cleared and m_pkey dropped: they belonged to the
    // previous merchant.
    void setProperty(std::string spNo, std::string spName);

    // Restores the merchant's key from the history or generates a new one,
    // builds the CSR (PEM) into csr and saves the history. On failure m_csr
    // is cleared and m_pkey dropped.
    // spareKey: a key made ahead of time; when the merchant has no saved key
    // it is taken (moved from) instead of generating a new one, otherwise it
    // is left as it is.
    [[nodiscard]] ErrorCode getCSR(std::string& csr, EvpPkeyPtr* spareKey = nullptr);
    // New RSA-2048 key (e = 65537) into m_pkey. 10001, 10002.
    [[nodiscard]] ErrorCode genRSAKey();
    // A new RSA-2048 key (e = 65537) into key, touching neither the session
    // nor the log, so that any thread may call it; the cause of a failure
    // stays in the calling thread's libcrypto error queue. With cancel set,
    // the generation gives up (10002) as soon as *cancel turns true.
    // 10001, 10002.
    [[nodiscard]] static ErrorCode makeRsaKey(EvpPkeyPtr& key,
                                              const std::atomic<bool>* cancel = nullptr);
    // CSR for m_pkey, m_spNo, m_spName as PEM. 10003 to 10006.
    [[nodiscard]] ErrorCode genCSR(std::string& csr);
    // PEM of the public key (SubjectPublicKeyInfo) or of the private key
    // (unencrypted PKCS#8). 30001 to 30004.
    [[nodiscard]] static ErrorCode getKeyStringFromPKey(EVP_PKEY* key, std::string& out,
                                                        bool publicKey);
    // Logs "error. %s" with the text of the earliest pending libcrypto error
    // and clears the error queue.
    static void outputError();

    // Checks that cert is a PEM certificate for m_pkey and that a PKCS#12
    // file of the given profile can be made from them; writes nothing.
    [[nodiscard]] ErrorCode checkP12Cert(const std::string& cert,
                                         P12Profile profile = P12Profile::Legacy);
    // The same checks; with a non-empty p12Path also writes the PKCS#12 file
    // there and "..._cert.pem" / "..._key.pem" beside it. Each file is
    // written to a new temporary file beside it and renamed into place (the
    // PKCS#12 and key files 0600, the certificate 0666 less the umask); an
    // existing file is replaced, never truncated. Per file, the "cannot be
    // opened" code (10103, 10105, 10107) means the temporary file could not
    // be created, the "writing failed" code (10104, 10106, 10108) that
    // serialising, writing or renaming failed. A failure leaves the files
    // written before it in place.
    // profile: the layout of the PKCS#12 file (P12Profile); the wizard
    // always writes the legacy one.
    [[nodiscard]] ErrorCode importP12Cert(const std::string& cert, const std::string& p12Path,
                                          P12Profile profile = P12Profile::Legacy);

    // Base64 of the SHA-256 / PKCS#1 v1.5 signature over data with m_pkey;
    // empty on any failure.
    [[nodiscard]] std::string sign(const std::string& data);

    QString m_certDir;
    std::string m_spNo;
    std::string m_spName;
    std::string m_csr;
    bool m_requestOnline = true;
    EvpPkeyPtr m_pkey;

private:
    CertManager();
    CertManager(const CertManager&) = delete;
    CertManager& operator=(const CertManager&) = delete;

    static CertManager* m_instance;
};
