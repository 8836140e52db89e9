/*
 * Reads a certificate file for the lmcert inspect command and reports its subject, issuer, serial,
 * validity, whether the keys found belong to it and, for PKCS#12, how each part is encrypted.
 * CertInspect::inspect reads the file once, up to 16 MiB, and chooses a path by content: a zip
 * archive goes to inspectPackage, which pulls the fixed package members out with unzip; text with
 * a PEM header goes to inspectPemFile; anything else is opened as PKCS#12. Each path collects one
 * certificate and the keys it can find, each tagged with its source, and hands them to fillResult.
 * PKCS#12 files are opened with the given password or, without one, with merchant IDs guessed from
 * names and certificate CNs. Every path returns 0, or an error catalogue code with *detail set.
 */
#include "programs/lmcert/CertInspect.h"

#include "engine/cert/CryptoLibContext.h"
#include "engine/cert/OpenSslPtr.h"
#include "engine/cert/SecretBuffer.h"
#include "flow/CertPackageExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Codes of the error catalogue.
constexpr int kReadFailed = 20001;    // "Failed to read file"
constexpr int kNoCertificate = 20002; // "Failed to read X509 certificate"
constexpr int kNotPkcs12 = 20052;     // "Failed to read P12 certificate"
constexpr int kWrongPassword = 20061; // "Failed to read key from P12 certificate, or psw is wrong"

// Certificates, keys and packages are small; anything larger is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// The fixed member names inside a package archive; the same names label key sources and warnings.
const char kP12Member[] = "apiclient_cert.p12";
const char kCertMember[] = "apiclient_cert.pem";
const char kKeyMember[] = "apiclient_key.pem";

// Password callback that supplies zero characters, so an encrypted PEM key fails to load instead
// of prompting; readPem therefore returns only unencrypted keys.
int noPassword(char*, int, int, void*) {
    return 0;
}

// The size is checked twice: file.size() rejects a large file before reading, and reading
// kMaxFileSize + 1 bytes catches a device that yields more than it reported, without reading more
// than one byte past the limit. On failure *why holds the path and the reason.
bool readFile(const QString& path, QByteArray* data, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    if (file.size() > kMaxFileSize) {
        *why = path + QStringLiteral(": larger than any certificate file");
        return false;
    }
    *data = file.read(kMaxFileSize + 1);
    if (data->size() > kMaxFileSize) {
        // The partial read may already hold key bytes, so it goes through cleanseSecret before the
        // failure is returned.
        cleanseSecret(*data);
        *why = path + QStringLiteral(": larger than any certificate file");
        return false;
    }
    return true;
}

// Found: unzip exited 0 and the bytes are in *out; Missing: unzip exited 11, no member of that
// name; Failed: unzip could not start, hung, crashed or gave any other exit code, with *why set.
enum class MemberRead { Found, Missing, Failed };

// One member of a zip archive, through "unzip -p".
MemberRead unzipMember(const QString& archive, const QString& member, QByteArray* out,
                       QString* why) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), CertPackageExport::pathArgument(archive), member});
    if (!unzip.waitForStarted(10000)) {
        *why = QStringLiteral("unzip cannot be started: ") + unzip.errorString();
        return MemberRead::Failed;
    }
    // Nothing is written to unzip; closing its stdin gives it end of input at once should it read
    // from it.
    unzip.closeWriteChannel();
    if (!unzip.waitForFinished(30000)) {
        // After the 30 s limit the child is killed and waited for, so no process outlives the
        // QProcess object.
        unzip.kill();
        unzip.waitForFinished();
        *why = QStringLiteral("unzip did not finish");
        return MemberRead::Failed;
    }
    *out = unzip.readAllStandardOutput();
    // The output was read before these checks so that each failure path below can cleanse it; a
    // member may be a private key.
    if (unzip.exitStatus() != QProcess::NormalExit) {
        cleanseSecret(*out);
        *why = QStringLiteral("unzip crashed");
        return MemberRead::Failed;
    }
    switch (unzip.exitCode()) {
    case 0:
        return MemberRead::Found;
    case 11: // no matching files
        cleanseSecret(*out);
        return MemberRead::Missing;
    default:
        cleanseSecret(*out);
        *why = archive + QStringLiteral(": not a readable zip archive (") +
               QString::fromLocal8Bit(unzip.readAllStandardError()).trimmed() + QStringLiteral(")");
        return MemberRead::Failed;
    }
}

