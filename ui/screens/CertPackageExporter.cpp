#include "ui/screens/CertPackageExporter.h"

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "ui/LmBaseWindow.h"
#include "ui/ProgressManager.h"
#include "ui/screens/LmDialogImportCertResult.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const char kP12Name[] = "apiclient_cert.p12";
const char kCertPemName[] = "apiclient_cert.pem";
const char kKeyPemName[] = "apiclient_key.pem";
const char kReadmeName[] = "README.txt";
constexpr int kExportHelpType = 5;
constexpr int kZipFailed = 50001;
constexpr int kWrongCertFormat = 10009;

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

// What an archive path held before the archiver ran, to tell an archive
// written by this run from one left over by an earlier export.
struct FileSnapshot {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    QByteArray sha256;

    static FileSnapshot of(const QString& path) {
        FileSnapshot s;
        const QFileInfo info(path);
        if (!info.isFile()) {
            return s;
        }
        s.exists = true;
        s.size = info.size();
        s.modified = info.lastModified();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (hash.addData(&file)) {
                s.sha256 = hash.result();
            }
        }
        return s;
    }

    bool sameAs(const FileSnapshot& o) const {
        return exists == o.exists && size == o.size && modified == o.modified && sha256 == o.sha256;
    }
};

// The archiver's process. The archive holds the private key, so the child
// creates its files for the owner only.
class ArchiverProcess : public QProcess {
public:
    explicit ArchiverProcess(QObject* parent) : QProcess(parent) {}

protected:
    void setupChildProcess() override {
#ifdef Q_OS_UNIX
        ::umask(077);
#endif
    }
};

} // namespace

QString CertPackageExporter::createZipFileName() {
    const QString spNo = QString::fromStdString(CertManager::getInstance()->m_spNo);
    return spNo + QStringLiteral("_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral("_cert.zip");
}

QString CertPackageExporter::readmeSourcePath() {
    // The resource lives in a static library: make sure it is registered.
    Q_INIT_RESOURCE(readme);
    return QStringLiteral(":/readme/README.txt");
}

bool CertPackageExporter::copyReadmeFile() {
    const QString target =
        CertManager::getInstance()->m_certDir + QStringLiteral("/") + QLatin1String(kReadmeName);
    if (!QFile::copy(readmeSourcePath(), target)) {
        Log::getInstance()->writeLog("copy cert user instruction file fail");
        return false;
    }
    // A copy from the resource is read-only; the user may edit or remove it.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return true;
}

QString CertPackageExporter::pathArgument(const QString& path) {
    if (!path.isEmpty() && QDir::isRelativePath(path)) {
        return QStringLiteral("./") + path;
    }
    return path;
}

QStringList CertPackageExporter::packageFiles(const QString& dir) {
    const QString prefix = dir + QStringLiteral("/");
    return {prefix + QLatin1String(kP12Name), prefix + QLatin1String(kCertPemName),
            prefix + QLatin1String(kKeyPemName), prefix + QLatin1String(kReadmeName)};
}

int CertPackageExporter::exportCertFile(LmBaseWindow* host, bool& exporting,
                                        const QString& certText) {
    if (exporting) {
        return -1;
    }
    exporting = true;
    const int code = runExport(host, certText);
    exporting = false;
    return code;
}

int CertPackageExporter::runExport(LmBaseWindow* host, const QString& certText) {
    CertManager* session = CertManager::getInstance();
    Log* log = Log::getInstance();

    if (!CertServiceProtocol::isCertString(certText)) {
        host->showHelpMsg(kExportHelpType, kWrongCertFormat);
        return kWrongCertFormat;
    }

    const std::string cert = certText.toUtf8().toStdString();
    int code = toInt(session->checkP12Cert(cert));
    if (code != 0) {
        host->showHelpMsg(kExportHelpType, code);
        return code;
    }

    const QString dir = session->m_certDir;
    code = toInt(session->importP12Cert(
        cert, (dir + QStringLiteral("/") + QLatin1String(kP12Name)).toUtf8().toStdString()));
    if (code != 0) {
        host->showHelpMsg(kExportHelpType, code);
        return code;
    }

    copyReadmeFile();

    const QString archive = dir + QStringLiteral("/") + createZipFileName();
    const QStringList inputs = packageFiles(dir);
    for (const QString& input : inputs) {
        if (QFileInfo::exists(input)) {
            log->writeLog("compress file:%s", utf8(input).constData());
        } else {
            log->writeLog("file not exist:%s", utf8(input).constData());
        }
    }

    // `zip` updates an archive of the same name in place; only an archive
    // that this run created or changed holds the new key.
    const FileSnapshot before = FileSnapshot::of(archive);

    QStringList arguments{QStringLiteral("-j"), pathArgument(archive)};
    for (const QString& input : inputs) {
        arguments << pathArgument(input);
    }
    ArchiverProcess zip(host);
    zip.start(QStringLiteral("zip"), arguments, QIODevice::ReadWrite);
    const bool finished = zip.waitForFinished(-1);
    if (!finished || zip.error() == QProcess::FailedToStart) {
        log->writeLog("compress start failed...");
        host->showHelpMsg(kExportHelpType, kZipFailed);
        return kZipFailed;
    }
    if (zip.exitStatus() != QProcess::NormalExit) {
        log->writeLog("compress failed...%d", static_cast<int>(zip.exitStatus()));
        host->showHelpMsg(kExportHelpType, kZipFailed);
        return kZipFailed;
    }
    const FileSnapshot after = FileSnapshot::of(archive);
    if (!after.exists) {
        log->writeLog("compress failed,file not exist:%s", utf8(archive).constData());
        host->showHelpMsg(kExportHelpType, kZipFailed);
        return kZipFailed;
    }
    if (before.exists && after.sameAs(before)) {
        log->writeLog("compress failed,archive not written:%s (exit code %d)",
                      utf8(archive).constData(), zip.exitCode());
        host->showHelpMsg(kExportHelpType, kZipFailed);
        return kZipFailed;
    }

    log->writeLog("compress success:%s", utf8(archive).constData());
    QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QString& input : inputs) {
        QFile::remove(input);
    }
    host->report(5);
    OptManager::removeOptHistory(session->m_spNo, session->m_spName);

    auto* result = new LmDialogImportCertResult(nullptr);
    result->setCertFileDir(dir);
    ProgressManager::getInstance()->goNextView(result);
    return 0;
}
