#include "engine/cert/OwnerOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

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
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (error) {
            *error = errnoText("cannot restrict directory", dir);
        }
        return false;
    }
    return true;
}

int OwnerOnlyFile::openForWrite(const std::string& path, bool ownerOnly, std::string* error) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0) {
        if (error) {
            *error = errnoText("cannot open", path);
        }
        return -1;
    }
    // The umask can only narrow 0600; an existing file keeps its old mode,
    // so set it on the open descriptor before anything is written. Only
    // regular files: a device or pipe named by the user is left as it is.
    struct stat st {};
    if (ownerOnly && (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::fchmod(fd, 0600) != 0))) {
        if (error) {
            *error = errnoText("cannot restrict", path);
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

bool OwnerOnlyFile::writeAtomically(const std::string& path, const std::string& data,
                                    std::string* error) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');

    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = errnoText("cannot create temporary file for", path);
        }
        return false;
    }
    const std::string tmpPath(name.data());
    bool ok = ::fchmod(fd, 0600) == 0;
    ok = ok && writeAll(fd, data.data(), data.size());
    ok = ok && ::fsync(fd) == 0;
    if (!ok && error) {
        *error = errnoText("cannot write", tmpPath);
    }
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
    }
    return ok;
}