// BIO_get_mem_data gives a pointer without a terminating NUL, so the length decides how much is
// copied; an empty BIO gives an empty string.
QString bioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? QString::fromUtf8(data, int(len)) : QString();
}

QString nameText(const X509_NAME* name) {
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        return QString();
    }
    // "C = CN, ST = GuangDong, ..." with UTF-8 text, as openssl x509 shows it.
    const unsigned long flags =
        (XN_FLAG_ONELINE | ASN1_STRFLGS_UTF8_CONVERT) & ~ASN1_STRFLGS_ESC_MSB;
    // ASN1_STRFLGS_ESC_MSB is cleared from the flags so bytes above 0x7F stay as UTF-8 instead of
    // being escaped, and bioText then decodes them as UTF-8. An allocation failure gives an empty
    // string.
    X509_NAME_print_ex(mem.get(), name, 0, flags);
    return bioText(mem.get());
}

// Formats an ASN.1 time as ISO 8601 in UTC, e.g. "2029-03-15T08:00:00Z"; struct tm counts years
// from 1900 and months from 0, hence the offsets. A null or unparsable time gives an empty string.
QString timeText(const ASN1_TIME* time) {
    struct tm tm {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return QString();
    }
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The serial as hex text, e.g. serial 4660 (0x1234) gives "1234"; BN_bn2hex allocates its string,
// so it is copied into a QString before OPENSSL_free.
QString serialText(const X509* cert) {
    BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!bn) {
        return QString();
    }
    char* hex = BN_bn2hex(bn.get());
    if (hex == nullptr) {
        return QString();
    }
    QString text = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    return text;
}

// The certificate's CN, or empty.
QString commonName(const X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    // Only the first CN entry is used when the subject has several; -1 starts the search at the
    // beginning.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return QString();
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 converts whatever string type the entry uses into a newly allocated
    // UTF-8 buffer, freed after the copy; a negative length means the conversion failed.
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0) {
        return QString();
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

// Every certificate and every unencrypted private key of a PEM text.
void readPem(const QByteArray& pem, std::vector<X509Ptr>* certs, std::vector<EvpPkeyPtr>* keys) {
    {
        // The text is scanned twice with fresh BIOs because each PEM_read_bio_* call skips blocks
        // of other types: one pass collects certificates and the other keys, so the blocks may
        // come in any order.
        BioPtr in(BIO_new_mem_buf(pem.constData(), pem.size()));
        while (in) {
            // The loop ends at the first call that returns nothing, which is the end of the text
            // or a block that does not parse; blocks after such a block are not read.
            X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr));
            if (!cert) {
                break;
            }
            certs->push_back(std::move(cert));
        }
    }
    if (keys != nullptr) {
        BioPtr in(BIO_new_mem_buf(pem.constData(), pem.size()));
        while (in) {
            EvpPkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassword, nullptr));
            if (!key) {
                break;
            }
            keys->push_back(std::move(key));
        }
    }
    ERR_clear_error(); // the end of the text
}

// The merchant ID at the start of a file or directory name
// ("12345678_20240315_cert.zip").
QString merchantIdInName(const QString& name) {
    // Eight to ten digits at the very start followed by '_', '.' or the end: "12345678_cert.zip"
    // gives "12345678", while "1234567_x" and "123456789012" give nothing, since a longer run of
    // digits fails the following-character test.
    static const QRegularExpression id(QStringLiteral("^([0-9]{8,10})(?:[_.]|$)"));
    const QRegularExpressionMatch m = id.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// How one part of a PKCS#12 file is encrypted, and whether that part meets
// the modern profile (PBES2: PBKDF2 with an HMAC-SHA-2, AES-CBC).
struct Protection {
    // e.g. "PBES2 (PBKDF2 hmacWithSHA256, 2048 iterations, aes-256-cbc)".
    QString text;
    // Starts false, so any encryption not positively recognised as PBES2 with an HMAC-SHA-2 and
    // AES-CBC counts as legacy.
    bool modern = false;
};

// A null integer gives the fallback, so an absent field still yields a count.
long integerValue(const ASN1_INTEGER* value, long fallback) {
    return value != nullptr ? ASN1_INTEGER_get(value) : fallback;
}

// Singular only for exactly one: "1 iteration", but "2048 iterations".
QString iterations(long count) {
    return count == 1 ? QStringLiteral("1 iteration") : QStringLiteral("%1 iterations").arg(count);
}

// Known objects print their long name; unknown ones print the dotted OID, because the 1 passed to
// OBJ_obj2txt forbids names. Text longer than the 128-byte buffer is cut short.
QString objectName(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        return QString::fromLatin1(OBJ_nid2ln(nid));
    }
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, object, 1);
    return QString::fromLatin1(buf);
}

