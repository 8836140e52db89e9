#include "flow/CertPackageExport.h"

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/net/ServiceReport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kP12Name[] = "apiclient_cert.p12";
const char kCertPemName[] = "apiclient_cert.pem";
const char kKeyPemName[] = "apiclient_key.pem";
const char kReadmeName[] = "README.txt";
// Staging directories: hidden, and unique through mkdtemp's six-character
// suffix.
const char kStagingPrefix[] = ".LmCertUtil-export-";

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

// The archiver's process. The archive holds the private key, so the child
// creates its files for the owner only.
class ArchiverProcess : public QProcess {
public:
    ArchiverProcess() = default;

protected:
    void setupChildProcess() override { ::umask(077); }
};

// The private directory in which one export assembles its package: a unique
// name with mode 0700 inside the certificate directory, so that the finished
// archive reaches its place by a rename on the same file system. It goes
// with everything in it when the export ends, whichever way that is.
//
// While the export runs it holds a lock on the directory (flock); the lock
// goes with the process. A staging directory that nobody holds and that has
// not changed for a while was left by an export that was killed: the next
// export into the same directory removes it (removeStale).
class StagingDir {
public:
    StagingDir() = default;
    ~StagingDir() { remove(); }
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;

    // Creates the directory inside parent; on failure returns false and
    // describes why.
    bool create(const QString& parent, std::string* why) {
        QByteArray path =
            QFile::encodeName(parent + QStringLiteral("/") + QLatin1String(kStagingPrefix) +
                              QStringLiteral("XXXXXX"));
        if (::mkdtemp(path.data()) == nullptr) {
            *why = "create staging directory " + path.toStdString() + ": " + std::strerror(errno);
            return false;
        }
        m_path = QFile::decodeName(path);
        // Without a lock (a file system without flock) the directory is
        // only ever removed by this export.
        m_lock = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_lock >= 0) {
            ::flock(m_lock, LOCK_EX | LOCK_NB);
        }
        return true;
    }

    // Removes the staging directories in parent that were left by exports
    // that were killed: named as ours, a directory of this user with mode
    // 0700, not locked, unchanged for kStaleSeconds (a new one is created
    // and locked within that time).
    static void removeStale(const QString& parent) {
        const QStringList names =
            QDir(parent).entryList({QLatin1String(kStagingPrefix) + QStringLiteral("??????")},
                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString path = parent + QStringLiteral("/") + name;
            const QByteArray local = QFile::encodeName(path);
            struct stat st {};
            if (::lstat(local.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700 ||
                std::time(nullptr) - st.st_mtime < kStaleSeconds) {
                continue;
            }
            const int fd =
                ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            struct stat opened {};
            if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                opened.st_ino == st.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                const bool removed = QDir(path).removeRecursively();
                Log::getInstance()->writeLog("remove stale staging directory:%d ------ %s",
                                             removed ? 1 : 0, utf8(path).constData());
            }
            ::close(fd);
        }
    }

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QStringLiteral("/") + name; }

    void remove() {
        if (m_path.isEmpty()) {
            return;
        }
        if (!QDir(m_path).removeRecursively()) {
            Log::getInstance()->writeLog("remove staging directory failed:%s",
                                         utf8(m_path).constData());
        }
        m_path.clear();
        if (m_lock >= 0) {
            ::close(m_lock);
            m_lock = -1;
        }
    }

private:
    static constexpr std::time_t kStaleSeconds = 60;
    QString m_path;
    int m_lock = -1;
};

