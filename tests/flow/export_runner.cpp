// Test helper: one certificate package export in a process of its own, so
// that a test can kill it (SIGKILL at a random moment) or limit the size of
// the files it and its archiver may write.
//
//   export_runner CERT_DIR SPNO SPNAME CERT_FILE [MAX_FILE_BYTES]
//
// The merchant's key comes from its history under $HOME, as when the wizard
// is started again. Prints "ready" once the key is restored and the export
// begins, then the export's code (0 on success) and, on success, the
// archive path; exit 0 once the export has run, 2 when the key
// cannot be restored or the certificate file cannot be read.
//
// MAX_FILE_BYTES: no file written by this process or its children may grow
// beyond it (RLIMIT_FSIZE); a write past it fails as on a full disk
// (SIGXFSZ is ignored, which the archiver inherits).

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertPackageExport.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: export_runner CERT_DIR SPNO SPNAME CERT_FILE [MAX_FILE_BYTES]\n");
        return 1;
    }
    Log::getInstance()->init("LmCertUtil.log");
    if (argc == 6) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[5], nullptr, 10);
        const struct rlimit lim { limit, limit };
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    QFile certFile(QString::fromLocal8Bit(argv[4]));
    if (!certFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "export_runner: cannot read %s\n", argv[4]);
        return 2;
    }
    const QString cert = QString::fromUtf8(certFile.readAll()).trimmed();

    if (!OptManager::isOptFileExist(argv[2], argv[3])) {
        std::fprintf(stderr, "export_runner: no saved key\n");
        return 2;
    }
    CertManager* session = CertManager::getInstance();
    session->m_certDir = QString::fromLocal8Bit(argv[1]);
    session->setProperty(argv[2], argv[3]);
    std::string csr;
    const ErrorCode restored = session->getCSR(csr);
    if (restored != ErrorCode::Success) {
        std::fprintf(stderr, "export_runner: no key: %d\n", toInt(restored));
        return 2;
    }
    session->m_csr = csr;

    std::printf("ready\n");
    std::fflush(stdout);
    QString archive;
    const ErrorCode code = CertPackageExport::exportPackage(cert, &archive);
    std::printf("%d\n", toInt(code));
    if (code == ErrorCode::Success) {
        std::printf("%s\n", QFile::encodeName(archive).constData());
    }
    std::fflush(stdout);
    return 0;
}