// Two shapes are handled: PBES2, whose parameters name a key derivation and a cipher that are
// unpacked and tested for the modern profile, and any other algorithm, whose optional parameters
// give only an iteration count. Unreadable parameters yield a description with modern still false
// rather than an error, so an odd file still reports something.
Protection describeEncryption(const X509_ALGOR* alg) {
    Protection p;
    const ASN1_OBJECT* object = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&object, &ptype, &pval, alg);
    const int nid = OBJ_obj2nid(object);
    // The parameter is used only when it is a SEQUENCE, the form ASN1_TYPE_unpack_sequence reads;
    // any other parameter type is treated as absent.
    const auto* param = ptype == V_ASN1_SEQUENCE ? alg->parameter : nullptr;
    if (nid == NID_pbes2 && param != nullptr) {
        Pbe2ParamPtr pbe2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), param)));
        if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) {
            p.text = QStringLiteral("PBES2 (unreadable parameters)");
            return p;
        }
        const int kdfNid = OBJ_obj2nid(pbe2->keyfunc->algorithm);
        const int cipherNid = OBJ_obj2nid(pbe2->encryption->algorithm);
        const QString cipher = objectName(pbe2->encryption->algorithm);
        // A key function other than PBKDF2, or PBKDF2 without parameters, is described by name and
        // stays non-modern.
        if (kdfNid != NID_id_pbkdf2 || pbe2->keyfunc->parameter == nullptr) {
            p.text =
                QStringLiteral("PBES2 (%1, %2)").arg(objectName(pbe2->keyfunc->algorithm), cipher);
            return p;
        }
        Pbkdf2ParamPtr kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
        if (!kdf) {
            p.text = QStringLiteral("PBES2 (PBKDF2, unreadable parameters)");
            return p;
        }
        // Without a PRF, PBKDF2 uses HMAC-SHA1.
        const int prfNid =
            kdf->prf != nullptr ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
        p.text = QStringLiteral("PBES2 (PBKDF2 %1, %2, %3)")
                     .arg(QString::fromLatin1(OBJ_nid2sn(prfNid)),
                          iterations(integerValue(kdf->iter, 0)), cipher);
        // Both halves must qualify: PBKDF2 with hmacWithSHA256 and aes-256-cbc is modern, but the
        // same with the default HMAC-SHA1, or with a non-AES cipher, is not.
        const bool sha2 = prfNid == NID_hmacWithSHA256 || prfNid == NID_hmacWithSHA384 ||
                          prfNid == NID_hmacWithSHA512;
        const bool aes = cipherNid == NID_aes_128_cbc || cipherNid == NID_aes_192_cbc ||
                         cipherNid == NID_aes_256_cbc;
        p.modern = sha2 && aes;
        return p;
    }
    // Without parameters, or with parameters that do not unpack, rounds stays 0 and only the
    // algorithm name is printed.
    long rounds = 0;
    if (param != nullptr) {
        PbeParamPtr pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param)));
        if (pbe) {
            rounds = integerValue(pbe->iter, 1);
        }
    }
    p.text = rounds > 0 ? objectName(object) + QStringLiteral(", ") + iterations(rounds)
                        : objectName(object);
    return p;
}

// The certificate and key of a PKCS#12 file.
struct P12Contents {
    X509Ptr cert;
    EvpPkeyPtr key;
    // "modern" or "legacy", as decided at the end of readPkcs12.
    QString profile;
    // One text for all parts, as "certificate: ...; key: ...; MAC: ...".
    QString algorithms;
    // The first friendly name found on any bag, or empty.
    QString friendlyName;
};

// WrongPassword is also given for unreadable parts of a file without a MAC, where a bad password
// and damage cannot be told apart.
enum class P12Read { Ok, NotPkcs12, WrongPassword, Damaged };

