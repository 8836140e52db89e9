// The history file reader behind its encryption: the input is the plain text
// of a history file (normally {"key":"<PEM>","spNo":"<number>"}), encrypted
// under the history key as saveOptHistory does and read back with
// OptManager::readOptHistoryText. fuzz_history feeds the file bytes
// themselves, which rarely decrypt to anything but noise; this target
// reaches the JSON and the key reading with every input.

#include "BuildConfig.h"
#include "FuzzSupport.h"
#include "HistoryReadCheck.h"
#include "engine/cert/Aes128.h"

#include <QByteArray>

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

    // The file is never empty and always decrypts.
    HistoryReadCheck::readAndCheck(QByteArray::fromStdString(file),
                                   HistoryReadCheck::Input::EncryptedText);
    return 0;
}
