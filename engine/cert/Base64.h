#pragma once

// Base64 of RFC 4648: standard alphabet, "=" padding, no line breaks and no
// white space accepted or produced.

// Encodes inLen bytes into out (outSize bytes of room, which must hold
// 4*ceil(inLen/3) characters plus a terminating zero). 0 and the character
// count in *outLen, or -1.
[[nodiscard]] int Base64_Encode(const unsigned char* in, int inLen, char* out, int outSize,
                                int* outLen);

// Decodes inLen characters (a multiple of 4) into out (outSize bytes of
// room). Every group of four is judged by itself; a padded group may stand
// anywhere. 0 and the byte count in *outLen, or -1 with *outLen holding the
// bytes decoded before the failing group.
[[nodiscard]] int Base64_Decode(const char* in, int inLen, unsigned char* out, int outSize,
                                int* outLen);

// Writes the four characters for one group of count (1, 2 or 3) bytes.
void Base64EncodeGroup(const unsigned char* in, int count, char* out);

// Decodes one group of four characters into 1 to 3 bytes (*count).
// 0, or -1 when the group is not valid Base64.
[[nodiscard]] int Base64DecodeGroup(const char* in, unsigned char* out, int* count);
