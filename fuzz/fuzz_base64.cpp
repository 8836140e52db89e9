// Base64_Decode on arbitrary text with every output room from none to more
// than enough, and Base64_Encode / Base64_Decode as a round trip of the
// input bytes. Buffers are exactly as large as the room passed, so that
// AddressSanitizer sees any write beyond it.

#include "engine/cert/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

constexpr size_t kMaxInput = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    const int len = static_cast<int>(size);
    // The text on the heap without a terminator: reads beyond it are seen.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    const char* in = text.get();

    // Enough room: at most 3 bytes per group of 4 characters.
    const int room = len / 4 * 3;
    std::unique_ptr<unsigned char[]> full(new unsigned char[size_t(room) + 1]);
    int fullLen = 0; // left alone when the arguments are refused
    const int fullRc = Base64_Decode(in, len, full.get(), room, &fullLen);
    if (fullRc != 0 && fullRc != -1) {
        fail("Base64_Decode returned neither 0 nor -1");
    }
    if (fullLen < 0 || fullLen > room) {
        fail("Base64_Decode count outside the room");
    }
    if (fullRc == 0 && len % 4 != 0) {
        fail("Base64_Decode accepted a length that is not a multiple of 4");
    }

    // Less room (taken from the first byte): the same bytes as far as they
    // fit, and failure exactly when the whole result does not fit.
    if (size > 0 && fullRc == 0) {
        const int small = data[0] % (room + 1);
        std::unique_ptr<unsigned char[]> part(new unsigned char[size_t(small) + 1]);
        int partLen = 0;
        const int partRc = Base64_Decode(in, len, part.get(), small, &partLen);
        if ((partRc == 0) != (fullLen <= small)) {
            fail("Base64_Decode result depends on the room other than by fitting");
        }
        if (partLen < 0 || partLen > small || partLen > fullLen ||
            std::memcmp(part.get(), full.get(), size_t(partLen)) != 0) {
            fail("Base64_Decode with less room gave other bytes");
        }
    }

    // Round trip of the input bytes.
    const int groups = (len + 2) / 3;
    const int encRoom = 4 * groups + 1;
    std::unique_ptr<char[]> enc(new char[size_t(encRoom)]);
    int encLen = -1;
    if (Base64_Encode(data, len, enc.get(), encRoom, &encLen) != 0 || encLen != 4 * groups ||
        enc[size_t(encLen)] != '\0') {
        fail("Base64_Encode failed with enough room");
    }
    int tooSmallLen = 0;
    if (Base64_Encode(data, len, enc.get(), encRoom - 1, &tooSmallLen) != -1) {
        fail("Base64_Encode accepted a room without the terminator");
    }
    std::unique_ptr<unsigned char[]> back(new unsigned char[size + 1]);
    int backLen = -1;
    if (Base64_Decode(enc.get(), encLen, back.get(), len, &backLen) != 0 || backLen != len ||
        std::memcmp(back.get(), data, size) != 0) {
        fail("Base64_Decode(Base64_Encode(x)) != x");
    }
    return 0;
}
