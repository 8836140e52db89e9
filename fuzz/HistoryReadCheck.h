#pragma once

// The checking half of the history reader targets (fuzz_history,
// fuzz_historyjson): reads a history file with
// OptManager::readOptHistoryText and aborts when what it gives back does not
// fit the code it returns.

#include "FuzzSupport.h"
#include "engine/app/ErrorCode.h"
#include "engine/cert/OptManager.h"

#include <QByteArray>

#include <openssl/err.h>

#include <string>

namespace HistoryReadCheck {

// What the file is.
enum class Input {
    AnyBytes,      // arbitrary bytes: every history code may come back
    EncryptedText, // a text encrypted under the history key: never empty,
                   // always decrypts
};

inline void readAndCheck(const QByteArray& file, Input input) {
    std::string spNo = "12345678";
    EvpPkeyPtr key;
    const ErrorCode rc = OptManager::readOptHistoryText(file, spNo, &key);
    switch (rc) {
    case ErrorCode::Success:
        if (!key) {
            FuzzSupport::fail("success without a key");
        }
        break;
    case ErrorCode::HistoryEmpty:
    case ErrorCode::HistoryDamaged:
        if (input == Input::EncryptedText) {
            FuzzSupport::fail("a code a well-formed file cannot give");
        }
        [[fallthrough]];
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
        FuzzSupport::fail(input == Input::EncryptedText ? "a code a well-formed file cannot give"
                                                        : "code outside 30024 to 30030");
    }
    ERR_clear_error();
}

} // namespace HistoryReadCheck
