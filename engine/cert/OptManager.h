#pragma once

#include <QString>
#include <string>

#include "engine/app/ErrorCode.h"
#include "engine/cert/OpenSslPtr.h"

// Per-merchant history store: the private key of an unfinished application,
// kept AES-encrypted (key BuildConfig::kHistoryKey) and Base64-encoded in
// one file per merchant number and name. Stateless; all static.
class OptManager {
public:
    // <home>/Library/quenta/LmCertUtil/opts, the home from HomeDir
    static QString getOptDirPath();
    // The directory, "/" and md5FromStr("QuentaTmpFileForCertTool_<spNo>_<spName>").
    static QString optFilePath(const std::string& spNo, const std::string& spName);
    // Lower-case hex MD5 of the bytes of s.
    static QString md5FromStr(const std::string& s);
    static bool isOptFileExist(const std::string& spNo, const std::string& spName);

    // Writes the history file for the key. 0, or 30001 to 30004, 30010 to 30014.
    [[nodiscard]] static ErrorCode saveOptHistory(const std::string& spNo,
                                                  const std::string& spName, EVP_PKEY* key);
    // Reads the history file into *key (the previous *key is freed) and sets
    // spNo to the stored merchant number. 0, or 30022 to 30030.
    [[nodiscard]] static ErrorCode getOptHistory(std::string& spNo, const std::string& spName,
                                                 EVP_PKEY** key);
    [[nodiscard]] static ErrorCode getOptHistory(std::string& spNo, const std::string& spName,
                                                 EvpPkeyPtr* key);
    // The reading of getOptHistory on the content of a history file: decrypt,
    // parse, take the key. Touches no file; HistoryDamaged when the text
    // cannot be decrypted (getOptHistory then moves the file aside). 0 (key
    // and spNo set), or 30024 to 30030; on failure *key is left as it was.
    [[nodiscard]] static ErrorCode readOptHistoryText(const QByteArray& text, std::string& spNo,
                                                      EvpPkeyPtr* key);
    // Deletes the history file; true if a file was deleted.
    static bool removeOptHistory(const std::string& spNo, const std::string& spName);
};
