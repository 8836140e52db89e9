#include "engine/cert/CertManager.h"

#include "engine/app/FunctionTracer.h"
#include "engine/app/Log.h"
#include "engine/cert/Base64.h"
#include "engine/cert/CryptoLibContext.h"
#include "engine/cert/OptManager.h"
#include "engine/cert/OwnerOnlyFile.h"
#include "engine/cert/SecretBuffer.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

CertManager* CertManager::m_instance = nullptr;

namespace {

constexpr int kRsaBits = 2048;
constexpr unsigned long kRsaExponent = 65537;
constexpr int kP12Iterations = 2048; // PKCS12_DEFAULT_ITER
constexpr int kP12MacSaltLength = 8;
constexpr int kP12MacIterations = 1;
const char kP12FriendlyName[] = "Korvo Certificate";

// Password callback for PEM reading: there is no password, and nobody may be
// asked for one on the terminal.
int noPassword(char*, int, int, void*) {
    return -1;
}

// Copies the contents of a memory BIO. False when it holds nothing.
bool memBioText(BIO* bio, std::string& out) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || data == nullptr) {
        return false;
    }
    out.assign(data, size_t(len));
    return true;
}

// Every occurrence of from replaced by to, scanning on after each
// replacement; an empty from changes nothing.
std::string stringReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// The replacement applied to the file name of path only.
std::string replaceInFileName(const std::string& path, const std::string& from,
                              const std::string& to) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + stringReplaceAll(path.substr(start), from, to);
}

// One output file of the import: its content is made in memory first and
// then replaces the file as a whole (OwnerOnlyFile::replaceFile), so an
// existing file is never truncated in place.
struct OutputFile {
    std::string path;
    std::string data;
    bool ownerOnly;
    ErrorCode openFailed;  // the temporary file cannot be created
    ErrorCode writeFailed; // serialising, writing or renaming failed
};

// Writes the file (logging "fielPath:%s" first); logs and returns the
// file's code on failure.
ErrorCode writeOutput(const OutputFile& file) {
    Log* log = Log::getInstance();
    log->writeLog("fielPath:%s", file.path.c_str());
    std::string why;
    switch (OwnerOnlyFile::replaceFile(file.path, file.data, file.ownerOnly, &why)) {
    case OwnerOnlyFile::ReplaceResult::Replaced:
        return ErrorCode::Success;
    case OwnerOnlyFile::ReplaceResult::NotCreated:
        log->writeLog("error. %s", why.c_str());
        return file.openFailed;
    case OwnerOnlyFile::ReplaceResult::NotWritten:
        break;
    }
    log->writeLog("error. %s", why.c_str());
    return file.writeFailed;
}

// The PKCS#12 structure in its fixed layout: certificate bag under
// pbeWithSHA1And40BitRC2-CBC, shrouded key bag under
// pbeWithSHA1And3-KeyTripleDES-CBC, both 2048 iterations, friendlyName and
// localKeyID on both bags, HMAC-SHA1 MAC with one iteration and an 8-byte
// salt. Every algorithm is named explicitly (the library's defaults have
// changed) and the legacy ones come from the engine's own context.
Pkcs12Ptr makeLegacyPkcs12(const std::string& password, EVP_PKEY* key, X509* cert) {
    OSSL_LIB_CTX* ctx = CryptoLibContext::get();
    if (ctx == nullptr) {
        Log::getInstance()->writeLog("error. %s", CryptoLibContext::error().c_str());
        return nullptr;
    }
    Pkcs12Ptr p12(PKCS12_create_ex(password.c_str(), kP12FriendlyName, key, cert, nullptr,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And40BitRC2_CBC, kP12Iterations,
                                   -1 /* MAC added below */, 0, ctx, nullptr));
    if (!p12) {
        CertManager::outputError();
        return nullptr;
    }
    EvpMdPtr sha1(EVP_MD_fetch(ctx, "SHA1", nullptr));
    if (!sha1 || PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, kP12MacSaltLength,
                                kP12MacIterations, sha1.get()) != 1) {
        CertManager::outputError();
        return nullptr;
    }
    return p12;
}