// Adds what one safe bag holds to the running lists: a plain key bag records "none" and makes the
// key part non-modern, a shrouded key bag is described and decrypted with pass, and a certificate
// bag gives an X.509 certificate. A bag that yields no key or certificate sets *damaged instead of
// returning, so every bag is still described.
void takeBag(const PKCS12_SAFEBAG* bag, const std::string& pass, std::vector<X509Ptr>* certs,
             std::vector<EvpPkeyPtr>* keys, QStringList* keyProtection, bool* keyModern,
             QString* friendlyName, bool* damaged) {
    // Only the first friendly name is kept; later bags do not overwrite it.
    if (friendlyName->isEmpty()) {
        char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
        if (name != nullptr) {
            *friendlyName = QString::fromUtf8(name);
            OPENSSL_free(name);
        }
    }
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
        EvpPkeyPtr key(p8 != nullptr ? EVP_PKCS82PKEY(p8) : nullptr);
        keyProtection->append(QStringLiteral("none"));
        *keyModern = false;
        if (key) {
            keys->push_back(std::move(key));
        } else {
            *damaged = true;
        }
        break;
    }
    case NID_pkcs8ShroudedKeyBag: {
        const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(sig, &alg, nullptr);
        const Protection p = describeEncryption(alg);
        keyProtection->append(p.text);
        *keyModern = *keyModern && p.modern;
        // A wrong password shows as a null result here, which marks the file damaged; readPkcs12
        // decides what that means.
        P8InfoPtr p8(PKCS12_decrypt_skey_ex(bag, pass.c_str(), int(pass.size()),
                                            CryptoLibContext::get(), nullptr));
        EvpPkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
        if (key) {
            keys->push_back(std::move(key));
        } else {
            *damaged = true;
        }
        break;
    }
    case NID_certBag:
        // Only X.509 certificate bags are taken; other certificate types are skipped without
        // marking damage.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
            if (cert) {
                certs->push_back(std::move(cert));
            } else {
                *damaged = true;
            }
        }
        break;
    default:
        break; // CRLs, secrets, nested bags: not part of a certificate package
    }
}

