// Engine operations beside the bare libcrypto calls that do the same work.
// Each pair shares a name prefix; compare the two times of a pair.

#include "BuildConfig.h"
#include "engine/app/Log.h"
#include "engine/cert/Aes128.h"
#include "engine/cert/Base64.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/CryptoLibContext.h"
#include "engine/cert/OptManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <vector>

namespace {

// Points at the temporary HOME that main creates. It is set before any benchmark runs and is used
// as the folder for the key, certificate and PKCS#12 files that the import benchmarks write.
QTemporaryDir* g_home = nullptr;

// Fills n bytes from libcrypto's random generator; n must fit in an int, because RAND_bytes takes
// its length as int.
std::vector<unsigned char> randomBytes(size_t n) {
    std::vector<unsigned char> v(n);
    RAND_bytes(v.data(), int(n));
    return v;
}

// 1 << 20 = 1048576 bytes, the input size of each Base64 benchmark.
constexpr int kMiB = 1 << 20;

// ---- Base64, 1 MiB -------------------------------------------------------------

void Base64Encode_Ours(benchmark::State& state) {
    const auto in = randomBytes(kMiB);
    // 1048576 / 3 * 4 + 8 = 1398108 bytes. The full encoding needs 349526 groups of 4, that is
    // 1398104 characters, so the extra 8 cover the last partial group and a terminator.
    std::vector<char> out(size_t(kMiB) / 3 * 4 + 8);
    int len = 0;
    for (auto _ : state) {
        // A nonzero return ends the run with an error, so a failing encoder reports no speed.
        if (Base64_Encode(in.data(), kMiB, out.data(), int(out.size()), &len) != 0) {
            state.SkipWithError("Base64_Encode failed");
            break;
        }
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the output writes as
        // unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the 1 MiB input per iteration, so both encoders are measured on the same
    // bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

void Base64Encode_Libcrypto(benchmark::State& state) {
    const auto in = randomBytes(kMiB);
    std::vector<unsigned char> out(size_t(kMiB) / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), kMiB));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

// Encodes one random MiB once for the decode benchmarks; on failure len becomes 0 and the text is
// empty.
std::vector<char> encodedMiB() {
    const auto in = randomBytes(kMiB);
    std::vector<char> text(size_t(kMiB) / 3 * 4 + 8);
    int len = 0;
    if (Base64_Encode(in.data(), kMiB, text.data(), int(text.size()), &len) != 0) {
        len = 0;
    }
    // Trimming to len drops the unused tail, so the decoders see only the 1398104 Base64
    // characters.
    text.resize(size_t(len));
    return text;
}

void Base64Decode_Ours(benchmark::State& state) {
    const auto text = encodedMiB();
    // Four characters decode to at most three bytes, so a buffer as long as the text is large
    // enough.
    std::vector<unsigned char> out(text.size());
    int len = 0;
    for (auto _ : state) {
        if (Base64_Decode(text.data(), int(text.size()), out.data(), int(out.size()), &len) != 0) {
            state.SkipWithError("Base64_Decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Unlike the encode pair, throughput here counts the encoded text, 1398104 bytes per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Base64Decode_Libcrypto(benchmark::State& state) {
    const auto text = encodedMiB();
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        // EVP_DecodeBlock takes no output size; it relies on out holding three bytes per four
        // characters.
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// ---- key pair and CSR ------------------------------------------------------------

void NewKeyCsr_GetCSR(benchmark::State& state) {
    // The singleton's merchant is set once; getCSR then runs on it each iteration.
    CertManager* cm = CertManager::getInstance();
    cm->setProperty("12345678", "Bench");
    std::string csr;
    for (auto _ : state) {
        // Only getCSR is timed; clearing the history between iterations is excluded.
        state.PauseTiming();
        OptManager::removeOptHistory("12345678", "Bench"); // force a new key
        state.ResumeTiming();
        if (cm->getCSR(csr) != ErrorCode::Success) {
            state.SkipWithError("getCSR failed");
            break;
        }
    }
}

// RSA-2048 generation, request with the same subject, SHA-256 signature,
// PEM text: what getCSR does apart from the history file.
void NewKeyCsr_Bare(benchmark::State& state) {
    std::string csr;
    for (auto _ : state) {
        // A fresh RSA-2048 key each iteration, generated with the default library context and
        // properties.
        EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
        X509ReqPtr req(X509_REQ_new());
        // Version 0 is the encoding of a version 1 request.
        X509_REQ_set_version(req.get(), 0);
        X509_NAME* name = X509_REQ_get_subject_name(req.get());
        const char* fields[][2] = {{"C", "CN"},       {"ST", "GuangDong"},
                                   {"L", "ShenZhen"}, {"O", "Lumo Merchant System"},
                                   {"OU", "Bench"},   {"CN", "12345678"}};
        // A length of -1 makes libcrypto take strlen of the value, and location -1 appends each
        // entry in array order.
        for (auto& f : fields) {
            X509_NAME_add_entry_by_txt(name, f[0], MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(f[1]), -1, -1, 0);
        }
        X509_REQ_set_pubkey(req.get(), key.get());
        X509_REQ_sign(req.get(), key.get(), EVP_sha256());
        BioPtr mem(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509_REQ(mem.get(), req.get());
        char* data = nullptr;
        // data points into the BIO's memory, so it is copied into csr before mem is freed at the
        // end of the iteration.
        const long len = BIO_get_mem_data(mem.get(), &data);
        csr.assign(data, size_t(len));
        benchmark::DoNotOptimize(csr.data());
    }
}

// ---- signature -----------------------------------------------------------------------

// The session's CSR for the bench merchant (a key is made when there is none);
// empty on failure.
std::string benchCsr() {
    CertManager* cm = CertManager::getInstance();
    cm->setProperty("12345678", "Bench");
    // A key already on the singleton is reused, so repeated calls share one key and only the first
    // pays for generation.
    if (!cm->m_pkey && cm->genRSAKey() != ErrorCode::Success) {
        return std::string();
    }
    std::string csr;
    if (cm->genCSR(csr) != ErrorCode::Success) {
        return std::string();
    }
    return csr;
}

void Sign_CertManager(benchmark::State& state) {
    // Preparation, including any key generation, runs before the timed loop.
    const std::string csr = benchCsr();
    if (csr.empty()) {
        state.SkipWithError("no CSR");
        return;
    }
    CertManager* cm = CertManager::getInstance();
    for (auto _ : state) {
        std::string sig = cm->sign(csr);
        benchmark::DoNotOptimize(sig.data());
    }
}

void Sign_BareDigestSign(benchmark::State& state) {
    const std::string csr = benchCsr();
    if (csr.empty()) {
        state.SkipWithError("no CSR");
        return;
    }
    // Borrows the singleton's key; the EVP_PKEY stays owned by m_pkey.
    EVP_PKEY* key = CertManager::getInstance()->m_pkey.get();
    // 512 bytes hold an RSA signature of up to 4096 bits.
    unsigned char sig[512];
    for (auto _ : state) {
        // The context is created inside the loop, so each iteration pays for a fresh one.
        EvpMdCtxPtr md(EVP_MD_CTX_new());
        // len goes in as the buffer size and comes back as the signature length, so it is reset
        // every iteration.
        size_t len = sizeof sig;
        EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(csr.data()),
                       csr.size());
        benchmark::DoNotOptimize(sig);
    }
}

// ---- AES of a 2 KiB history text ----------------------------------------------------

const std::string& historyText() {
    // Built once on first call and shared by every AES benchmark.
    static const std::string text = [] {
        std::string t = "{\"key\":\"";
        // The loop overshoots and resize cuts back to 2028 characters; the 20-character tail
        // brings the text to exactly 2048.
        while (t.size() < 2048 - 20) {
            // The backslash and n are two literal characters, as they would appear inside a JSON
            // string.
            t += "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC\\n";
        }
        t.resize(2048 - 20);
        return t + "\",\"spNo\":\"12345678\"}";
    }();
    return text;
}

void AesEncrypt_Ours(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        if (AES_Encrypt_128(historyText(), BuildConfig::kHistoryKey, out) != 0) {
            state.SkipWithError("AES_Encrypt_128 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts the 2048 plaintext bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(historyText().size()));
}

void AesEncrypt_Bare(benchmark::State& state) {
    const std::string& plain = historyText();
    // Rounds up to whole 16-byte blocks and always adds at least one zero byte: 2048 gives (128 +
    // 1) * 16 = 2064.
    const size_t m = (plain.size() / 16 + 1) * 16;
    unsigned char key[16] = {0};
    // Copies 16 bytes, so kHistoryKey must be at least that long.
    memcpy(key, BuildConfig::kHistoryKey, 16);
    const unsigned char iv[16] = {0};
    std::string out;
    for (auto _ : state) {
        // The zero-filled vector supplies the padding, which is why cipher padding is turned off
        // below.
        std::vector<unsigned char> in(m, 0);
        memcpy(in.data(), plain.data(), plain.size());
        std::vector<unsigned char> cipher(m);
        EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        int n = 0, fin = 0;
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, in.data(), int(m));
        // With padding off and m a multiple of 16, the final call adds nothing and fin stays 0.
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &fin);
        // 2064 cipher bytes encode to 2752 characters plus a terminator, well inside 2 * m = 4128.
        std::vector<unsigned char> b64(2 * m);
        const int len = EVP_EncodeBlock(b64.data(), cipher.data(), int(m));
        out.assign(reinterpret_cast<char*>(b64.data()), size_t(len));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void AesDecrypt_Ours(benchmark::State& state) {
    std::string b64;
    // The ciphertext is made once, outside the timed loop; a failure there skips the benchmark.
    if (AES_Encrypt_128(historyText(), BuildConfig::kHistoryKey, b64) != 0) {
        state.SkipWithError("AES_Encrypt_128 failed");
        return;
    }
    std::string out;
    for (auto _ : state) {
        if (AES_Decrypt_128(b64, BuildConfig::kHistoryKey, out) != 0) {
            state.SkipWithError("AES_Decrypt_128 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(historyText().size()));
}

void AesDecrypt_Bare(benchmark::State& state) {
    std::string b64;
    if (AES_Encrypt_128(historyText(), BuildConfig::kHistoryKey, b64) != 0) {
        state.SkipWithError("AES_Encrypt_128 failed");
        return;
    }
    unsigned char key[16] = {0};
    memcpy(key, BuildConfig::kHistoryKey, 16);
    const unsigned char iv[16] = {0};
    std::string out;
    for (auto _ : state) {
        std::vector<unsigned char> data(b64.size());
        // The 2752 characters decode to 2064 bytes, which is already a multiple of 16 here.
        const int len = EVP_DecodeBlock(
            data.data(), reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
        const int m = len / 16 * 16; // EVP_DecodeBlock counts the padding bytes
        // One byte longer than m and zero-filled, so the result is always NUL-terminated for the
        // assign below.
        std::vector<unsigned char> plain(size_t(m) + 1, 0);
        EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        int n = 0, fin = 0;
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, data.data(), m);
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &fin);
        // assign stops at the first zero byte, which strips the zero padding and yields the
        // 2048-byte text.
        out.assign(reinterpret_cast<char*>(plain.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(historyText().size()));
}

// ---- certificate import -------------------------------------------------------------

std::string selfSignedCert() {
    CertManager* cm = CertManager::getInstance();
    std::string pem;
    // Needs the singleton's key, so callers run benchCsr first; the key is written as PEM into the
    // temporary HOME for the openssl command.
    if (CertManager::getKeyStringFromPKey(cm->m_pkey.get(), pem, false) != ErrorCode::Success) {
        return std::string();
    }
    const QString keyPath = g_home->path() + "/bench_key.pem";
    QFile f(keyPath);
    f.open(QIODevice::WriteOnly);
    f.write(pem.data(), qint64(pem.size()));
    f.close();
    // Runs the openssl program found on PATH. Without -out the certificate PEM goes to standard
    // output, which is returned, empty if the command produced nothing.
    QProcess p;
    p.start("openssl",
            {"req", "-new", "-x509", "-key", keyPath, "-subj", "/CN=12345678", "-days", "30"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().toStdString();
}

void ImportP12_CertManager(benchmark::State& state) {
    // benchCsr ensures the key exists; its CSR is only checked for emptiness.
    const std::string cert = benchCsr().empty() ? std::string() : selfSignedCert();
    if (cert.empty()) {
        state.SkipWithError("no certificate");
        return;
    }
    const QString dir = g_home->path() + "/certs";
    QDir().mkpath(dir);
    // The same path in every iteration, so each run overwrites the previous files.
    const std::string path = (dir + "/apiclient_cert.p12").toStdString();
    for (auto _ : state) {
        if (CertManager::getInstance()->importP12Cert(cert, path) != ErrorCode::Success) {
            state.SkipWithError("importP12Cert failed");
            break;
        }
    }
}

// Parse, check, the same PKCS#12 build and the three file writes.
void ImportP12_Bare(benchmark::State& state) {
    const std::string cert = benchCsr().empty() ? std::string() : selfSignedCert();
    if (cert.empty()) {
        state.SkipWithError("no certificate");
        return;
    }
    EVP_PKEY* key = CertManager::getInstance()->m_pkey.get();
    const QString dir = g_home->path() + "/bare";
    QDir().mkpath(dir);
    const std::string base = dir.toStdString();
    // The program's library context, used for both the PKCS#12 build and the SHA-1 fetch.
    OSSL_LIB_CTX* ctx = CryptoLibContext::get();
    for (auto _ : state) {
        BioPtr in(BIO_new_mem_buf(cert.data(), int(cert.size())));
        X509Ptr x(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        X509_check_private_key(x.get(), key);
        Pkcs12Ptr p12(PKCS12_create_ex("12345678", "Korvo Certificate", key, x.get(), nullptr,
                                       NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                       NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0, ctx, nullptr));
        EvpMdPtr sha1(EVP_MD_fetch(ctx, "SHA1", nullptr));
        // Sets the MAC with an 8-byte salt, one iteration and SHA-1.
        PKCS12_set_mac(p12.get(), "12345678", -1, nullptr, 8, 1, sha1.get());
        {
            // Each BIO lives in its own block, so each file is flushed and closed before the next
            // is opened.
            BioPtr out(BIO_new_file((base + "/apiclient_cert.p12").c_str(), "w"));
            i2d_PKCS12_bio(out.get(), p12.get());
        }
        {
            BioPtr out(BIO_new_file((base + "/apiclient_cert.pem").c_str(), "w"));
            PEM_write_bio_X509(out.get(), x.get());
        }
        {
            BioPtr out(BIO_new_file((base + "/apiclient_key.pem").c_str(), "w"));
            PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
        }
    }
}

} // namespace

// Each engine benchmark is registered beside its libcrypto twin, so pairs appear next to each
// other in the report.
BENCHMARK(Base64Encode_Ours);
BENCHMARK(Base64Encode_Libcrypto);
BENCHMARK(Base64Decode_Ours);
BENCHMARK(Base64Decode_Libcrypto);
BENCHMARK(AesEncrypt_Ours);
BENCHMARK(AesEncrypt_Bare);
BENCHMARK(AesDecrypt_Ours);
BENCHMARK(AesDecrypt_Bare);
// Signing and import report microseconds.
BENCHMARK(Sign_CertManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sign_BareDigestSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(ImportP12_CertManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(ImportP12_Bare)->Unit(benchmark::kMicrosecond);
// Key generation is slow, so these two run for at least 10 seconds each and report milliseconds.
BENCHMARK(NewKeyCsr_GetCSR)->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(NewKeyCsr_Bare)->Unit(benchmark::kMillisecond)->MinTime(10.0);

int main(int argc, char** argv) {
    // A private HOME for the log and the history files.
    QTemporaryDir home;
    // g_home stays valid for every benchmark; home is removed only when main returns.
    g_home = &home;
    // HOME must change before Log::init, or the log would be opened in the real home.
    qputenv("HOME", QFile::encodeName(home.path()));
    Log::getInstance()->init("LmCertUtil.log");

    benchmark::Initialize(&argc, argv);
    // Any argument that Google Benchmark did not consume makes the program exit with 1 before
    // running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
