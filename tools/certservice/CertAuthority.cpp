/*
 * Keeps a local certificate authority and a localhost server certificate in a state directory, and
 * issues client certificates signed by that authority. loadOrCreate must run first. It loads the
 * CA certificate and key pair, or creates both when both files are absent. It then reuses the
 * stored server certificate only if it matches its key, was signed by the current CA and stays
 * valid for more than seven days; otherwise it makes a new one. issueClientCert and the request
 * helpers (parse, self-signature check, single common name, SHA-256 PKCS#1 verification) rely on
 * that loaded CA and clear OpenSSL's error queue after their work. Every file goes through
 * writeFileAtomic, keys with mode 0600 and certificates with 0644.
 */
#include "CertAuthority.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deleters for the unique_ptr aliases below, so each OpenSSL object is freed on every early return
// in the && chains.
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct Asn1IntegerFree {
    void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
};
struct X509ExtensionFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct OpensslStringFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Asn1IntegerFree>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

// Seconds in a day (86400), since X509_gmtime_adj takes seconds.
constexpr long kDay = 24L * 60 * 60;

QByteArray bioContents(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data only points into the BIO's buffer. The QByteArray copies the bytes before
    // the caller frees the BIO, and a length of zero or less gives an empty array.
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? QByteArray(data, static_cast<int>(len)) : QByteArray();
}

BioPtr memBio(const QByteArray& data) {
    // A read-only memory BIO over data's own buffer, so data must outlive the BIO. In loadOrCreate
    // both live in the same scope.
    return BioPtr(BIO_new_mem_buf(data.constData(), data.size()));
}

QByteArray certToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return QByteArray();
    }
    return bioContents(bio.get());
}

QByteArray keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return QByteArray();
    }
    return bioContents(bio.get());
}

// Writes a file through a temporary name and a rename, so that a reader
// never sees half of it; mode applies from the first byte.
bool writeFileAtomic(const QString& path, const QByteArray& data, mode_t mode, QString* error) {
    // The temporary file sits next to the target, so the rename stays within one directory. A
    // stale temporary is removed first because O_EXCL would otherwise refuse to create it.
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
    ::unlink(tmp.constData());
    // O_EXCL refuses any existing entry at the temporary name. The mode given here can be narrowed
    // by the umask, so fchmod below sets it exactly.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    qint64 done = 0;
    // Writes until every byte is out. A partial write advances done and the loop continues, an
    // EINTR retries, and a zero or failed write ends the loop with ok false.
    while (ok && done < data.size()) {
        const ssize_t n =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // fsync and close always run, even after a failed write; "&& ok" keeps an earlier failure. The
    // data reaches the disk before the rename makes it visible under the real name.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        ok = ::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    }
    // On any failure the temporary file is removed, so only the complete old file or the complete
    // new one ever exists under path.
    if (!ok) {
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        ::unlink(tmp.constData());
    }
    return ok;
}

// Returns false only when the file cannot be opened. An empty existing file counts as present,
// with empty contents.
bool readFile(const QString& path, QByteArray* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    *out = file.readAll();
    return true;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The issuer supplies the authority key identifier; for the self-signed CA the issuer is the
    // certificate itself. With no config database, value must be complete.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores its own copy, so the extension held by ext is freed here either way.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setRandomSerial(X509* cert) {
    // 16 random bytes give a 128-bit serial. Clearing the top bit keeps the number positive, and
    // setting the low bit of the first byte keeps it non-zero with a non-zero leading byte: 0xFF
    // becomes 0x7F, and 0x00 becomes 0x01.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    bytes[0] &= 0x7F; // positive
    bytes[0] |= 0x01; // and non-zero
    BnPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!bn) {
        return false;
    }
    Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    return serial && X509_set_serialNumber(cert, serial.get()) == 1;
}

// A new certificate with version 3, a random serial and the given validity.
X509Ptr newCertificate(long validDays) {
    X509Ptr cert(X509_new());
    // Version value 2 means X.509 v3, since the field counts from zero. notBefore lies 300 seconds
    // in the past, so a peer whose clock is up to five minutes behind already accepts the
    // certificate. notAfter is validDays * 86400 seconds ahead; 365 days is 31,536,000 seconds.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get()) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -300) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * kDay)) {
        return X509Ptr();
    }
    return cert;
}

bool addNameEntry(X509_NAME* name, const char* field, const char* value) {
    // A length of -1 means the value is NUL-terminated. Location -1 appends, and set 0 puts the
    // entry in a new RDN.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

} // namespace

