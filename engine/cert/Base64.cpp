#include "engine/cert/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

// Table-driven: the encoder turns 12 input bits into two characters with one
// lookup; the decoder turns each character into its ready-shifted share of
// the three output bytes, so a group of four costs four lookups and three
// ORs. Any character outside the alphabet carries kBad, which no valid
// combination of shares can produce.

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBad = 0x01000000u;

struct EncodeTable {
    std::array<char, 4096 * 2> pairs{};
};

constexpr EncodeTable makeEncodeTable() {
    EncodeTable t{};
    for (int i = 0; i < 4096; ++i) {
        t.pairs[2 * i] = kAlphabet[i >> 6];
        t.pairs[2 * i + 1] = kAlphabet[i & 0x3f];
    }
    return t;
}

constexpr int alphabetValue(int c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Shares of a character at position 0..3 of a group in the little-endian
// word b0 | b1 << 8 | b2 << 16 of the group's three bytes.
struct DecodeTable {
    std::array<uint32_t, 256> d[4]{};
};

constexpr DecodeTable makeDecodeTable() {
    DecodeTable t{};
    for (int c = 0; c < 256; ++c) {
        const int v = alphabetValue(c);
        if (v < 0) {
            for (int p = 0; p < 4; ++p) {
                t.d[p][c] = kBad;
            }
            continue;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        t.d[0][c] = u << 2;
        t.d[1][c] = (u >> 4) | ((u & 0x0f) << 12);
        t.d[2][c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
        t.d[3][c] = u << 16;
    }
    return t;
}

constexpr EncodeTable kEncode = makeEncodeTable();
constexpr DecodeTable kDecode = makeDecodeTable();

inline uint32_t share(int pos, char c) {
    return kDecode.d[pos][static_cast<unsigned char>(c)];
}

} // namespace

void Base64EncodeGroup(const unsigned char* in, int count, char* out) {
    const uint32_t b0 = in[0];
    const uint32_t b1 = count > 1 ? in[1] : 0;
    const uint32_t b2 = count > 2 ? in[2] : 0;
    const uint32_t n = (b0 << 16) | (b1 << 8) | b2;
    out[0] = kAlphabet[(n >> 18) & 0x3f];
    out[1] = kAlphabet[(n >> 12) & 0x3f];
    out[2] = count > 1 ? kAlphabet[(n >> 6) & 0x3f] : '=';
    out[3] = count > 2 ? kAlphabet[n & 0x3f] : '=';
}

int Base64DecodeGroup(const char* in, unsigned char* out, int* count) {
    uint32_t x;
    int n;
    if (in[2] == '=' && in[3] == '=') {
        x = share(0, in[0]) | share(1, in[1]);
        n = 1;
    } else if (in[3] == '=') {
        x = share(0, in[0]) | share(1, in[1]) | share(2, in[2]);
        n = 2;
    } else {
        x = share(0, in[0]) | share(1, in[1]) | share(2, in[2]) | share(3, in[3]);
        n = 3;
    }
    if (x & kBad) {
        return -1;
    }
    out[0] = static_cast<unsigned char>(x);
    if (n > 1) {
        out[1] = static_cast<unsigned char>(x >> 8);
    }
    if (n > 2) {
        out[2] = static_cast<unsigned char>(x >> 16);
    }
    if (count) {
        *count = n;
    }
    return 0;
}

int Base64_Encode(const unsigned char* in, int inLen, char* out, int outSize, int* outLen) {
    if (out == nullptr || inLen < 0 || (in == nullptr && inLen > 0)) {
        return -1;
    }
    const int64_t groups = (static_cast<int64_t>(inLen) + 2) / 3;
    if (static_cast<int64_t>(outSize) < 4 * groups + 1) {
        return -1;
    }
    if (outLen) {
        *outLen = static_cast<int>(4 * groups);
    }

    const char* pairs = kEncode.pairs.data();
    const unsigned char* p = in;
    const unsigned char* const fullEnd = in + (inLen / 3) * 3;
    char* o = out;
    // Two groups at a time: one 8-byte load (two bytes of look-ahead, so it
    // stops 8 bytes before the end), four pair lookups, four 2-byte stores.
    while (fullEnd - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        w = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) |
            (uint64_t(p[3]) << 32) | (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16);
#endif
        std::memcpy(o, pairs + 2 * ((w >> 52) & 0xfff), 2);
        std::memcpy(o + 2, pairs + 2 * ((w >> 40) & 0xfff), 2);
        std::memcpy(o + 4, pairs + 2 * ((w >> 28) & 0xfff), 2);
        std::memcpy(o + 6, pairs + 2 * ((w >> 16) & 0xfff), 2);
        p += 6;
        o += 8;
    }
    while (p != fullEnd) {
        const uint32_t n = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        std::memcpy(o, pairs + 2 * (n >> 12), 2);
        std::memcpy(o + 2, pairs + 2 * (n & 0xfff), 2);
        p += 3;
        o += 4;
    }
    const int rest = inLen % 3;
    if (rest) {
        Base64EncodeGroup(p, rest, o);
        o += 4;
    }
    *o = '\0';
    return 0;
}

int Base64_Decode(const char* in, int inLen, unsigned char* out, int outSize, int* outLen) {
    if (out == nullptr || inLen < 0 || inLen % 4 != 0 || (in == nullptr && inLen > 0)) {
        return -1;
    }
    int written = 0;
    if (outLen) {
        *outLen = 0;
    }
    const char* p = in;
    const char* const end = in + inLen;
    int result = 0;
    while (p != end) {
        if (written + 3 <= outSize) {
            // Fast path: a full group of four alphabet characters.
            const uint32_t x = share(0, p[0]) | share(1, p[1]) | share(2, p[2]) | share(3, p[3]);
            if (!(x & kBad)) {
                unsigned char* o = out + written;
                o[0] = static_cast<unsigned char>(x);
                o[1] = static_cast<unsigned char>(x >> 8);
                o[2] = static_cast<unsigned char>(x >> 16);
                written += 3;
                p += 4;
                continue;
            }
        }
        // A padded or invalid group, or one near the end of the room.
        if (written >= outSize) {
            result = -1;
            break;
        }
        unsigned char group[3];
        int n = 0;
        if (Base64DecodeGroup(p, group, &n) != 0 || written + n > outSize) {
            result = -1;
            break;
        }
        for (int i = 0; i < n; ++i) {
            out[written + i] = group[i];
        }
        written += n;
        p += 4;
    }
    if (outLen) {
        *outLen = written;
    }
    return result;
}