// PBES2 parameters with a fresh salt and IV: PBKDF2 with HMAC-SHA256 and
// kP12Iterations rounds, AES-256-CBC. Named explicitly rather than taken
// from the library's defaults, which have changed before.
X509AlgorPtr modernPbe(const EVP_CIPHER* aes256) {
    return X509AlgorPtr(PKCS5_pbe2_set_iv_ex(aes256, kP12Iterations, nullptr, 0, nullptr,
                                             NID_hmacWithSHA256, nullptr));
}

// Adds the attributes both bags carry: friendlyName and localKeyID.
bool addBagAttributes(PKCS12_SAFEBAG* bag, unsigned char* keyId, unsigned int keyIdLength) {
    return PKCS12_add_friendlyname(bag, kP12FriendlyName, -1) == 1 &&
           PKCS12_add_localkeyid(bag, keyId, int(keyIdLength)) == 1;
}

// The modern layout: the same bags and attributes as the legacy one (an
// encrypted safe with the certificate bag, a plain safe with the shrouded
// key bag, friendlyName and localKeyID, the SHA-1 digest of the certificate,
// on both), but both bags under PBES2 (PBKDF2 with HMAC-SHA256, 2048
// rounds, AES-256-CBC) and an HMAC-SHA256 MAC over 2048 rounds with an
// 8-byte salt. Only algorithms of the library's default provider: OpenSSL 3
// reads it without its legacy algorithms.
Pkcs12Ptr makeModernPkcs12(const std::string& password, EVP_PKEY* key, X509* cert) {
    EvpCipherPtr aes256(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    EvpMdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    unsigned char keyId[EVP_MAX_MD_SIZE];
    unsigned int keyIdLength = 0;
    if (!aes256 || !sha256 || X509_digest(cert, EVP_sha1(), keyId, &keyIdLength) != 1) {
        CertManager::outputError();
        return nullptr;
    }
    const int passLength = int(password.size());

    // The certificate bag, in a safe of its own encrypted as a whole.
    SafeBagStackPtr certBags(sk_PKCS12_SAFEBAG_new_null());
    PKCS12_SAFEBAG* certBag = certBags ? PKCS12_add_cert(nullptr, cert) : nullptr;
    if (certBag == nullptr || sk_PKCS12_SAFEBAG_push(certBags.get(), certBag) <= 0) {
        PKCS12_SAFEBAG_free(certBag);
        CertManager::outputError();
        return nullptr;
    }
    if (!addBagAttributes(certBag, keyId, keyIdLength)) {
        CertManager::outputError();
        return nullptr;
    }
    Pkcs7Ptr certSafe(PKCS7_new());
    X509AlgorPtr certPbe = modernPbe(aes256.get());
    if (!certSafe || !certPbe || PKCS7_set_type(certSafe.get(), NID_pkcs7_encrypted) != 1) {
        CertManager::outputError();
        return nullptr;
    }
    PKCS7_ENC_CONTENT* content = certSafe->d.encrypted->enc_data;
    ASN1_OCTET_STRING* encrypted =
        PKCS12_item_i2d_encrypt_ex(certPbe.get(), ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password.c_str(),
                                   passLength, certBags.get(), 1, nullptr, nullptr);
    if (encrypted == nullptr) {
        CertManager::outputError();
        return nullptr;
    }
    ASN1_OCTET_STRING_free(content->enc_data);
    content->enc_data = encrypted;
    X509_ALGOR_free(content->algorithm);
    content->algorithm = certPbe.release();

    // The key as a shrouded key bag in a plain safe.
    P8InfoPtr p8(EVP_PKEY2PKCS8(key));
    X509AlgorPtr keyPbe = modernPbe(aes256.get());
    if (!p8 || !keyPbe) {
        CertManager::outputError();
        return nullptr;
    }
    X509SigPtr shrouded(
        PKCS8_set0_pbe_ex(password.c_str(), passLength, p8.get(), keyPbe.get(), nullptr, nullptr));
    if (!shrouded) {
        CertManager::outputError();
        return nullptr;
    }
    keyPbe.release(); // owned by shrouded now
    p8.reset();       // the plain key info clears itself when freed
    SafeBagPtr keyBag(PKCS12_SAFEBAG_create0_pkcs8(shrouded.get()));
    if (!keyBag) {
        CertManager::outputError();
        return nullptr;
    }
    shrouded.release(); // owned by keyBag now
    if (!addBagAttributes(keyBag.get(), keyId, keyIdLength)) {
        CertManager::outputError();
        return nullptr;
    }
    SafeBagStackPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    if (!keyBags || sk_PKCS12_SAFEBAG_push(keyBags.get(), keyBag.get()) <= 0) {
        CertManager::outputError();
        return nullptr;
    }
    keyBag.release(); // owned by keyBags now
    Pkcs7Ptr keySafe(PKCS12_pack_p7data(keyBags.get()));
    if (!keySafe) {
        CertManager::outputError();
        return nullptr;
    }

    Pkcs7StackPtr safes(sk_PKCS7_new_null());
    if (!safes || sk_PKCS7_push(safes.get(), certSafe.get()) <= 0) {
        CertManager::outputError();
        return nullptr;
    }
    certSafe.release(); // owned by safes now
    if (sk_PKCS7_push(safes.get(), keySafe.get()) <= 0) {
        CertManager::outputError();
        return nullptr;
    }
    keySafe.release();
    Pkcs12Ptr p12(PKCS12_add_safes_ex(safes.get(), 0, nullptr, nullptr));
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), passLength, nullptr, kP12MacSaltLength,
                               kP12Iterations, sha256.get()) != 1) {
        CertManager::outputError();
        return nullptr;
    }
    return p12;
}

