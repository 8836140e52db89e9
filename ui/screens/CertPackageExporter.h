#pragma once

#include <QString>

class LmBaseWindow;

// The screen side of the certificate package export (flow/CertPackageExport),
// shared by the merchant information step and the certificate paste step:
// guards the host screen against a second export, shows a failure with the
// host's help box (type 5) and, on success, pushes the result step for the
// certificate directory.
class CertPackageExporter {
public:
    // Runs one export for host with certText (already trimmed by the caller).
    // exporting is the host's re-entrancy guard: a call while it is set does
    // nothing; it is set for the whole run and cleared on every way out.
    // Returns 0 on success, -1 when the guard refused the call, otherwise the
    // code that was shown.
    static int exportCertFile(LmBaseWindow* host, bool& exporting, const QString& certText);

    // The shared helpers of the export, for the screens' own members.
    static QString createZipFileName();
    static bool copyReadmeFile();
    static QString readmeSourcePath();
    static QString pathArgument(const QString& path);
};
