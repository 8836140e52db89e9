// The history file reader on arbitrary file contents: Base64, AES-128-CBC
// decryption, JSON, the stored merchant number and the PEM private key
// (OptManager::readOptHistoryText, the reading half of getOptHistory).

#include "FuzzSupport.h"
#include "HistoryReadCheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    HistoryReadCheck::readAndCheck(text, HistoryReadCheck::Input::AnyBytes);
    return 0;
}