QString CertAuthority::lastOpenSslError() {
    // ERR_get_error returns the oldest queued error. The rest of the queue is then cleared, and an
    // empty queue yields "unknown error". The text is cut to fit the 256-byte buffer.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return QStringLiteral("unknown error");
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

EvpPkeyPtr CertAuthority::generateRsaKey(int bits) {
    // Returns null when key generation fails; the callers check for this.
    return EvpPkeyPtr(EVP_RSA_gen(static_cast<unsigned int>(bits)));
}

bool CertAuthority::loadOrCreate(const QString& stateDir, QString* error) {
    // m_dir is set before anything can fail, and the CA error message below reports it.
    m_dir = stateDir;
    QByteArray caPem;
    QByteArray caKeyPem;
    const bool haveCert = readFile(caCertPath(), &caPem);
    const bool haveKey = readFile(caKeyPath(), &caKeyPem);
    // A lone certificate or lone key is an error, not a reason to regenerate, so an existing half
    // of the pair is never overwritten.
    if (haveCert != haveKey) {
        *error = QStringLiteral("%1 and %2 must both exist or both be absent")
                     .arg(caCertPath(), caKeyPath());
        return false;
    }
    if (!haveCert) {
        if (!createCa(error)) {
            return false;
        }
    } else {
        BioPtr certBio = memBio(caPem);
        BioPtr keyBio = memBio(caKeyPem);
        m_caCert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        m_caKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        // X509_check_private_key confirms that the loaded key belongs to the loaded certificate.
        if (!m_caCert || !m_caKey || X509_check_private_key(m_caCert.get(), m_caKey.get()) != 1) {
            *error = QStringLiteral("cannot use the CA in %1: %2").arg(m_dir, lastOpenSslError());
            return false;
        }
    }

    QByteArray tlsPem;
    QByteArray tlsKeyPem;
    // Any failure here (a missing file, a bad parse, a key mismatch, another signer or near
    // expiry) falls through to a new server certificate. ERR_clear_error keeps those parse errors
    // out of later lastOpenSslError messages.
    if (readFile(tlsCertPath(), &tlsPem) && readFile(tlsKeyPath(), &tlsKeyPem)) {
        BioPtr certBio = memBio(tlsPem);
        BioPtr keyBio = memBio(tlsKeyPem);
        X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (cert && key && tlsCertUsable(cert.get(), key.get())) {
            m_tlsCertPem = tlsPem;
            m_tlsKeyPem = tlsKeyPem;
            return true;
        }
        ERR_clear_error();
    }
    return createTlsCert(error);
}

bool CertAuthority::tlsCertUsable(X509* cert, EVP_PKEY* key) const {
    // soon is now plus 604800 seconds. X509_cmp_time returns a value above zero when notAfter is
    // later than that.
    time_t soon = time(nullptr) + 7 * kDay;
    // Verifying against the current CA's public key rejects a server certificate left over from an
    // earlier CA.
    return X509_check_private_key(cert, key) == 1 &&
           X509_verify(cert, X509_get0_pubkey(m_caCert.get())) == 1 &&
           X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

bool CertAuthority::createCa(QString* error) {
    // A 3072-bit key and 3650 days of validity.
    EvpPkeyPtr key = generateRsaKey(3072);
    X509Ptr cert = newCertificate(3650);
    bool ok = key && cert;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(cert.get());
        // The issuer name is the certificate's own subject, making it self-signed. The && chain
        // stops at the first failing step.
        ok = addNameEntry(name, "O", "LmCertUtil local certificate service") &&
             addNameEntry(name, "CN", "LmCertUtil Development CA") &&
             X509_set_issuer_name(cert.get(), name) == 1 &&
             X509_set_pubkey(cert.get(), key.get()) == 1 &&
             addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
             addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") &&
             addExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always") &&
             X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    }
    if (!ok) {
        *error = QStringLiteral("cannot create the CA: %1").arg(lastOpenSslError());
        return false;
    }
    // The key first: the certificate's appearance says the CA is complete.
    if (!writeFileAtomic(caKeyPath(), keyToPem(key.get()), 0600, error) ||
        !writeFileAtomic(caCertPath(), certToPem(cert.get()), 0644, error)) {
        return false;
    }
    // The members are only replaced after both files are written, so a write failure leaves the
    // previous in-memory state untouched.
    m_caKey = std::move(key);
    m_caCert = std::move(cert);
    // A new CA makes any old server certificate useless.
    QFile::remove(tlsCertPath());
    return true;
}

bool CertAuthority::createTlsCert(QString* error) {
    EvpPkeyPtr key = generateRsaKey(2048);
    // A 2048-bit key valid for 397 days. It is issued under the CA's subject name and signed with
    // m_caKey, so the CA must already be loaded or created.
    X509Ptr cert = newCertificate(397);
    bool ok = key && cert;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(cert.get());
        ok = addNameEntry(name, "O", "LmCertUtil local certificate service") &&
             addNameEntry(name, "CN", "localhost") &&
             X509_set_issuer_name(cert.get(), X509_get_subject_name(m_caCert.get())) == 1 &&
             X509_set_pubkey(cert.get(), key.get()) == 1 &&
             addExtension(cert.get(), m_caCert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert.get(), m_caCert.get(), NID_key_usage,
                          "critical,digitalSignature,keyEncipherment") &&
             addExtension(cert.get(), m_caCert.get(), NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), m_caCert.get(), NID_subject_alt_name,
                          "DNS:localhost,IP:127.0.0.1") &&
             addExtension(cert.get(), m_caCert.get(), NID_subject_key_identifier, "hash") &&
             addExtension(cert.get(), m_caCert.get(), NID_authority_key_identifier, "keyid") &&
             X509_sign(cert.get(), m_caKey.get(), EVP_sha256()) > 0;
    }
    if (!ok) {
        *error = QStringLiteral("cannot create the TLS certificate: %1").arg(lastOpenSslError());
        return false;
    }
    // The PEM texts are kept in the members only after both files are written.
    const QByteArray keyPem = keyToPem(key.get());
    const QByteArray certPem = certToPem(cert.get());
    if (!writeFileAtomic(tlsKeyPath(), keyPem, 0600, error) ||
        !writeFileAtomic(tlsCertPath(), certPem, 0644, error)) {
        return false;
    }
    m_tlsCertPem = certPem;
    m_tlsKeyPem = keyPem;
    return true;
}