Pkcs12Ptr makePkcs12(const std::string& password, EVP_PKEY* key, X509* cert, P12Profile profile) {
    return profile == P12Profile::Modern ? makeModernPkcs12(password, key, cert)
                                         : makeLegacyPkcs12(password, key, cert);
}

} // namespace

CertManager* CertManager::getInstance() {
    if (m_instance == nullptr) {
        m_instance = new CertManager();
    }
    return m_instance;
}

CertManager::CertManager() {
    // libcrypto 3 loads its error texts and algorithms by itself; this only
    // makes sure it is initialised before the first operation.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
}

void CertManager::setProperty(std::string spNo, std::string spName) {
    FunctionTracer tracer("setProperty");
    if (spNo != m_spNo || spName != m_spName) {
        // The CSR and the key pair belong to the previous merchant: another
        // merchant's request must never carry them.
        m_csr.clear();
        m_pkey.reset();
    }
    m_spNo = std::move(spNo);
    m_spName = std::move(spName);
}

ErrorCode CertManager::getCSR(std::string& csr, EvpPkeyPtr* spareKey) {
    FunctionTracer tracer("getCSR");
    Log* log = Log::getInstance();
    // A failed attempt leaves no CSR and no key behind: whatever the session
    // held may not be this merchant's.
    auto fail = [this](ErrorCode rc) {
        m_csr.clear();
        m_pkey.reset();
        return rc;
    };
    if (OptManager::isOptFileExist(m_spNo, m_spName)) {
        const ErrorCode rc = OptManager::getOptHistory(m_spNo, m_spName, &m_pkey);
        if (rc != ErrorCode::Success) {
            log->writeLog("恢复私钥错误，%d", toInt(rc));
            return fail(rc);
        }
    } else if (spareKey != nullptr && *spareKey) {
        m_pkey = std::move(*spareKey);
    } else {
        const ErrorCode rc = genRSAKey();
        if (rc != ErrorCode::Success) {
            log->writeLog("生成公私钥错误，%d", toInt(rc));
            return fail(rc);
        }
    }
    const ErrorCode rc = genCSR(csr);
    if (rc != ErrorCode::Success) {
        log->writeLog("生成证书请求串错误，%d", toInt(rc));
        return fail(rc);
    }
    const ErrorCode saved = OptManager::saveOptHistory(m_spNo, m_spName, m_pkey.get());
    if (saved != ErrorCode::Success) {
        log->writeLog("保存历史操作失败，%d", toInt(saved));
    }
    return ErrorCode::Success;
}