// Parses the DER, checks the MAC with the password when there is one, then walks each
// authenticated safe: data safes directly, encrypted-data safes after decrypting them with the
// password. Each bag goes to takeBag and each part's encryption is recorded. The file is modern
// only if something is encrypted and the certificate parts, key parts and MAC all meet the modern
// profile; a file without a MAC is therefore always legacy.
P12Read readPkcs12(const QByteArray& der, const QString& password, P12Contents* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(der.size())));
    if (!p12) {
        ERR_clear_error();
        return P12Read::NotPkcs12;
    }
    std::string pass = password.toUtf8().toStdString();
    // The guard is bound to the UTF-8 copy of the password, so it covers every return below.
    SecretGuard<std::string> passGuard(pass);

    QString mac = QStringLiteral("none");
    bool macModern = false;
    const bool hasMac = PKCS12_mac_present(p12.get()) == 1;
    if (hasMac) {
        const X509_ALGOR* macAlg = nullptr;
        const ASN1_INTEGER* macIter = nullptr;
        // Only the MAC algorithm and iteration count are fetched; the null arguments skip the MAC
        // value and salt.
        PKCS12_get0_mac(nullptr, &macAlg, nullptr, &macIter, p12.get());
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, macAlg);
        const int digest = OBJ_obj2nid(object);
        // e.g. a SHA-256 MAC with 2048 rounds gives "HMAC-SHA256, 2048 iterations".
        mac = QStringLiteral("HMAC-%1, %2")
                  .arg(digest != NID_undef ? QString::fromLatin1(OBJ_nid2sn(digest))
                                           : objectName(object),
                       iterations(integerValue(macIter, 1)));
        macModern = digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
        // With a MAC a wrong password is caught here, before any decryption, so later decryption
        // failures mean damage.
        if (PKCS12_verify_mac(p12.get(), pass.c_str(), int(pass.size())) != 1) {
            ERR_clear_error();
            return P12Read::WrongPassword;
        }
    }

    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12.get()));
    // A structure that does not unpack after a good MAC is damage, not a wrong password.
    if (!safes) {
        ERR_clear_error();
        return P12Read::Damaged;
    }
    std::vector<X509Ptr> certs;
    std::vector<EvpPkeyPtr> keys;
    QStringList certProtection;
    QStringList keyProtection;
    // Both start true and are only ever cleared; a file with no key bag keeps keyModern true, and
    // its profile then rests on the certificate parts, the encrypted flag and the MAC.
    bool certModern = true;
    bool keyModern = true;
    bool encrypted = false;
    bool damaged = false;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafeBagStackPtr bags;
        bool inEncrypted = false;
        const int type = OBJ_obj2nid(safe->type);
        // Data safes carry their bags in clear and encrypted-data safes are decrypted; a safe of
        // any other content type is skipped entirely.
        if (type == NID_pkcs7_data) {
            bags.reset(PKCS12_unpack_p7data(safe));
        } else if (type == NID_pkcs7_encrypted && safe->d.encrypted != nullptr &&
                   safe->d.encrypted->enc_data != nullptr) {
            PKCS7_ENC_CONTENT* content = safe->d.encrypted->enc_data;
            const Protection protection = describeEncryption(content->algorithm);
            certProtection.append(protection.text);
            certModern = certModern && protection.modern;
            encrypted = true;
            inEncrypted = true;
            // The legacy algorithms come from the engine's own context.
            bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
                content->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), pass.c_str(), int(pass.size()),
                content->enc_data, 1, CryptoLibContext::get(), nullptr)));
            if (!bags) {
                ERR_clear_error();
                // Without a MAC a wrong password shows only here.
                return hasMac ? P12Read::Damaged : P12Read::WrongPassword;
            }
        } else {
            continue;
        }
        if (!bags) {
            ERR_clear_error();
            return P12Read::Damaged;
        }
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            // A certificate bag in a plain data safe is unprotected and makes the certificate part
            // legacy; one inside an encrypted safe was already described above.
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_certBag && !inEncrypted) {
                certProtection.append(QStringLiteral("none"));
                certModern = false;
            }
            // A shrouded key bag counts as encryption even when every safe is plain.
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                encrypted = true;
            }
            takeBag(bag, pass, &certs, &keys, &keyProtection, &keyModern, &out->friendlyName,
                    &damaged);
        }
    }
    ERR_clear_error();
    // Without a MAC a failed key decryption is the only sign of a wrong password, so damage is
    // reported as WrongPassword and openPkcs12 goes on to its next candidate.
    if (damaged) {
        return hasMac ? P12Read::Damaged : P12Read::WrongPassword;
    }

    // The certificate that belongs to the key, if there are several.
    for (X509Ptr& cert : certs) {
        // The first certificate is taken, then replaced by any later one that matches the first
        // key. E.g. bags [CA, leaf] with the leaf's key: the CA is taken first and the leaf
        // replaces it.
        if (!out->cert ||
            (!keys.empty() && X509_check_private_key(cert.get(), keys[0].get()) == 1)) {
            out->cert = std::move(cert);
        }
    }
    ERR_clear_error();
    // Only the first key is kept; further keys in the file are dropped.
    if (!keys.empty()) {
        out->key = std::move(keys[0]);
    }
    const bool modern = encrypted && certModern && keyModern && macModern;
    out->profile = modern ? QStringLiteral("modern") : QStringLiteral("legacy");
    out->algorithms = QStringLiteral("certificate: %1; key: %2; MAC: %3")
                          .arg(certProtection.isEmpty() ? QStringLiteral("none")
                                                        : certProtection.join(QStringLiteral(", ")),
                               keyProtection.isEmpty() ? QStringLiteral("none")
                                                       : keyProtection.join(QStringLiteral(", ")),
                               mac);
    return P12Read::Ok;
}

