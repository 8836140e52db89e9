#pragma once

#include <QString>
#include <QStringList>

class LmBaseWindow;

// The certificate package export shared by the merchant information step and
// the certificate paste step: checks the certificate against the session's
// key, writes "apiclient_cert.p12", "apiclient_cert.pem" and
// "apiclient_key.pem" into the certificate directory, adds "README.txt",
// packs the four files with the `zip` command, removes the loose files and
// the merchant's history, and pushes the result step. Failures are shown by
// the host screen's help box (type 5).
class CertPackageExporter {
public:
    // Runs one export for host with certText (already trimmed by the caller).
    // exporting is the host's re-entrancy guard: a call while it is set does
    // nothing; it is set for the whole run and cleared on every way out.
    // Returns 0 on success, -1 when the guard refused the call, otherwise the
    // code that was shown.
    static int exportCertFile(LmBaseWindow* host, bool& exporting, const QString& certText);

    // Merchant number + "_" + local date "yyyyMMdd" + "_cert.zip".
    static QString createZipFileName();

    // Copies the user-instruction file to <certificate directory>/README.txt
    // without overwriting; logs "copy cert user instruction file fail" and
    // returns false when the copy fails.
    static bool copyReadmeFile();

    // The compiled-in user-instruction file.
    static QString readmeSourcePath();

    // A path as a command-line argument that no program can take for an
    // option: relative paths get a leading "./".
    static QString pathArgument(const QString& path);

    // The four packed files of directory dir, in packing order.
    static QStringList packageFiles(const QString& dir);

private:
    static int runExport(LmBaseWindow* host, const QString& certText);
};
