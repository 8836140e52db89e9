#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

struct X509ReqFree {
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// The development CA of the local certificate service and its TLS
// certificate for localhost, kept in a state directory:
//   ca.pem, ca.key    the CA (the key readable by the owner only)
//   tls.pem, tls.key  the server certificate (SAN DNS:localhost, IP:127.0.0.1)
// Created on first start, reused afterwards.
class CertAuthority {
public:
    // Loads the files from stateDir, creating whatever is missing (a TLS
    // certificate that no longer fits the CA or is about to expire is
    // replaced). False and a message on failure.
    bool loadOrCreate(const QString& stateDir, QString* error);

    QString caCertPath() const { return m_dir + QStringLiteral("/ca.pem"); }
    QString caKeyPath() const { return m_dir + QStringLiteral("/ca.key"); }
    QString tlsCertPath() const { return m_dir + QStringLiteral("/tls.pem"); }
    QString tlsKeyPath() const { return m_dir + QStringLiteral("/tls.key"); }

    QByteArray tlsCertPem() const { return m_tlsCertPem; }
    QByteArray tlsKeyPem() const { return m_tlsKeyPem; }

    // Issues a client certificate (v3, random serial, one year, clientAuth)
    // with the subject of req for publicKey, signed by the CA. Empty on
    // failure.
    QByteArray issueClientCert(X509_REQ* req, EVP_PKEY* publicKey, QString* error) const;

    // Parses a PEM certificate request; null if it is not one.
    static X509ReqPtr parseCsr(const QByteArray& pem);
    // True when the request's own signature is valid.
    static bool csrSelfSignatureValid(X509_REQ* req);
    // The single commonName of the request's subject; empty if there is none
    // or more than one.
    static QString csrCommonName(X509_REQ* req);
    // RSASSA-PKCS1-v1_5 with SHA-256 over data, checked with key.
    static bool verifySha256Signature(EVP_PKEY* key, const QByteArray& data,
                                      const QByteArray& signature);
    static EvpPkeyPtr generateRsaKey(int bits);
    // The text of the earliest pending OpenSSL error (and the queue cleared).
    static QString lastOpenSslError();

private:
    bool createCa(QString* error);
    bool createTlsCert(QString* error);
    bool tlsCertUsable(X509* cert, EVP_PKEY* key) const;

    QString m_dir;
    EvpPkeyPtr m_caKey;
    X509Ptr m_caCert;
    QByteArray m_tlsCertPem;
    QByteArray m_tlsKeyPem;
};