// Tries the passwords in turn. Returns 0 and fills *out, or an error code.
int openPkcs12(const QByteArray& der, const QString& what, const QString* password,
               const QStringList& guesses, P12Contents* out, QString* detail) {
    {
        // A first parse sets files that are not PKCS#12 apart from password problems, so they
        // report kNotPkcs12 even when there is no candidate password at all.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(der.size())));
        if (!p12) {
            ERR_clear_error();
            *detail = what + QStringLiteral(": not a PKCS#12 file");
            return kNotPkcs12;
        }
    }
    QStringList candidates;
    // A given password is the only candidate, even when empty; otherwise the guesses are tried in
    // order with empty ones and duplicates dropped, so a file name and a CN both "12345678" give
    // one try.
    if (password != nullptr) {
        candidates << *password;
    } else {
        for (const QString& guess : guesses) {
            if (!guess.isEmpty() && !candidates.contains(guess)) {
                candidates << guess;
            }
        }
    }
    for (const QString& candidate : candidates) {
        P12Contents contents;
        switch (readPkcs12(der, candidate, &contents)) {
        case P12Read::Ok:
            *out = std::move(contents);
            return 0;
        case P12Read::WrongPassword:
            continue;
        case P12Read::NotPkcs12:
            *detail = what + QStringLiteral(": not a PKCS#12 file");
            return kNotPkcs12;
        // Damage with an accepted password ends the search, since another candidate cannot help.
        case P12Read::Damaged:
            *detail = what + QStringLiteral(": damaged, or its algorithms are not available");
            return kNotPkcs12;
        }
    }
    // kWrongPassword also covers having no candidate at all, with a message that asks for
    // --password.
    if (password != nullptr) {
        *detail = what + QStringLiteral(": the password does not open it");
    } else if (candidates.isEmpty()) {
        *detail = what + QStringLiteral(": no merchant ID to try as the password; give it "
                                        "with --password");
    } else {
        *detail = what + QStringLiteral(": the merchant ID (") +
                  candidates.join(QStringLiteral(", ")) +
                  QStringLiteral(") does not open it; give the password with --password");
    }
    return kWrongPassword;
}

// A key with the member or file name it came from, which appears in key-source and in warnings.
struct KeyFound {
    EvpPkeyPtr key;
    QString source;
};

// keyMatches is true only when at least one key was found and every key belongs to cert; each key
// that does not belong adds a warning naming its source.
void fillResult(X509* cert, const std::vector<KeyFound>& keys, InspectResult* result) {
    result->subject = nameText(X509_get_subject_name(cert));
    result->issuer = nameText(X509_get_issuer_name(cert));
    result->serial = serialText(cert);
    result->notBefore = timeText(X509_get0_notBefore(cert));
    result->notAfter = timeText(X509_get0_notAfter(cert));
    int days = 0;
    int seconds = 0;
    // The difference from now to notAfter; days is negative once the certificate has expired, e.g.
    // an expiry 36 hours ago gives days -1 and seconds -43200. If it cannot be computed, daysLeft
    // is left as it was.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) == 1) {
        result->daysLeft = days;
    }
    result->keyFound = !keys.empty();
    result->keyMatches = result->keyFound;
    QStringList sources;
    for (const KeyFound& found : keys) {
        sources << found.source;
        if (X509_check_private_key(cert, found.key.get()) != 1) {
            result->keyMatches = false;
            result->warnings << found.source + QStringLiteral(": the key does not belong to the "
                                                              "certificate");
        }
    }
    ERR_clear_error();
    result->keySource = sources.join(QStringLiteral(", "));
}

