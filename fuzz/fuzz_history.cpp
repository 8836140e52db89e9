// The history file reader on arbitrary file contents: Base64, AES-128-CBC
// decryption, JSON, the stored merchant number and the PEM private key
// (OptManager::readOptHistoryText, the reading half of getOptHistory).

#include "FuzzSupport.h"
#include "engine/app/ErrorCode.h"
#include "engine/cert/OptManager.h"

#include <QByteArray>

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::string spNo = "12345678";
    EvpPkeyPtr key;
    const ErrorCode rc = OptManager::readOptHistoryText(text, spNo, &key);
    switch (rc) {
    case ErrorCode::Success:
        if (!key) {
            FuzzSupport::fail("success without a key");
        }
        break;
    case ErrorCode::HistoryEmpty:
    case ErrorCode::HistoryDamaged:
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
        FuzzSupport::fail("code outside 30024 to 30030");
    }
    ERR_clear_error();
    return 0;
}
