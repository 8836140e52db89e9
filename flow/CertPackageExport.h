#pragma once

#include "engine/app/ErrorCode.h"
#include "engine/cert/P12Profile.h"

#include <QString>
#include <QStringList>

// The certificate package export: checks the certificate against the
// session's key and packs "apiclient_cert.p12", "apiclient_cert.pem",
// "apiclient_key.pem" and "README.txt" with the `zip` command into
// <merchant number>_<yyyyMMdd>_cert.zip in the session's certificate
// directory.
//
// The package is assembled in a private staging directory (mode 0700, unique
// name) inside the certificate directory and only the finished archive is
// moved out of it, without replacing anything. Whatever the outcome, the
// staging directory is removed again and nothing else in the certificate
// directory is created, changed or removed; the user's own files there
// (an unpacked earlier package, another merchant's key) stay as they are.
// The archiver writes a ".part" name; only a whole archive (its end record
// and central directory intact, every packed file in it) is given the
// package's name. Staging directories left by a killed export (no process
// holds their lock, unchanged for a minute) are removed by the next export
// into the same directory.
//
// Only when this run placed the archive are the usage report 5 sent and the
// merchant's history (the saved key) removed. GUI thread only; the archiver
// is waited for without a time limit.
//
// The PKCS#12 file has the legacy profile unless the caller asks for
// another (the command-line tool's --profile); the package's README.txt
// names the profile and says how to open the file.
class CertPackageExport {
public:
    // Runs one export with certText (already trimmed by the caller) for the
    // session's merchant, key and certificate directory. On success returns
    // ErrorCode::Success and, if archivePath is given, stores the archive's
    // path there. Otherwise returns the code to show: WrongCertFormat, a
    // code of CertManager::checkP12Cert/importP12Cert, or ZipFailed (also
    // when an archive of the same name already exists, and when the archiver
    // exited normally but left no whole archive of the packed files).
    [[nodiscard]] static ErrorCode exportPackage(const QString& certText,
                                                 QString* archivePath = nullptr,
                                                 P12Profile profile = P12Profile::Legacy);

    // Merchant number + "_" + local date "yyyyMMdd" + "_cert.zip".
    static QString createZipFileName();

    // Copies the user-instruction file of the profile to dir + "/README.txt"
    // without overwriting; logs "copy cert user instruction file fail" and
    // returns false when the copy fails.
    static bool copyReadmeFile(const QString& dir, P12Profile profile = P12Profile::Legacy);
    // The legacy one into the session's certificate directory.
    static bool copyReadmeFile();

    // The compiled-in user-instruction file of the profile.
    static QString readmeSourcePath(P12Profile profile = P12Profile::Legacy);

    // A path as a command-line argument that no program can take for an
    // option: relative paths get a leading "./".
    static QString pathArgument(const QString& path);

    // The four packed files of directory dir, in packing order.
    static QStringList packageFiles(const QString& dir);
};
