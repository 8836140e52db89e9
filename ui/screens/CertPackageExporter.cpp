/*
 * Screen-side wrapper around CertPackageExport. The four static helpers forward unchanged.
 * exportCertFile runs one export under the host's guard flag, then either shows the failure code
 * in the host's help box or hands ProgressManager a new result screen, told the certificate
 * directory, as the next view.
 */
#include "ui/screens/CertPackageExporter.h"

#include "engine/app/ErrorCode.h"
#include "engine/cert/CertManager.h"
#include "flow/CertPackageExport.h"
#include "ui/LmBaseWindow.h"
#include "ui/ProgressManager.h"
#include "ui/screens/LmDialogImportCertResult.h"

QString CertPackageExporter::createZipFileName() {
    return CertPackageExport::createZipFileName();
}

bool CertPackageExporter::copyReadmeFile() {
    return CertPackageExport::copyReadmeFile();
}

QString CertPackageExporter::readmeSourcePath() {
    return CertPackageExport::readmeSourcePath();
}

QString CertPackageExporter::pathArgument(const QString& path) {
    return CertPackageExport::pathArgument(path);
}

// The guard is a reference to a flag the host owns, so the flag set here is the one that a second
// click on the same screen sees.
int CertPackageExporter::exportCertFile(LmBaseWindow* host, bool& exporting,
                                        const QString& certText) {
    if (exporting) {
        return -1;
    }
    exporting = true;
    // The directory the export wrote into, as the session held it.
    const QString dir = CertManager::getInstance()->m_certDir;
    const ErrorCode code = CertPackageExport::exportPackage(certText);
    if (code != ErrorCode::Success) {
        host->showHelpMsg(toInt(HelpType::Export), toInt(code));
    } else {
        auto* result = new LmDialogImportCertResult(nullptr);
        result->setCertFileDir(dir);
        ProgressManager::getInstance()->goNextView(result);
    }
    exporting = false;
    return toInt(code);
}
