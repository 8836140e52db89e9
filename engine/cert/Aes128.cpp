/*
 * Encrypts and decrypts short texts with AES-128-CBC through OpenSSL's EVP interface, carrying the
 * cipher text as Base64. Both directions build the 16-byte key with makeKey and run cbc over whole
 * blocks with padding switched off. The zero-byte padding is therefore added before encryption and
 * stripped after decryption by this code. Plain text and key bytes are wiped through SecretGuard,
 * cleanseSecret or AesKey's destructor.
 */
#include "engine/cert/Aes128.h"

#include "engine/cert/Base64.h"
#include "engine/cert/OpenSslPtr.h"
#include "engine/cert/SecretBuffer.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kBlock = 16;

// AES-128-CBC of the default context, fetched once.
const EVP_CIPHER* aes128Cbc() {
    // The cipher is fetched once per process. If the fetch fails, the pointer stays null and every
    // cbc call returns false.
    static const EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    return cipher.get();
}

// The 16 key bytes, cleared when they go out of scope.
struct AesKey {
    unsigned char bytes[kBlock];
    AesKey() = default;
    AesKey(const AesKey&) = delete;
    AesKey& operator=(const AesKey&) = delete;
    ~AesKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// The key bytes up to the first zero byte, at most 16, zero-filled to 16.
void makeKey(const std::string& key, unsigned char out[kBlock]) {
    std::memset(out, 0, kBlock);
    // The key is cut at its first zero byte: "abc" gives three key bytes and then 13 zeros, and
    // bytes past the sixteenth are ignored.
    for (size_t i = 0; i < key.size() && i < size_t(kBlock) && key[i] != '\0'; ++i) {
        out[i] = static_cast<unsigned char>(key[i]);
    }
}

// Runs the whole-block CBC operation (no padding) over len bytes.
bool cbc(bool encrypt, const unsigned char key[kBlock], const unsigned char* in, int len,
         unsigned char* out) {
    const EVP_CIPHER* cipher = aes128Cbc();
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !ctx) {
        return false;
    }
    const unsigned char iv[kBlock] = {0};
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return false;
    }
    int n = 0;
    int fin = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &n, in, len) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + n, &fin) != 1) {
        return false;
    }
    return n + fin == len;
}

} // namespace

int AES_Encrypt_128(const std::string& plain, const std::string& key, std::string& out) {
    // This bound keeps 2 * m within int, because m is at most n + 16.
    if (plain.size() > size_t(INT_MAX / 2 - 2 * kBlock)) {
        return -1;
    }
    const int n = static_cast<int>(plain.size());
    // A 20-byte text gives m = 32, padded with 12 zeros. A 16-byte text also gives m = 32, adding
    // a whole block of zeros, so the plain text always ends in at least one zero byte.
    const int m = (n / kBlock + 1) * kBlock; // n + 1 .. n + 16
    std::vector<unsigned char> buf(size_t(m), 0);
    SecretGuard<std::vector<unsigned char>> bufGuard(buf);
    std::memcpy(buf.data(), plain.data(), size_t(n));

    AesKey aesKey;
    makeKey(key, aesKey.bytes);
    std::vector<unsigned char> cipherText(static_cast<size_t>(m));
    if (!cbc(true, aesKey.bytes, buf.data(), m, cipherText.data())) {
        return -1;
    }

    // 2 * m covers the 4 * ceil(m / 3) + 1 bytes that Base64_Encode needs: for m = 16 it needs 25
    // of the 32.
    std::vector<char> b64(size_t(2 * m));
    int b64Len = 0;
    if (Base64_Encode(cipherText.data(), m, b64.data(), int(b64.size()), &b64Len) != 0) {
        return -1;
    }
    out.assign(b64.data(), size_t(b64Len));
    return 0;
}

int AES_Decrypt_128(const std::string& base64, const std::string& key, std::string& out) {
    if (base64.size() > size_t(INT_MAX - kBlock)) {
        return -1;
    }
    const int textLen = static_cast<int>(base64.size());
    // Room for the decoded bytes, completed to whole blocks with zeros.
    std::vector<unsigned char> data(size_t(textLen + kBlock), 0);
    int decoded = 0;
    if (Base64_Decode(base64.data(), textLen, data.data(), textLen, &decoded) != 0) {
        return -1;
    }
    // Rounds up to whole blocks: 32 decoded bytes stay 32, and 20 become 32, with the extra bytes
    // taken from data's zeros.
    const int padded = (decoded + kBlock - 1) / kBlock * kBlock;

    AesKey aesKey;
    makeKey(key, aesKey.bytes);
    std::vector<unsigned char> plain(size_t(padded) + 1, 0);
    SecretGuard<std::vector<unsigned char>> plainGuard(plain);
    if (padded > 0 && !cbc(false, aesKey.bytes, data.data(), padded, plain.data())) {
        return -1;
    }
    const char* p = reinterpret_cast<const char*>(plain.data());
    cleanseSecret(out); // it may hold an earlier plain text
    // Keeps the bytes before the first zero, which drops the zero padding; at most decoded bytes
    // are examined.
    out.assign(p, strnlen(p, size_t(decoded)));
    return 0;
}
