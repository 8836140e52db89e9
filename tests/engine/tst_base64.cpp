// Base64 encoder and decoder: RFC 4648 vectors, buffer limits, bad input,
// and agreement with libcrypto's encoder on random data.

#include "EngineTestUtil.h"
#include "engine/cert/Base64.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

#include <vector>

using namespace EngineTestUtil;

namespace {

// The output buffer is twice the input plus 8, which is more than the 4/3 expansion plus
// terminator; for example, 10 bytes give a 28-byte buffer and need 16 characters plus a NUL. The
// buffer is filled with '#' so a missing NUL would show. On failure this returns an empty array,
// which looks the same as encoding empty input unless rc is read.
QByteArray encode(const QByteArray& in, int* rc = nullptr) {
    std::vector<char> out(size_t(in.size()) * 2 + 8, '#');
    int len = -1;
    const int r = Base64_Encode(reinterpret_cast<const unsigned char*>(in.constData()), in.size(),
                                out.data(), int(out.size()), &len);
    if (rc) {
        *rc = r;
    }
    // len is used only when the encoder returned 0.
    return r == 0 ? QByteArray(out.data(), len) : QByteArray();
}

} // namespace

class Base64Test : public QObject {
    Q_OBJECT

private:
    // useHome points HOME here for the whole run, so anything written under HOME, such as the log
    // at logPath(), lands in a directory that is removed afterwards.
    QTemporaryDir m_home;

private slots:
    void initTestCase() { useHome(m_home); }