// True when path names a regular file itself (not through a link).
bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The number of n bytes (little-endian) at p.
quint32 littleEndian(const uchar* p, int n) {
    quint32 value = 0;
    for (int i = n - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// True when the file at path is a whole zip archive holding an entry of each
// of names: its end record closes the file, its central directory lies right
// before that record, and every entry's local header and data lie before the
// directory. An archive cut short (an archiver that died or ran out of space
// while writing, yet exited normally) fails; on failure *why says what is
// wrong.
bool isWholeArchive(const QString& path, const QStringList& names, std::string* why) {
    constexpr qint64 kMaxBytes = 64 * 1024 * 1024; // a package is a few KiB
    constexpr qint64 kEndRecord = 22;
    constexpr qint64 kDirEntry = 46;
    constexpr qint64 kLocalHeader = 30;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = "cannot read the archive";
        return false;
    }
    const qint64 size = file.size();
    if (size < kEndRecord || size > kMaxBytes) {
        *why = "archive of " + std::to_string(size) + " bytes";
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() != size) {
        *why = "cannot read the archive";
        return false;
    }
    const auto* d = reinterpret_cast<const uchar*>(data.constData());

    // The end record (22 bytes and a comment that runs to the end).
    qint64 end = -1;
    for (qint64 pos = size - kEndRecord; pos >= 0 && pos >= size - kEndRecord - 0xFFFF; --pos) {
        if (littleEndian(d + pos, 4) == 0x06054b50 &&
            pos + kEndRecord + littleEndian(d + pos + 20, 2) == size) {
            end = pos;
            break;
        }
    }
    if (end < 0) {
        *why = "no end record at the end of the archive";
        return false;
    }
    const quint32 entries = littleEndian(d + end + 10, 2);
    const qint64 dirSize = littleEndian(d + end + 12, 4);
    const qint64 dirOffset = littleEndian(d + end + 16, 4);
    if (dirOffset + dirSize != end) {
        *why = "central directory does not end at the end record";
        return false;
    }

    QStringList found;
    qint64 pos = dirOffset;
    for (quint32 i = 0; i < entries; ++i) {
        if (pos + kDirEntry > end || littleEndian(d + pos, 4) != 0x02014b50) {
            *why = "damaged central directory";
            return false;
        }
        const qint64 packedSize = littleEndian(d + pos + 20, 4);
        const qint64 nameLength = littleEndian(d + pos + 28, 2);
        const qint64 entryLength =
            kDirEntry + nameLength + littleEndian(d + pos + 30, 2) + littleEndian(d + pos + 32, 2);
        const qint64 local = littleEndian(d + pos + 42, 4);
        if (pos + entryLength > end || local + kLocalHeader > dirOffset ||
            littleEndian(d + local, 4) != 0x04034b50 ||
            local + kLocalHeader + littleEndian(d + local + 26, 2) +
                    littleEndian(d + local + 28, 2) + packedSize >
                dirOffset) {
            *why = "damaged entry";
            return false;
        }
        found << QString::fromUtf8(data.mid(int(pos + kDirEntry), int(nameLength)));
        pos += entryLength;
    }
    if (pos != end) {
        *why = "damaged central directory";
        return false;
    }
    for (const QString& name : names) {
        if (!found.contains(name)) {
            *why = "entry missing: " + name.toStdString();
            return false;
        }
    }
    return true;
}

enum class MoveResult { Moved, NameTaken, Failed };

// Moves the file from to the name to unless that name exists; an existing
// file (or directory, or link) of that name is never replaced. On Failed,
// *error holds the errno.
MoveResult moveWithoutReplacing(const QString& from, const QString& to, int* error) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return MoveResult::Moved;
    }
    if (errno == EEXIST) {
        return MoveResult::NameTaken;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        *error = errno;
        return MoveResult::Failed;
    }
#elif defined(__APPLE__)
    if (::renamex_np(src.constData(), dst.constData(), RENAME_EXCL) == 0) {
        return MoveResult::Moved;
    }
    if (errno == EEXIST) {
        return MoveResult::NameTaken;
    }
    if (errno != EINVAL && errno != ENOTSUP) {
        *error = errno;
        return MoveResult::Failed;
    }
#endif
    // A file system without an exclusive rename: a new link to an existing
    // name fails, so this does not replace either.
    if (::link(src.constData(), dst.constData()) != 0) {
        if (errno == EEXIST) {
            return MoveResult::NameTaken;
        }
        *error = errno;
        return MoveResult::Failed;
    }
    ::unlink(src.constData());
    return MoveResult::Moved;
}

} // namespace

