#pragma once

#include <string>

// File-system helpers for key material at rest: directories created 0700,
// files replaced atomically (a new temporary file in the same directory,
// written, flushed and renamed over the target), key files 0600 whatever the
// umask. An existing target is never opened or truncated: whatever else
// refers to it (another hard link, an open descriptor, a symbolic link
// pointing at it) keeps the old content, and a file of another owner is not
// emptied before a failure.
class OwnerOnlyFile {
public:
    // Creates dir and its missing parents with mode 0700; an existing dir
    // that is open to group or others is tightened to 0700.
    [[nodiscard]] static bool makeDir(const std::string& dir, std::string* error);

    enum class ReplaceResult {
        Replaced,
        // The temporary file could not be created; nothing was written.
        NotCreated,
        // Writing, flushing, closing or renaming failed; the temporary
        // file is removed again.
        NotWritten,
    };

    // Writes data to a temporary file beside path and renames it over path.
    // ownerOnly: the file gets mode 0600; otherwise 0666 less the umask. On
    // failure path is untouched and *error says why.
    [[nodiscard]] static ReplaceResult replaceFile(const std::string& path, const std::string& data,
                                                   bool ownerOnly, std::string* error);

    // replaceFile(path, data, true, error) == Replaced.
    [[nodiscard]] static bool writeAtomically(const std::string& path, const std::string& data,
                                              std::string* error);

    // Removes the temporary files that replaceFile left in dir when its
    // process was killed between creating and renaming them: regular files
    // named ".<base>.tmp-XXXXXX" whose <base> passes isOwnBase, owned by this
    // user, mode 0600 and unchanged for minAgeSeconds (a writer still busy is
    // never that slow). Anything else is left alone. Returns how many were
    // removed.
    static int removeStaleTemps(const std::string& dir, bool (*isOwnBase)(const std::string&),
                                int minAgeSeconds);
};
