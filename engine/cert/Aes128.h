#pragma once

#include <string>

// AES-128-CBC with an all-zero IV and zero-byte padding, as used by the
// history files. The key is the bytes of `key` up to its first zero byte,
// at most 16, filled up to 16 with zero bytes.

// Encrypts `plain` (padded with 1 to 16 zero bytes to a multiple of 16) and
// returns the Base64 of the cipher text in `out`. 0, or -1.
[[nodiscard]] int AES_Encrypt_128(const std::string& plain, const std::string& key,
                                  std::string& out);

// Decodes the Base64 text and decrypts it; `out` is the plain text up to its
// first zero byte. 0, or -1 when the text is not valid Base64.
[[nodiscard]] int AES_Decrypt_128(const std::string& base64, const std::string& key,
                                  std::string& out);