QString CertPackageExport::createZipFileName() {
    const QString spNo = QString::fromStdString(CertManager::getInstance()->m_spNo);
    return spNo + QStringLiteral("_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral("_cert.zip");
}

QString CertPackageExport::readmeSourcePath(P12Profile profile) {
    // The resource lives in a static library: make sure it is registered.
    Q_INIT_RESOURCE(readme);
    return profile == P12Profile::Modern ? QStringLiteral(":/readme/README-modern.txt")
                                         : QStringLiteral(":/readme/README.txt");
}

bool CertPackageExport::copyReadmeFile(const QString& dir, P12Profile profile) {
    const QString target = dir + QStringLiteral("/") + QLatin1String(kReadmeName);
    if (!QFile::copy(readmeSourcePath(profile), target)) {
        Log::getInstance()->writeLog("copy cert user instruction file fail");
        return false;
    }
    // A copy from the resource is read-only; the user may edit or remove it.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return true;
}

bool CertPackageExport::copyReadmeFile() {
    return copyReadmeFile(CertManager::getInstance()->m_certDir);
}

QString CertPackageExport::pathArgument(const QString& path) {
    if (!path.isEmpty() && QDir::isRelativePath(path)) {
        return QStringLiteral("./") + path;
    }
    return path;
}

QStringList CertPackageExport::packageFiles(const QString& dir) {
    const QString prefix = dir + QStringLiteral("/");
    return {prefix + QLatin1String(kP12Name), prefix + QLatin1String(kCertPemName),
            prefix + QLatin1String(kKeyPemName), prefix + QLatin1String(kReadmeName)};
}

ErrorCode CertPackageExport::exportPackage(const QString& certText, QString* archivePath,
                                           P12Profile profile) {
    CertManager* session = CertManager::getInstance();
    Log* log = Log::getInstance();

    if (!CertServiceProtocol::isCertString(certText)) {
        return ErrorCode::WrongCertFormat;
    }

    const std::string cert = certText.toUtf8().toStdString();
    ErrorCode code = session->checkP12Cert(cert, profile);
    if (code != ErrorCode::Success) {
        return code;
    }

    // Everything is written into the staging directory; the certificate
    // directory only ever receives the finished archive.
    const QString dir = session->m_certDir;
    StagingDir::removeStale(dir);
    StagingDir staging;
    std::string why;
    if (!staging.create(dir, &why)) {
        // The directory cannot take the first file of the package.
        log->writeLog("error. %s", why.c_str());
        return ErrorCode::P12Open;
    }

    code = session->importP12Cert(
        cert, utf8(staging.filePath(QLatin1String(kP12Name))).toStdString(), profile);
    if (code != ErrorCode::Success) {
        return code;
    }

    copyReadmeFile(staging.path(), profile);

    const QString zipName = createZipFileName();
    // Not the archive's name until it is whole and in place: a staging
    // directory left by a killed export never holds a partial archive that
    // looks like the package.
    const QString stagedName = zipName + QStringLiteral(".part");
    const QString staged = staging.filePath(stagedName);
    const QString archive = dir + QStringLiteral("/") + zipName;
    const QStringList inputs = packageFiles(staging.path());
    for (const QString& input : inputs) {
        if (QFileInfo::exists(input)) {
            log->writeLog("compress file:%s", utf8(input).constData());
        } else {
            log->writeLog("file not exist:%s", utf8(input).constData());
        }
    }

    // Run inside the staging directory with paths relative to it.
    QStringList arguments{QStringLiteral("-j"), pathArgument(stagedName)};
    QStringList packed; // the entries the archive must hold
    for (const QString& input : inputs) {
        arguments << pathArgument(QFileInfo(input).fileName());
        if (QFileInfo::exists(input)) {
            packed << QFileInfo(input).fileName();
        }
    }
    ArchiverProcess zip;
    zip.setWorkingDirectory(staging.path());
    zip.start(QStringLiteral("zip"), arguments, QIODevice::ReadWrite);
    const bool finished = zip.waitForFinished(-1);
    if (!finished || zip.error() == QProcess::FailedToStart) {
        log->writeLog("compress start failed...");
        return ErrorCode::ZipFailed;
    }
    if (zip.exitStatus() != QProcess::NormalExit) {
        log->writeLog("compress failed...%d", static_cast<int>(zip.exitStatus()));
        return ErrorCode::ZipFailed;
    }
    if (!isRegularFile(staged)) {
        log->writeLog("compress failed,file not exist:%s", utf8(staged).constData());
        return ErrorCode::ZipFailed;
    }
    // The exit code does not tell whether the archive is whole; it is about
    // to replace the only other copy of the key (the history).
    std::string damage;
    if (!isWholeArchive(staged, packed, &damage)) {
        log->writeLog("compress failed,archive incomplete:%s (%s)", utf8(staged).constData(),
                      damage.c_str());
        return ErrorCode::ZipFailed;
    }

    // Owner only before it leaves the staging directory. An archive of the
    // same name in the certificate directory (an earlier package of this
    // merchant from today) may hold the only copy of an earlier key: it is
    // never replaced.
    QFile::setPermissions(staged, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    int error = 0;
    switch (moveWithoutReplacing(staged, archive, &error)) {
    case MoveResult::NameTaken:
        log->writeLog("compress failed,archive exists:%s", utf8(archive).constData());
        return ErrorCode::ZipFailed;
    case MoveResult::Failed:
        log->writeLog("compress failed,archive not moved:%s (%s)", utf8(archive).constData(),
                      std::strerror(error));
        return ErrorCode::ZipFailed;
    case MoveResult::Moved:
        break;
    }

    log->writeLog("compress success:%s", utf8(archive).constData());
    staging.remove(); // the loose files
    ServiceReport::send(ReportType::Exported);
    OptManager::removeOptHistory(session->m_spNo, session->m_spName);
    if (archivePath != nullptr) {
        *archivePath = archive;
    }
    return ErrorCode::Success;
}
