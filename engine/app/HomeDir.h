#pragma once

#include <QString>
#include <string>

// The user's home directory, for the files the program keeps there (log,
// history). $HOME when it is set and not empty; otherwise the home of the
// account running the program, from the password database; otherwise the
// toolkit's answer (QDir::homePath), the last resort.
class HomeDir {
public:
    // As bytes of the local file system encoding, as found.
    static std::string localPath();
    // The same as a toolkit string, cleaned (no doubled or trailing "/"),
    // as QDir::homePath gives it.
    static QString path();
    // The home of the account uid from the password database; empty when it
    // has no entry or the entry has no home.
    static std::string accountHome(unsigned int uid);
};