    void rfc4648_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("YWJj");
        QTest::newRow("ab") << QByteArray("ab") << QByteArray("YWI=");
        QTest::newRow("a") << QByteArray("a") << QByteArray("YQ==");
        // These three bytes encode to the last two alphabet characters, '+' and '/'.
        QTest::newRow("high bits") << QByteArray("\xfb\xff\xbf", 3) << QByteArray("+/+/");
        // Four zero bytes make one full group plus one group with a single byte, hence "==".
        QTest::newRow("zeros") << QByteArray(4, '\0') << QByteArray("AAAAAA==");
    }
    void rfc4648() {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        // Encode, with the terminating zero behind the text.
        std::vector<char> out(size_t(encoded.size()) + 1, '#');
        int len = -1;
        QCOMPARE(Base64_Encode(reinterpret_cast<const unsigned char*>(plain.constData()),
                               plain.size(), out.data(), int(out.size()), &len),
                 0);
        QCOMPARE(len, encoded.size());
        QCOMPARE(QByteArray(out.data(), len), encoded);
        QCOMPARE(out[size_t(len)], '\0');
        // Decode into exactly the room it needs.
        std::vector<unsigned char> back(size_t(plain.size()) + 1);
        QCOMPARE(
            Base64_Decode(encoded.constData(), encoded.size(), back.data(), plain.size(), &len), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(back.data()), len), plain);
    }

    void encodeNeedsRoomForTerminator() {
        char out[8];
        int len = 0;
        const unsigned char in[] = {'a', 'b', 'c', 'd'}; // two groups
        // Four bytes make two groups, or 8 characters; a room of 8 is refused because the
        // terminator needs a ninth byte.
        QCOMPARE(Base64_Encode(in, 4, out, 8, &len), -1);
        char ok[9];
        QCOMPARE(Base64_Encode(in, 4, ok, 9, &len), 0);
        QCOMPARE(QByteArray(ok), QByteArray("YWJjZA=="));
        // A null output buffer and a negative input length are both refused.
        QCOMPARE(Base64_Encode(in, 4, nullptr, 9, &len), -1);
        QCOMPARE(Base64_Encode(in, -1, ok, 9, &len), -1);
    }

    void decodeRejects_data() {
        QTest::addColumn<QByteArray>("text");
        // decodedBefore is how many bytes were written before the bad group. Decoding goes group
        // by group, so "YWJj-A==" yields 3 bytes from "YWJj" before '-' stops it.
        QTest::addColumn<int>("decodedBefore");
        QTest::newRow("length 3") << QByteArray("YWJ") << 0;
        QTest::newRow("length 5") << QByteArray("YWJjZ") << 0;
        // Line breaks and blanks are not skipped anywhere, and the URL-safe characters '-' and '_'
        // are not accepted.
        QTest::newRow("trailing line break") << QByteArray("YWJjYQ==\n") << 0;
        QTest::newRow("line break in group") << QByteArray("YWJj\nWJj") << 3;
        QTest::newRow("blank") << QByteArray("YW Jj") << 0;
        QTest::newRow("four blanks") << QByteArray("    ") << 0;
        QTest::newRow("url-safe minus") << QByteArray("YWJj-A==") << 3;
        QTest::newRow("url-safe underscore") << QByteArray("_WJj") << 0;
        QTest::newRow("= in first place") << QByteArray("=WJj") << 0;
        QTest::newRow("= before data") << QByteArray("YW=j") << 0;
        QTest::newRow("three =") << QByteArray("Y===") << 0;
        QTest::newRow("all =") << QByteArray("====") << 0;
        QTest::newRow("zero byte") << QByteArray("YW\0j", 4) << 0;
        QTest::newRow("high byte") << QByteArray("YWJj\xc3\xa9Jj") << 3;
    }
    void decodeRejects() {
        QFETCH(QByteArray, text);
        QFETCH(int, decodedBefore);
        unsigned char out[64];
        int len = -7;
        QCOMPARE(Base64_Decode(text.constData(), text.size(), out, sizeof out, &len), -1);
        // len is checked only for lengths that are a multiple of 4; for the others, only the
        // refusal itself is checked.
        if (text.size() % 4 == 0) {
            QCOMPARE(len, decodedBefore);
        }
    }

    void paddedGroupMayStandAnywhere() {
        unsigned char out[16];
        int len = 0;
        // Padding may close any group, not just the last: "YQ==" gives "a" and "YWJj" gives "abc",
        // for "aabc".
        QCOMPARE(Base64_Decode("YQ==YWJj", 8, out, sizeof out, &len), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), len), QByteArray("aabc"));
        QCOMPARE(Base64_Decode("YWI=YQ==", 8, out, sizeof out, &len), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), len), QByteArray("aba"));
    }

    void decodeRespectsOutSize_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("outSize");
        QTest::addColumn<int>("rc");
        QTest::addColumn<int>("len");
        // For "one short", room 5 lets the first group write 3 bytes but not the second group's 3,
        // so decoding stops at len 3. For "two-byte group short", 3 + 2 = 5 exceeds room 4.
        QTest::newRow("exact") << QByteArray("YWJjYWJj") << 6 << 0 << 6;
        QTest::newRow("one short") << QByteArray("YWJjYWJj") << 5 << -1 << 3;
        QTest::newRow("full before group") << QByteArray("YWJjYQ==") << 3 << -1 << 3;
        QTest::newRow("padded fits") << QByteArray("YWJjYQ==") << 4 << 0 << 4;
        QTest::newRow("two-byte group short") << QByteArray("YWJjYWI=") << 4 << -1 << 3;
        QTest::newRow("zero room") << QByteArray("YWJj") << 0 << -1 << 0;
        // Empty text succeeds even with zero room.
        QTest::newRow("empty text") << QByteArray("") << 0 << 0 << 0;
    }
    void decodeRespectsOutSize() {
        QFETCH(QByteArray, text);
        QFETCH(int, outSize);
        QFETCH(int, rc);
        QFETCH(int, len);
        // Four guard bytes of 0xAA lie past outSize. The loop below proves that a refused group
        // leaves no partial write beyond the room given.
        std::vector<unsigned char> out(size_t(outSize) + 4, 0xAA);
        int got = -1;
        QCOMPARE(Base64_Decode(text.constData(), text.size(), out.data(), outSize, &got), rc);
        QCOMPARE(got, len);
        for (size_t i = size_t(outSize); i < out.size(); ++i) {
            QCOMPARE(int(out[i]), 0xAA); // nothing beyond outSize
        }
    }

    void groups() {
        char four[4];
        const unsigned char abc[] = {'a', 'b', 'c'};
        // The count argument, 3, 2 or 1, decides how many '=' pad the four output characters.
        Base64EncodeGroup(abc, 3, four);
        QCOMPARE(QByteArray(four, 4), QByteArray("YWJj"));
        Base64EncodeGroup(abc, 2, four);
        QCOMPARE(QByteArray(four, 4), QByteArray("YWI="));
        Base64EncodeGroup(abc, 1, four);
        QCOMPARE(QByteArray(four, 4), QByteArray("YQ=="));

        unsigned char bytes[3];
        int count = 0;
        // Base64DecodeGroup reports through count how many bytes the group holds, here 2 for one
        // '='; a '=' followed by data is refused.
        QCOMPARE(Base64DecodeGroup("YWI=", bytes, &count), 0);
        QCOMPARE(count, 2);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(bytes), 2), QByteArray("ab"));
        QCOMPARE(Base64DecodeGroup("YW=I", bytes, &count), -1);
    }

    // Random data of many lengths agrees with libcrypto and round-trips.
    void agreesWithLibcrypto() {
        // A fixed seed makes every run, and any failure, reproducible.
        QRandomGenerator rng(12345);
        // Every length from 0 to 63 covers each remainder mod 3 many times. After that the step is
        // 37, giving 64, 101, up to 693.
        for (int n = 0; n < 700; n += (n < 64 ? 1 : 37)) {
            QByteArray data(n, '\0');
            for (int i = 0; i < n; ++i) {
                data[i] = char(rng.bounded(256));
            }
            const QByteArray ours = encode(data);
            std::vector<unsigned char> theirs(size_t(n) * 2 + 8);
            // EVP_EncodeBlock writes unbroken Base64 without newlines and returns its length, so
            // the two must agree byte for byte, padding included.
            const int tl = EVP_EncodeBlock(
                theirs.data(), reinterpret_cast<const unsigned char*>(data.constData()), n);
            QCOMPARE(ours, QByteArray(reinterpret_cast<char*>(theirs.data()), tl));
            std::vector<unsigned char> back(size_t(n) + 1);
            int len = -1;
            // Decoding back gets exactly n bytes of room.
            QCOMPARE(Base64_Decode(ours.constData(), ours.size(), back.data(), n, &len), 0);
            QCOMPARE(QByteArray(reinterpret_cast<char*>(back.data()), len), data);
        }
    }
};

QTEST_GUILESS_MAIN(Base64Test)
#include "tst_base64.moc"
