#pragma once

// What the flow tests share: files of the user's own planted in a
// certificate directory and a snapshot that shows any change to them,
// stand-in archivers that fail the way a real `zip` can, a search path that
// points at one of them for a while, and oracles on the command-line tools
// for the key in a history file or a package. Header-only.

#include "BuildConfig.h"
#include "ToolRun.h"
#include "engine/cert/OptManager.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <sys/stat.h>

namespace FlowTestFixture {

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(bytes) == bytes.size();
}

// An executable shell script for the owner.
inline bool writeScript(const QString& path, const QByteArray& body) {
    return writeFile(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

// The permission bits of path itself (not through a link), or -1.
inline int fileMode(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

// The user's own files, planted in the certificate directory before an
// export: an unpacked earlier package of another merchant (README.txt and
// its private key) and an unrelated file.
inline const QMap<QString, QByteArray>& userFiles() {
    static const QMap<QString, QByteArray> files = {
        {"README.txt", "Notes on the package of merchant 11112222, kept by the user.\n"},
        {"apiclient_key.pem", "-----BEGIN PRIVATE KEY-----\n"
                              "the only copy of merchant 11112222's key\n"
                              "-----END PRIVATE KEY-----\n"},
        {"accounts.txt", "unrelated\n"},
    };
    return files;
}

// Writes userFiles() into dir with time stamps of long ago (a file written
// again would show it); the key is owner-only. False if any step fails.
inline bool plantUserFiles(const QString& dir) {
    const QDateTime past(QDate(2021, 6, 1), QTime(12, 0));
    for (auto it = userFiles().cbegin(); it != userFiles().cend(); ++it) {
        const QString path = dir + "/" + it.key();
        if (!writeFile(path, it.value())) {
            return false;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(past, QFileDevice::FileModificationTime)) {
            return false;
        }
    }
    return QFile::setPermissions(dir + "/apiclient_key.pem",
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// What one directory entry looked like.
struct Entry {
    QByteArray bytes;
    QDateTime modified;
    int mode = -1;
    bool operator==(const Entry& o) const {
        return bytes == o.bytes && modified == o.modified && mode == o.mode;
    }
};

// Every entry of dir, hidden ones included.
inline QMap<QString, Entry> snapshot(const QString& dir) {
    QMap<QString, Entry> out;
    const QDir d(dir);
    for (const QFileInfo& info :
         d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        Entry e;
        e.bytes = info.isFile() ? readAll(info.filePath()) : QByteArray("<not a file>");
        e.modified = info.lastModified();
        e.mode = fileMode(info.filePath());
        out.insert(info.fileName(), e);
    }
    return out;
}

// The names of the entries of before that are missing or different in
// after (empty: all of them as they were).
inline QStringList changedEntries(const QMap<QString, Entry>& before,
                                  const QMap<QString, Entry>& after) {
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || !(after.value(it.key()) == it.value())) {
            changed << it.key();
        }
    }
    return changed;
}

// Stand-in archivers, each as "zip" in a directory of its own under bin:
//   none    no zip at all
//   crash   starts an archive, then dies of SIGSEGV
//   noop    writes nothing and exits 0
//   warn    the real zip, then exit code 12
//   killed  the real zip, then cuts the archive short and dies of SIGKILL
//   cut     the real zip, then cuts the archive short and exits 0
// False if the real zip is missing or a script cannot be written.
inline bool makeFakeZips(const QString& bin) {
    const QString realZip = QStandardPaths::findExecutable("zip");
    if (realZip.isEmpty()) {
        return false;
    }
    const QByteArray zip = "'" + QFile::encodeName(realZip) + "'";
    for (const char* sub : {"none", "crash", "noop", "warn", "killed", "cut"}) {
        if (!QDir(bin).mkpath(sub)) {
            return false;
        }
    }
    return writeScript(bin + "/crash/zip", "printf 'PK\\003\\004 partial' > \"$2\"\n"
                                           "kill -SEGV $$\n") &&
           writeScript(bin + "/noop/zip", "echo 'zip warning: name not matched'\nexit 0\n") &&
           writeScript(bin + "/warn/zip", zip + " \"$@\" || exit 1\nexit 12\n") &&
           writeScript(bin + "/killed/zip", zip + " -q \"$@\" || exit 1\n"
                                                  "size=$(wc -c < \"$2\")\n"
                                                  "truncate -s $((size / 2)) \"$2\"\n"
                                                  "kill -KILL $$\n") &&
           writeScript(bin + "/cut/zip", zip + " -q \"$@\" || exit 1\n"
                                               "size=$(wc -c < \"$2\")\n"
                                               "truncate -s $((size / 2)) \"$2\"\n"
                                               "exit 0\n");
}

// Sets PATH for its lifetime (an empty path: leaves it as it is).
class PathGuard {
public:
    explicit PathGuard(const QByteArray& path) : m_old(qgetenv("PATH")) {
        if (!path.isEmpty()) {
            qputenv("PATH", path);
        }
    }
    ~PathGuard() { qputenv("PATH", m_old); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    QByteArray m_old;
};

// Oracles, all through the command-line tools.

// The public key (PEM) of the key in the merchant's history file, decrypted
// and read by the openssl tool; empty if there is no file or it does not
// hold a key.
inline QByteArray historyPublicKey(const QString& spNo, const std::string& spName) {
    const QString path = OptManager::optFilePath(spNo.toStdString(), spName);
    if (!QFileInfo::exists(path)) {
        return QByteArray();
    }
    const QByteArray keyHex = QByteArray(BuildConfig::kHistoryKey).left(16).toHex();
    const ToolRun plain =
        ToolRun::run("openssl", {"enc", "-d", "-aes-128-cbc", "-nopad", "-a", "-A", "-K",
                                 QString::fromLatin1(keyHex.leftJustified(32, '0')), "-iv",
                                 QString(32, '0'), "-in", path});
    if (plain.exitCode != 0) {
        return QByteArray();
    }
    QByteArray json = plain.out;
    const int zero = json.indexOf('\0');
    if (zero >= 0) {
        json.truncate(zero);
    }
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (object.value("spNo").toString() != spNo) {
        return QByteArray();
    }
    const ToolRun pub =
        ToolRun::run("openssl", {"pkey", "-pubout"}, object.value("key").toString().toUtf8());
    return pub.exitCode == 0 ? pub.out : QByteArray();
}

// The public key of the private key packed in the archive: the one in the
// PKCS#12 file (password: the merchant number), which must be the one in
// apiclient_key.pem and belong to the packed certificate. Empty (and, if
// why is given, the reason) otherwise.
inline QByteArray archivePublicKey(const QString& archive, const QString& spNo, QString* why) {
    QTemporaryDir out;
    if (ToolRun::run("unzip", {"-q", archive, "-d", out.path()}).exitCode != 0) {
        if (why != nullptr) {
            *why = "unzip failed";
        }
        return QByteArray();
    }
    const ToolRun p12 =
        ToolRun::run("openssl", {"pkcs12", "-legacy", "-in", out.filePath("apiclient_cert.p12"),
                                 "-passin", "pass:" + spNo, "-nodes", "-nocerts"});
    const ToolRun p12Pub = ToolRun::run("openssl", {"pkey", "-pubout"}, p12.out);
    const ToolRun pemPub =
        ToolRun::run("openssl", {"pkey", "-pubout", "-in", out.filePath("apiclient_key.pem")});
    const ToolRun certPub = ToolRun::run(
        "openssl", {"x509", "-noout", "-pubkey", "-in", out.filePath("apiclient_cert.pem")});
    if (p12.exitCode != 0 || p12Pub.exitCode != 0 || p12Pub.out.isEmpty()) {
        if (why != nullptr) {
            *why = "no key in the PKCS#12 file";
        }
        return QByteArray();
    }
    if (pemPub.out != p12Pub.out || certPub.out != p12Pub.out) {
        if (why != nullptr) {
            *why = "apiclient_key.pem or apiclient_cert.pem do not match the PKCS#12 key";
        }
        return QByteArray();
    }
    return p12Pub.out;
}

// `unzip -t` passes and the archive holds the four files of a package.
inline bool archiveComplete(const QString& archive) {
    if (ToolRun::run("unzip", {"-tq", archive}).exitCode != 0) {
        return false;
    }
    const ToolRun list = ToolRun::run("unzip", {"-Z1", archive});
    return list.exitCode == 0 && QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts) ==
                                     QStringList({"apiclient_cert.p12", "apiclient_cert.pem",
                                                  "apiclient_key.pem", "README.txt"});
}

// Every .zip file under dir (hidden directories included) that was not there
// before or has changed since.
inline QStringList newZipFiles(const QString& dir, const QMap<QString, Entry>& before) {
    QStringList out;
    QDirIterator it(dir, {"*.zip"}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(dir).relativeFilePath(path);
        if (!before.contains(rel) || !(before.value(rel).bytes == readAll(path))) {
            out << path;
        }
    }
    return out;
}

} // namespace FlowTestFixture
