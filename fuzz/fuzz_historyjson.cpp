// The history file reader behind its encryption: the input is the plain text
// of a history file (normally {"key":"<PEM>","spNo":"<number>"}), encrypted
// under the history key as saveOptHistory does and read back with
// OptManager::readOptHistoryText. fuzz_history feeds the file bytes
// themselves, which rarely decrypt to anything but noise; this target
// reaches the JSON and the key reading with every input.

#include "BuildConfig.h"
#include "FuzzSupport.h"
#include "engine/app/ErrorCode.h"
#include "engine/cert/Aes128.h"
#include "engine/cert/OptManager.h"

#include <QByteArray>

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string plain(reinterpret_cast<const char*>(data), size);
    std::string file;
    if (AES_Encrypt_128(plain, BuildConfig::kHistoryKey, file) != 0) {
        FuzzSupport::fail("AES_Encrypt_128 failed");
    }
    // Decryption gives the plain text back up to its first zero byte.
    std::string back;
    if (AES_Decrypt_128(file, BuildConfig::kHistoryKey, back) != 0 ||
        back != std::string(plain.c_str(), strnlen(plain.c_str(), plain.size()))) {
        FuzzSupport::fail("the history text does not decrypt to what was encrypted");
    }

    std::string spNo = "12345678";
    EvpPkeyPtr key;
    const ErrorCode rc =
        OptManager::readOptHistoryText(QByteArray::fromStdString(file), spNo, &key);
    switch (rc) {
    case ErrorCode::Success:
        if (!key) {
            FuzzSupport::fail("success without a key");
        }
        break;
    case ErrorCode::HistoryNotJson:
    case ErrorCode::HistoryNotObject:
    case ErrorCode::HistoryFieldsMissing:
        if (key || spNo != "12345678") {
            FuzzSupport::fail("failure before the key changed the outputs");
        }
        break;
    case ErrorCode::HistoryBuffer:
    case ErrorCode::HistoryBadKey:
        if (key) {
            FuzzSupport::fail("failure with a key");
        }
        break;
    default:
        // The file is never empty and always decrypts.
        FuzzSupport::fail("a code a well-formed file cannot give");
    }
    ERR_clear_error();
    return 0;
}
