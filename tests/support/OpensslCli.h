#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The openssl command-line tool as an independent oracle for tests: makes
// keys, CSRs and signatures, and checks certificates. Every call waits for
// the tool (30 s at most).
class OpensslCli {
public:
    // Runs "openssl args..." with input on stdin. Stdout, or empty with ok
    // false (and a warning with stderr) when it fails.
    static QByteArray run(const QStringList& args, const QByteArray& input = QByteArray(),
                          bool* ok = nullptr);

    // A new RSA-2048 key in keyPath and the PEM text of a CSR for it with
    // the tool's subject fields and the given CN (none when cn is empty).
    static QByteArray makeCsr(const QString& keyPath, const QString& cn,
                              const QString& ou = QStringLiteral("Shop"));
    // Base64 (one line) of the SHA-256 PKCS#1 v1.5 signature over data.
    static QByteArray signBase64(const QString& keyPath, const QByteArray& data);
    // True when "openssl verify -CAfile caFile" accepts the PEM certificate.
    static bool verify(const QString& caFile, const QByteArray& certPem);
    // The public key (PEM) of a certificate, of a CSR, of a private key file.
    static QByteArray certPublicKey(const QByteArray& certPem);
    static QByteArray csrPublicKey(const QByteArray& csrPem);
    static QByteArray keyFilePublicKey(const QString& keyPath);
    // "openssl x509 -noout <options>" output for a PEM certificate.
    static QByteArray certText(const QByteArray& certPem, const QStringList& options);
};