QByteArray CertAuthority::issueClientCert(X509_REQ* req, EVP_PKEY* publicKey,
                                          QString* error) const {
    // Valid for 365 days. The subject comes from the request, but the public key comes from the
    // publicKey argument.
    X509Ptr cert = newCertificate(365);
    bool ok = cert != nullptr;
    if (ok) {
        ok = X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req)) == 1 &&
             X509_set_issuer_name(cert.get(), X509_get_subject_name(m_caCert.get())) == 1 &&
             X509_set_pubkey(cert.get(), publicKey) == 1 &&
             addExtension(cert.get(), m_caCert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert.get(), m_caCert.get(), NID_key_usage,
                          "critical,digitalSignature,keyEncipherment") &&
             addExtension(cert.get(), m_caCert.get(), NID_ext_key_usage, "clientAuth") &&
             addExtension(cert.get(), m_caCert.get(), NID_subject_key_identifier, "hash") &&
             addExtension(cert.get(), m_caCert.get(), NID_authority_key_identifier, "keyid") &&
             X509_sign(cert.get(), m_caKey.get(), EVP_sha256()) > 0;
    }
    // On failure the result is empty and error holds the OpenSSL reason; on success it is PEM
    // text.
    if (!ok) {
        *error = QStringLiteral("cannot issue the certificate: %1").arg(lastOpenSslError());
        return QByteArray();
    }
    return certToPem(cert.get());
}

X509ReqPtr CertAuthority::parseCsr(const QByteArray& pem) {
    BioPtr bio = memBio(pem);
    // Returns null for an empty or unparsable input. The error queue is cleared either way.
    X509ReqPtr req(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return req;
}

bool CertAuthority::csrSelfSignatureValid(X509_REQ* req) {
    // get0 returns a borrowed key, so it is not freed here.
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    const bool ok = key && X509_REQ_verify(req, key) == 1;
    ERR_clear_error();
    return ok;
}

QString CertAuthority::csrCommonName(X509_REQ* req) {
    X509_NAME* name = X509_REQ_get_subject_name(req);
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    // A second search starting after the first match finds any further CN. Both "no CN" and "two
    // or more CNs" return an empty string.
    if (index < 0 || X509_NAME_get_index_by_NID(name, NID_commonName, index) >= 0) {
        return QString();
    }
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer. owner frees it on every path, including the
    // failure path.
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    std::unique_ptr<unsigned char, OpensslStringFree> owner(utf8);
    if (len < 0) {
        ERR_clear_error();
        return QString();
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
}

bool CertAuthority::verifySha256Signature(EVP_PKEY* key, const QByteArray& data,
                                          const QByteArray& signature) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // An empty signature is refused before OpenSSL is called. PKCS#1 v1.5 padding is required, so
    // a key that does not accept the RSA padding setting also fails. pctx belongs to ctx and is
    // freed with it.
    bool ok =
        ctx && !signature.isEmpty() &&
        EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<size_t>(data.size())) == 1;
    ERR_clear_error();
    return ok;
}