ErrorCode CertManager::genRSAKey() {
    EvpPkeyPtr key;
    const ErrorCode rc = makeRsaKey(key);
    if (rc != ErrorCode::Success) {
        outputError();
        return rc;
    }
    m_pkey = std::move(key);
    return ErrorCode::Success;
}

namespace {
// Key generation's progress callback: a zero return ends the generation.
int keyGenGoOn(EVP_PKEY_CTX* ctx) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(EVP_PKEY_CTX_get_app_data(ctx));
    return cancel->load(std::memory_order_relaxed) ? 0 : 1;
}
} // namespace

ErrorCode CertManager::makeRsaKey(EvpPkeyPtr& key, const std::atomic<bool>* cancel) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BignumPtr exponent(BN_new());
    if (!ctx || !exponent || BN_set_word(exponent.get(), kRsaExponent) != 1 ||
        EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) {
        return ErrorCode::KeyGenSetup;
    }
    if (cancel != nullptr) {
        EVP_PKEY_CTX_set_app_data(ctx.get(), const_cast<std::atomic<bool>*>(cancel));
        EVP_PKEY_CTX_set_cb(ctx.get(), keyGenGoOn);
    }
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &made) <= 0 || made == nullptr) {
        EVP_PKEY_free(made);
        return ErrorCode::KeyGen;
    }
    key.reset(made);
    return ErrorCode::Success;
}

ErrorCode CertManager::genCSR(std::string& csr) {
    if (!m_pkey) {
        return ErrorCode::NoKey;
    }
    X509Ptr tmpl(X509_new());
    if (!tmpl || X509_set_pubkey(tmpl.get(), m_pkey.get()) != 1) {
        outputError();
        return ErrorCode::CsrBuild;
    }
    X509_NAME* name = X509_get_subject_name(tmpl.get());
    auto add = [name](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0);
    };
    add("C", "CN");
    add("ST", "GuangDong");
    add("L", "ShenZhen");
    add("O", "Lumo Merchant System");
    if (!m_spName.empty()) {
        add("OU", m_spName);
    }
    if (!m_spNo.empty()) {
        add("CN", m_spNo);
    }
    // A refused entry is simply absent; its error must not be reported as
    // the cause of a later failure.
    ERR_clear_error();

    X509ReqPtr req(X509_to_X509_REQ(tmpl.get(), m_pkey.get(), EVP_sha256()));
    if (!req) {
        outputError();
        return ErrorCode::CsrBuild;
    }
    BioPtr mem(BIO_new(BIO_s_mem()));
    std::string text;
    if (!mem || PEM_write_bio_X509_REQ(mem.get(), req.get()) != 1 || !memBioText(mem.get(), text)) {
        outputError();
        return ErrorCode::CsrOutput;
    }
    csr = std::move(text);
    return ErrorCode::Success;
}

ErrorCode CertManager::getKeyStringFromPKey(EVP_PKEY* key, std::string& out, bool publicKey) {
    if (key == nullptr) {
        return ErrorCode::KeyTextNoKey;
    }
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        outputError();
        return ErrorCode::KeyTextBuffer;
    }
    const int ok =
        publicKey ? PEM_write_bio_PUBKEY(mem.get(), key)
                  : PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    std::string text;
    if (ok != 1 || !memBioText(mem.get(), text)) {
        outputError();
        return ErrorCode::KeyTextWrite;
    }
    cleanseSecret(out); // it may hold an earlier key
    out = std::move(text);
    return ErrorCode::Success;
}

void CertManager::outputError() {
    char text[256];
    ERR_error_string_n(ERR_peek_error(), text, sizeof text);
    // The earliest error is the cause; the rest of the queue is its echo and
    // would otherwise be blamed for a later, unrelated failure.
    ERR_clear_error();
    Log::getInstance()->writeLog("error. %s", text);
}

