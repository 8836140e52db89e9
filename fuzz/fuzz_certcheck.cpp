// The certificate string test and CertManager::checkP12Cert on arbitrary
// text, against a session that holds a fixed key pair for merchant 12345678
// (set up once). The seed corpus holds a certificate for this key, so that
// the PKCS#12 step is reached too.

#include "FuzzSupport.h"
#include "engine/app/ErrorCode.h"
#include "engine/cert/CertManager.h"
#include "engine/net/CertServiceProtocol.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A key made for this fuzz target only; it protects nothing. The seed
// certificates corpus/certcheck/valid-* are issued for it.
const char kSessionKey[] = "-----BEGIN PRIVATE KEY-----\n"
                           "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQDHoaybk2fSY00F\n"
                           "av2/HdKmYe5H+4YFwki1Az3DxU2PoeNKHMsksfMEGeRpR4L9S8kEBh/0uTWlfc2k\n"
                           "60Nb93TSf+R0xq+Ktx6utT6PuqAyRi8dnDuuLOdxUjMpnT1sfnRQRO/MEYAIEdtw\n"
                           "F0CB4ruP4asUfPrdO/BS95YbwD4qXIt3o5vGvBs/6KT0FavszoYyUrvIdRXtmEbd\n"
                           "wJZIqMthMKQZIcoS9qDHnWh5rYqseUfshTWYjj7FExgj/wqpru9Aaq7TWoXhOcdx\n"
                           "SUIFx3YhD0VhRrleL+JUC6s8dzJsWh42vGbV4bxwlRklVaciGV2bUPTOQpAK6ypp\n"
                           "V05+AZ33AgMBAAECggEAHR9EN2PfEu2CiGZNwwoeN0B1CtIyAHgRtDpXUc5gHLJw\n"
                           "nlip993vxiriy8rvXHUoS2p7Ue+M2GoMTGE3r9xfEfAvSyvK4vEIzFLLYBtJEFx1\n"
                           "thubBzMsxjbIGOuD0OZ3oFgWJU5uP38fZHA37Fq/ouM4WmJLFGgQjIHqx3yZdQNO\n"
                           "FJ13OhUcT0jpN7g7OHEphVyV+jBrT45WWBZ/46lt0MRb3s55EjqS0Cmn5BmcYmx/\n"
                           "7CoeNMFbiHIqZNvOzuebXy2Ihfkb1Mf7fJXB2TVWkRPEqXW00TaN0p8v7SmRAbYa\n"
                           "TTMgXGicB4Jh3LaBQVQqZNc4SFuSVUdrHj6HDNXDDQKBgQDu0Q3R1bBkgcQHPEUX\n"
                           "YI37DS9DgfuIJpiawhgRPEIUcY4ZnVFeStn4+2dYhG1X2rhCIxnKp0K6872e8xwj\n"
                           "jmTl7cGKsbpUPcnmdNMvxvFlH3VDd7XILFzcnDj28A2RN32V7MaMsgAe+DFZzVpb\n"
                           "QvOlcGK3+ECn39H39HriT02MswKBgQDV/tcg6Vaf/DgfeaB9m9287C5tBYszI22s\n"
                           "mvyBgnOpbAI5bPvlgPmyea+PkdCerPBeQMooXYZ4RM2+8akq3BWxlLjCkdt7qnv8\n"
                           "+sSK5x+nvEEFiNafGVcf+z8z6FWYmosoPuPbQB5Hm23z7kwHhzpKnC4jJDn8Y4z4\n"
                           "MvkDKtbTrQKBgQCC7NdPt4AJyd6HPPJ/225bOSI1N1iHjulQxqHdKRTtEkgeINIQ\n"
                           "CKcxSdqhe5Bafs1PbODh6gq6ZZAKSSufDpygNVVKzR7iujErB9cTtVR35OQrxcBB\n"
                           "6phKVdchAf/eIfbWr8U2Mwu/7r9XhS5JJA5hH5jvVMlVf24kKsMHuQRB4wKBgC9a\n"
                           "UvRfbeG9CBY+7bqd0PVLNgK95U2Nm2lEanemDD4DPoLCkQL6BUbvEmAsngNetVnF\n"
                           "8HX6LBVU9Eo6Y3qudMZ06GV1rSGyWfli7DboaeLOD31QCF3wV40mJZgw4y//kqd3\n"
                           "MyiDCbBCvpPpuT05OTblVHhGPeaRiNIrRVrkEeGJAoGBAO0crP7ITltapmE6rNk9\n"
                           "AHheJPCjGjoNihjBvyXDmx7NcE6gr61auA6PxNVq1esUvrywrtBXfv4hZjvdGXMA\n"
                           "MFAeaIdrTPOY1BTU9+TDPgyY2QjcfLxjrG4lAVpSe3zlbIjw2v3Y4Krikk3eHNN1\n"
                           "Gas5T2pEx8NOxYtTbfPI2ZLr\n"
                           "-----END PRIVATE KEY-----\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    CertManager* session = CertManager::getInstance();
    session->setProperty("12345678", "Shop");
    BioPtr mem(BIO_new_mem_buf(kSessionKey, int(std::strlen(kSessionKey))));
    session->m_pkey.reset(PEM_read_bio_PrivateKey(mem.get(), nullptr, nullptr, nullptr));
    if (!session->m_pkey) {
        FuzzSupport::fail("the session key does not load");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What the certificate paste step does with the clipboard text: trim,
    // test the pattern.
    const QString text = FuzzSupport::text(data, size).trimmed();
    (void)CertServiceProtocol::isCertString(text);

    // The engine's check on the bytes as they are (the command-line import
    // hands a file's bytes over); the PKCS#12 profile alternates with the
    // length so that both are built.
    const std::string cert(reinterpret_cast<const char*>(data), size);
    const P12Profile profile = (size & 1) ? P12Profile::Modern : P12Profile::Legacy;
    const ErrorCode rc = CertManager::getInstance()->checkP12Cert(cert, profile);
    switch (rc) {
    case ErrorCode::Success:
    case ErrorCode::CertUnreadable:
    case ErrorCode::CertKeyMismatch:
    case ErrorCode::P12Build:
        if (cert.empty()) {
            FuzzSupport::fail("an empty text not refused as empty");
        }
        break;
    case ErrorCode::CertEmpty:
        if (!cert.empty()) {
            FuzzSupport::fail("a text refused as empty");
        }
        break;
    default:
        FuzzSupport::fail("a code checkP12Cert does not give");
    }
    if (!CertManager::getInstance()->m_pkey) {
        FuzzSupport::fail("the session lost its key");
    }
    ERR_clear_error();
    return 0;
}
