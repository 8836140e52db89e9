/*
 * Finds the user's home directory: HOME if it is set and non-empty, else the passwd entry for the
 * real uid, else Qt's homePath. path() decodes that and cleans it.
 */
#include "engine/app/HomeDir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

std::string HomeDir::accountHome(unsigned int uid) {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? size_t(hint) : size_t(16384));
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found);
        // On ERANGE the buffer doubles, starting from the sysconf hint or 16384. Once it reaches 1
        // MiB, a further ERANGE returns an empty string.
        if (rc == ERANGE && buf.size() < (size_t(1) << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
            return std::string();
        }
        return std::string(found->pw_dir);
    }
}

std::string HomeDir::localPath() {
    const char* env = std::getenv("HOME");
    if (env != nullptr && *env != '\0') {
        return std::string(env);
    }
    const std::string account = accountHome(::getuid());
    if (!account.empty()) {
        return account;
    }
    return QFile::encodeName(QDir::homePath()).toStdString();
}

QString HomeDir::path() {
    return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(localPath())));
}
