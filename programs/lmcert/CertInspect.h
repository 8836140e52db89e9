#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What lmcert inspect finds in a certificate package (.zip), a PKCS#12 file
// or a PEM certificate. Reads only; nothing is written.
struct InspectResult {
    QString file; // absolute path
    QString type; // "package", "pkcs12", "certificate"
    QString subject;
    QString issuer;
    QString serial;    // upper-case hexadecimal, as "openssl x509 -serial"
    QString notBefore; // UTC, yyyy-MM-ddTHH:mm:ssZ
    QString notAfter;
    qint64 daysLeft = 0; // whole days until not-after (negative once expired)
    bool keyFound = false;
    bool keyMatches = false; // a key was found and every key found fits
    QString keySource;       // where the key came from ("apiclient_cert.p12", ...)
    QString p12Profile;      // "legacy", "modern"; empty without a PKCS#12 file
    QString p12Algorithms;   // for people: the bags' encryption and the MAC
    QString friendlyName;    // of the PKCS#12 bags; empty if none
    QStringList warnings;    // things that do not fit together

    // The text lines of lmcert inspect ("subject: ...", one per field).
    QString text() const;
    // The --json object.
    QJsonObject json() const;
};

class CertInspect {
public:
    // Inspects path. password: the PKCS#12 password given on the command
    // line, or null to try the merchant ID from the file's name and the CN of
    // the package's certificate. Returns 0 with *result filled, or a code of
    // the error catalogue with *detail saying why in the user's terms:
    // 20001 (the file or archive cannot be read), 20002 (no certificate),
    // 20052 (not a readable PKCS#12 file), 20061 (no password opens the
    // PKCS#12 file).
    static int inspect(const QString& path, const QString* password, InspectResult* result,
                       QString* detail);
};