// A package may hold the PKCS#12 file, the certificate PEM and the key PEM under their fixed
// names, any of them missing. The PKCS#12 certificate is preferred and the PEM one used otherwise,
// and keys from the PKCS#12 file and the key PEM are all checked.
int inspectPackage(const QString& path, const QByteArray&, const QString* password,
                   InspectResult* result, QString* detail) {
    result->type = QStringLiteral("package");
    QByteArray p12;
    QByteArray certPem;
    QByteArray keyPem;
    SecretGuard<QByteArray> p12Guard(p12);
    SecretGuard<QByteArray> keyGuard(keyPem);
    MemberRead p12Read = MemberRead::Missing;
    MemberRead certRead = MemberRead::Missing;
    MemberRead keyRead = MemberRead::Missing;
    QString why;
    // The members are read in order and the chain stops at the first Failed read; a member not
    // read keeps its state Missing, which is not an error.
    if ((p12Read = unzipMember(path, QLatin1String(kP12Member), &p12, &why)) ==
            MemberRead::Failed ||
        (certRead = unzipMember(path, QLatin1String(kCertMember), &certPem, &why)) ==
            MemberRead::Failed ||
        (keyRead = unzipMember(path, QLatin1String(kKeyMember), &keyPem, &why)) ==
            MemberRead::Failed) {
        *detail = why;
        return kReadFailed;
    }

    std::vector<X509Ptr> pemCerts;
    if (certRead == MemberRead::Found) {
        readPem(certPem, &pemCerts, nullptr);
    }
    std::vector<KeyFound> keys;
    P12Contents contents;
    if (p12Read == MemberRead::Found) {
        // Password guesses: the merchant ID from the archive name, then the CN of the PEM
        // certificate.
        QStringList guesses{merchantIdInName(QFileInfo(path).fileName())};
        if (!pemCerts.empty()) {
            guesses << commonName(pemCerts.front().get());
        }
        const int code =
            openPkcs12(p12, QLatin1String(kP12Member), password, guesses, &contents, detail);
        if (code != 0) {
            return code;
        }
        result->p12Profile = contents.profile;
        result->p12Algorithms = contents.algorithms;
        result->friendlyName = contents.friendlyName;
        if (contents.key) {
            keys.push_back({std::move(contents.key), QLatin1String(kP12Member)});
        }
    }
    // The PKCS#12 certificate if there is one, else the first PEM certificate.
    X509* cert =
        contents.cert ? contents.cert.get() : (pemCerts.empty() ? nullptr : pemCerts.front().get());
    if (cert == nullptr) {
        *detail = path + QStringLiteral(": the archive holds no certificate (") +
                  QLatin1String(kP12Member) + QStringLiteral(", ") + QLatin1String(kCertMember) +
                  QStringLiteral(")");
        return kNoCertificate;
    }
    // When both exist and differ, the PKCS#12 certificate is still the one reported; the
    // difference only becomes a warning.
    if (contents.cert && !pemCerts.empty() &&
        X509_cmp(contents.cert.get(), pemCerts.front().get()) != 0) {
        result->warnings << QLatin1String(kCertMember) +
                                QStringLiteral(" is not the certificate in ") +
                                QLatin1String(kP12Member);
    }
    // Keys from the key PEM are checked as well as the PKCS#12 key, so a package whose two keys
    // disagree shows key-matches no with a warning for the wrong one.
    if (keyRead == MemberRead::Found) {
        std::vector<X509Ptr> none;
        std::vector<EvpPkeyPtr> pemKeys;
        readPem(keyPem, &none, &pemKeys);
        for (EvpPkeyPtr& key : pemKeys) {
            keys.push_back({std::move(key), QLatin1String(kKeyMember)});
        }
    }
    fillResult(cert, keys, result);
    return 0;
}

// Guesses come from the file name, the directory name and, when a .pem neighbour exists, its CN:
// /certs/12345678/apiclient_cert.p12 gives nothing from the file name, "12345678" from the
// directory, and the CN of /certs/12345678/apiclient_cert.pem.
int inspectPkcs12File(const QString& path, const QByteArray& data, const QString* password,
                      InspectResult* result, QString* detail) {
    result->type = QStringLiteral("pkcs12");
    const QFileInfo info(path);
    QStringList guesses{merchantIdInName(info.fileName()),
                        merchantIdInName(info.absoluteDir().dirName())};
    // The certificate beside it, as the package names them.
    QString pemName = info.fileName();
    // Every ".p12" in the name is replaced; when the name is unchanged there is no neighbour to
    // look for.
    pemName.replace(QStringLiteral(".p12"), QStringLiteral(".pem"));
    const QString pemPath = info.absoluteDir().filePath(pemName);
    if (pemName != info.fileName() && QFileInfo(pemPath).isFile()) {
        QByteArray pem;
        QString ignored;
        // A neighbour that cannot be read only costs a guess; its error text is discarded.
        if (readFile(pemPath, &pem, &ignored)) {
            std::vector<X509Ptr> certs;
            readPem(pem, &certs, nullptr);
            if (!certs.empty()) {
                guesses << commonName(certs.front().get());
            }
        }
    }
    P12Contents contents;
    const int code = openPkcs12(data, info.fileName(), password, guesses, &contents, detail);
    if (code != 0) {
        return code;
    }
    if (!contents.cert) {
        *detail = path + QStringLiteral(": holds no certificate");
        return kNoCertificate;
    }
    result->p12Profile = contents.profile;
    result->p12Algorithms = contents.algorithms;
    result->friendlyName = contents.friendlyName;
    std::vector<KeyFound> keys;
    if (contents.key) {
        keys.push_back({std::move(contents.key), info.fileName()});
    }
    fillResult(contents.cert.get(), keys, result);
    return 0;
}

