/*
 * Supports atomic file replacement and owner-only directories. replaceFile splits the path into a
 * directory and a base name, has createTemp open a new exclusive file beside the target, writes it
 * with writeAll, flushes it, closes it and renames it over the target. If any step fails, it
 * unlinks the temporary file. removeStaleTemps later finds temporary files left by killed
 * processes by the same name scheme, so the ".tmp-" literal and the alphabet in createTemp must
 * agree with kTempInfix, kTempSuffixLength and isTempSuffix. makeDir is independent of the other
 * functions.
 */
#include "engine/cert/OwnerOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

// Reads errno when called, so each caller builds its message right after the failing call, before
// anything else can change errno.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Loops because write may accept fewer bytes than asked; an interrupted write (EINTR) is retried,
// and any other error returns false with errno left for the caller.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

bool OwnerOnlyFile::makeDir(const std::string& dir, std::string* error) {
    if (dir.empty()) {
        if (error) {
            *error = "empty directory path";
        }
        return false;
    }
    // Create every missing component, parents first.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') {
            continue;
        }
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) {
                *error = errnoText("cannot create directory", part);
            }
            return false;
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) {
            *error = "not a directory: " + dir;
        }
        return false;
    }
    // mkdir leaves the mode of an already existing directory unchanged, so one open to group or
    // others is narrowed here.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (error) {
            *error = errnoText("cannot restrict directory", dir);
        }
        return false;
    }
    return true;
}

namespace {

const char kTempAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Creates a new file "<dir>/.<base>.tmp-XXXXXX" exclusively with the given
// mode (less the umask). The descriptor and its path, or -1.
int createTemp(const std::string& dir, const std::string& base, mode_t mode, std::string* tmpPath) {
    constexpr size_t kAlphabetSize = sizeof kTempAlphabet - 1;
    // After 100 names that all exist, errno is set to EEXIST so the caller's message names that
    // cause.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            // Without randomness the name is still unique enough: O_EXCL
            // makes a clash a retry, never a shared file.
            ERR_clear_error();
            // The fallback varies with the process id and the attempt number, so a retry after a
            // clash tries another name.
            const unsigned long seed = (unsigned long)::getpid() * 131u + attempt;
            for (size_t i = 0; i < sizeof bytes; ++i) {
                bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
            }
        }
        std::string name = dir + "/." + base + ".tmp-";
        for (unsigned char byte : bytes) {
            name += kTempAlphabet[byte % kAlphabetSize];
        }
        // O_EXCL refuses any existing name, a symbolic link included, so the descriptor is of a
        // file this call created.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            *tmpPath = name;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

constexpr size_t kTempSuffixLength = 6;
// Must equal the ".tmp-" that createTemp writes, or removeStaleTemps no longer recognizes its
// files.
const char kTempInfix[] = ".tmp-";

bool isTempSuffix(const std::string& s) {
    if (s.size() != kTempSuffixLength) {
        return false;
    }
    for (char c : s) {
        // strchr also finds the alphabet's terminating zero, so '\0' is excluded separately.
        if (std::strchr(kTempAlphabet, c) == nullptr || c == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace

int OwnerOnlyFile::removeStaleTemps(const std::string& dir, bool (*isOwnBase)(const std::string&),
                                    int minAgeSeconds) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
    if (!handle) {
        return 0;
    }
    const int dirFd = ::dirfd(handle.get());
    const std::time_t now = std::time(nullptr);
    const size_t infixLength = sizeof kTempInfix - 1;
    int removed = 0;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string name = entry->d_name;
        // ".<base>.tmp-XXXXXX"
        if (name.size() < 1 + 1 + infixLength + kTempSuffixLength || name[0] != '.') {
            continue;
        }
        const size_t infixAt = name.size() - kTempSuffixLength - infixLength;
        if (name.compare(infixAt, infixLength, kTempInfix) != 0 ||
            !isTempSuffix(name.substr(infixAt + infixLength)) ||
            !isOwnBase(name.substr(1, infixAt - 1))) {
            continue;
        }
        struct stat st {};
        // Looked up through dirFd without following links, so a symbolic link fails S_ISREG and is
        // kept; only this user's files with mode exactly 0600 qualify.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
            now - st.st_mtime < minAgeSeconds) {
            continue;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

OwnerOnlyFile::ReplaceResult OwnerOnlyFile::replaceFile(const std::string& path,
                                                        const std::string& data, bool ownerOnly,
                                                        std::string* error) {
    // For "keys/a.pem" the temporary file goes in "keys" with base "a.pem"; a path without a slash
    // uses ".", so the rename stays within one directory.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string tmpPath;
    const int fd = createTemp(dir, base, ownerOnly ? 0600 : 0666, &tmpPath);
    if (fd < 0) {
        if (error) {
            *error = errnoText("cannot create temporary file for", path);
        }
        return ReplaceResult::NotCreated;
    }
    // A new file owned by us: the umask can only have narrowed the mode, and
    // a key file must be exactly 0600.
    bool ok = !ownerOnly || ::fchmod(fd, 0600) == 0;
    ok = ok && writeAll(fd, data.data(), data.size());
    ok = ok && ::fsync(fd) == 0;
    if (!ok && error) {
        *error = errnoText("cannot write", tmpPath);
    }
    // A close error is reported only if every earlier step succeeded, so the first failure's
    // message is the one kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error) {
            *error = errnoText("cannot close", tmpPath);
        }
    }
    if (ok && ::rename(tmpPath.c_str(), path.c_str()) != 0) {
        ok = false;
        if (error) {
            *error = errnoText("cannot rename onto", path);
        }
    }
    if (!ok) {
        ::unlink(tmpPath.c_str());
        return ReplaceResult::NotWritten;
    }
    return ReplaceResult::Replaced;
}

bool OwnerOnlyFile::writeAtomically(const std::string& path, const std::string& data,
                                    std::string* error) {
    return replaceFile(path, data, true, error) == ReplaceResult::Replaced;
}