ErrorCode CertManager::checkP12Cert(const std::string& cert, P12Profile profile) {
    return importP12Cert(cert, std::string(), profile);
}

// Without a key pair both checkP12Cert and importP12Cert return 10003 ("The
// key does not exist") after the empty-text check, and write nothing.
ErrorCode CertManager::importP12Cert(const std::string& cert, const std::string& p12Path,
                                     P12Profile profile) {
    FunctionTracer tracer("importP12Cert");
    if (cert.empty()) {
        return ErrorCode::CertEmpty;
    }
    if (!m_pkey) {
        return ErrorCode::NoKey;
    }

    // The text up to its first zero byte, as one PEM certificate.
    BioPtr in(BIO_new_mem_buf(cert.c_str(), int(std::strlen(cert.c_str()))));
    X509Ptr x509(in ? PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr) : nullptr);
    if (!x509) {
        outputError();
        return ErrorCode::CertUnreadable;
    }
    if (X509_check_private_key(x509.get(), m_pkey.get()) != 1) {
        outputError();
        return ErrorCode::CertKeyMismatch;
    }
    Pkcs12Ptr p12 = makePkcs12(m_spNo, m_pkey.get(), x509.get(), profile);
    if (!p12) {
        return ErrorCode::P12Build;
    }
    if (p12Path.empty()) {
        return ErrorCode::Success;
    }

    // Everything is serialised before the first file is touched.
    const std::string certPath = replaceInFileName(p12Path, ".p12", ".pem");
    const std::string keyPath = replaceInFileName(certPath, "_cert.pem", "_key.pem");
    OutputFile files[] = {
        {p12Path, std::string(), true, ErrorCode::P12Open, ErrorCode::P12Write},
        {certPath, std::string(), false, ErrorCode::CertPemOpen, ErrorCode::CertPemWrite},
        {keyPath, std::string(), true, ErrorCode::KeyPemOpen, ErrorCode::KeyPemWrite},
    };
    OutputFile& p12File = files[0];
    OutputFile& certFile = files[1];
    OutputFile& keyFile = files[2];
    // The PKCS#12 file holds the key too, under the merchant number.
    SecretGuard<std::string> p12Guard(p12File.data);
    SecretGuard<std::string> keyGuard(keyFile.data);
    {
        BioPtr mem(BIO_new(BIO_s_mem()));
        if (!mem || i2d_PKCS12_bio(mem.get(), p12.get()) != 1 ||
            !memBioText(mem.get(), p12File.data)) {
            outputError();
            return p12File.writeFailed;
        }
    }
    {
        BioPtr mem(BIO_new(BIO_s_mem()));
        if (!mem || PEM_write_bio_X509(mem.get(), x509.get()) != 1 ||
            !memBioText(mem.get(), certFile.data)) {
            outputError();
            return certFile.writeFailed;
        }
    }
    {
        // The memory BIO clears its buffer when it is freed.
        BioPtr mem(BIO_new(BIO_s_mem()));
        if (!mem ||
            PEM_write_bio_PrivateKey(mem.get(), m_pkey.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr) != 1 ||
            !memBioText(mem.get(), keyFile.data)) {
            outputError();
            return keyFile.writeFailed;
        }
    }

    for (const OutputFile& file : files) {
        const ErrorCode rc = writeOutput(file);
        if (rc != ErrorCode::Success) {
            return rc;
        }
    }
    return ErrorCode::Success;
}

std::string CertManager::sign(const std::string& data) {
    if (!m_pkey || !EVP_PKEY_is_a(m_pkey.get(), "RSA")) {
        return std::string();
    }
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr; // owned by md
    unsigned char sig[512];
    size_t sigLen = sizeof sig;
    if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, m_pkey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_DigestSign(md.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    char b64[512];
    int b64Len = 0;
    if (Base64_Encode(sig, int(sigLen), b64, int(sizeof b64), &b64Len) != 0) {
        return std::string();
    }
    return std::string(b64, size_t(b64Len));
}