// Reports the first certificate of the text and checks against it the keys in the same text and in
// a neighbouring key file, whose name comes from turning "_cert.pem" into "_key.pem". No password
// is used, so encrypted PEM keys are not loaded.
int inspectPemFile(const QString& path, const QByteArray& data, InspectResult* result,
                   QString* detail) {
    result->type = QStringLiteral("certificate");
    const QFileInfo info(path);
    std::vector<X509Ptr> certs;
    std::vector<EvpPkeyPtr> ownKeys;
    readPem(data, &certs, &ownKeys);
    if (certs.empty()) {
        *detail = path + QStringLiteral(": holds no PEM certificate");
        return kNoCertificate;
    }
    std::vector<KeyFound> keys;
    for (EvpPkeyPtr& key : ownKeys) {
        keys.push_back({std::move(key), info.fileName()});
    }
    // The key file beside it, as the package names them.
    QString keyName = info.fileName();
    keyName.replace(QStringLiteral("_cert.pem"), QStringLiteral("_key.pem"));
    const QString keyPath = info.absoluteDir().filePath(keyName);
    if (keyName != info.fileName() && QFileInfo(keyPath).isFile()) {
        QByteArray pem;
        SecretGuard<QByteArray> pemGuard(pem);
        QString ignored;
        if (readFile(keyPath, &pem, &ignored)) {
            std::vector<X509Ptr> none;
            std::vector<EvpPkeyPtr> keyFileKeys;
            readPem(pem, &none, &keyFileKeys);
            for (EvpPkeyPtr& key : keyFileKeys) {
                keys.push_back({std::move(key), keyName});
            }
        }
    }
    fillResult(certs.front().get(), keys, result);
    return 0;
}

} // namespace

// The result is reset first. The choice is by content: either zip signature at the start selects
// the package path, "-----BEGIN " anywhere selects PEM, and everything else is read as PKCS#12,
// whose parse failure becomes kNotPkcs12.
int CertInspect::inspect(const QString& path, const QString* password, InspectResult* result,
                         QString* detail) {
    *result = InspectResult();
    result->file = QFileInfo(path).absoluteFilePath();
    QByteArray data;
    SecretGuard<QByteArray> dataGuard(data); // may hold a key
    if (!readFile(path, &data, detail)) {
        return kReadFailed;
    }
    if (data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06")) {
        return inspectPackage(path, data, password, result, detail);
    }
    if (data.contains("-----BEGIN ")) {
        return inspectPemFile(path, data, result, detail);
    }
    return inspectPkcs12File(path, data, password, result, detail);
}

// One "label: value" line per field in fixed order; p12-algorithms and friendly-name appear only
// when set, and each warning gets its own line.
QString InspectResult::text() const {
    QString t;
    auto line = [&t](const char* label, const QString& value) {
        t += QLatin1String(label) + QStringLiteral(": ") + value + QStringLiteral("\n");
    };
    line("file", file);
    line("type", type);
    line("subject", subject);
    line("issuer", issuer);
    line("serial", serial);
    line("not-before", notBefore);
    line("not-after", notAfter);
    line("days-left", QString::number(daysLeft));
    line("key-matches", keyMatches ? QStringLiteral("yes") : QStringLiteral("no"));
    // Shows "none found" rather than an empty value when no key was read.
    line("key-source", keyFound ? keySource : QStringLiteral("none found"));
    line("p12-profile", p12Profile.isEmpty() ? QStringLiteral("none") : p12Profile);
    if (!p12Algorithms.isEmpty()) {
        line("p12-algorithms", p12Algorithms);
    }
    if (!friendlyName.isEmpty()) {
        line("friendly-name", friendlyName);
    }
    for (const QString& warning : warnings) {
        line("warning", warning);
    }
    return t;
}

// Same fields as text() under snake_case keys, all always present: empty optional strings become
// JSON null and warnings an array, possibly empty.
QJsonObject InspectResult::json() const {
    auto orNull = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    QJsonObject o;
    o.insert(QStringLiteral("file"), file);
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("issuer"), issuer);
    o.insert(QStringLiteral("serial"), serial);
    o.insert(QStringLiteral("not_before"), notBefore);
    o.insert(QStringLiteral("not_after"), notAfter);
    // QJsonValue keeps numbers as double, hence the conversion.
    o.insert(QStringLiteral("days_left"), double(daysLeft));
    o.insert(QStringLiteral("key_matches"), keyMatches);
    o.insert(QStringLiteral("key_source"), orNull(keySource));
    o.insert(QStringLiteral("p12_profile"), orNull(p12Profile));
    o.insert(QStringLiteral("p12_algorithms"), orNull(p12Algorithms));
    o.insert(QStringLiteral("friendly_name"), orNull(friendlyName));
    o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    return o;
}
