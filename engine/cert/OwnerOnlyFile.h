#pragma once

#include <string>

// File-system helpers for key material at rest: directories created 0700,
// key files created 0600 whatever the umask, history files replaced
// atomically (temporary file in the same directory, then rename).
class OwnerOnlyFile {
public:
    // Creates dir and its missing parents with mode 0700; an existing dir
    // that is open to group or others is tightened to 0700.
    [[nodiscard]] static bool makeDir(const std::string& dir, std::string* error);

    // Opens path for writing, created or truncated. ownerOnly: mode 0600
    // (also applied to an existing file through its descriptor); otherwise
    // 0666 less the umask. The descriptor, or -1 with *error set.
    [[nodiscard]] static int openForWrite(const std::string& path, bool ownerOnly,
                                          std::string* error);

    // Writes data to a 0600 temporary file beside path, flushes it to disk
    // and renames it over path. On failure path is untouched.
    [[nodiscard]] static bool writeAtomically(const std::string& path, const std::string& data,
                                              std::string* error);
};
