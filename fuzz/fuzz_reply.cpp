// The service reply reader on arbitrary reply bodies: JSON, "data"."mch_cert",
// trimming and the certificate-string test (CertRequestFlow::readReply on
// CertServiceProtocol::certFromReply).

#include "FuzzSupport.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/CertRequestFlow.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

// Each body is read twice, once through readReply and once through certFromReply directly, and the
// two results must agree: a Certificate reply carries exactly the non-empty certificate string
// that certFromReply finds, and a NoCertificate reply carries none, while certFromReply finds
// nothing that passes isCertString.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const CertReply reply = CertRequestFlow::readReply(body);
    const QString found = CertServiceProtocol::certFromReply(body);
    if (found != found.trimmed()) {
        FuzzSupport::fail("certFromReply gave an untrimmed text");
    }
    switch (reply.kind) {
    case CertReplyKind::Certificate:
        if (reply.cert.isEmpty() || reply.cert != found ||
            !CertServiceProtocol::isCertString(reply.cert)) {
            FuzzSupport::fail("a certificate reply whose text is not the certificate string");
        }
        break;
    case CertReplyKind::NoCertificate:
        if (!reply.cert.isEmpty() || CertServiceProtocol::isCertString(found)) {
            FuzzSupport::fail("a reply without certificate that carries one");
        }
        break;
    // readReply is given only a body, so a time-out result from it counts as a failure.
    case CertReplyKind::TimedOut:
        FuzzSupport::fail("readReply said timed out");
    }
    return 0;
}
