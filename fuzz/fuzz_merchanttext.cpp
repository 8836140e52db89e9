// The merchant clipboard text rule on arbitrary text, trimmed as the
// merchant step trims the clipboard: "mch_id=NUMBER&mch_name=NAME"
// (CertServiceProtocol::parseMerchantText).

#include "FuzzSupport.h"
#include "engine/net/CertServiceProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzSupport::text(data, size).trimmed();
    const QString untouched = QStringLiteral("untouched");
    QString spNo = untouched;
    QString spName = untouched;
    const bool accepted = CertServiceProtocol::parseMerchantText(text, &spNo, &spName);
    if (!accepted) {
        if (spNo != untouched || spName != untouched) {
            FuzzSupport::fail("a refused text changed the outputs");
        }
        return 0;
    }
    // Accepted: both parts present, and they give the text back exactly.
    if (spNo.isEmpty() || spName.isEmpty()) {
        FuzzSupport::fail("an accepted text with an empty part");
    }
    if (QStringLiteral("mch_id=") + spNo + QStringLiteral("&mch_name=") + spName != text) {
        FuzzSupport::fail("the parts do not give the text back");
    }
    if (spNo.contains(QStringLiteral("&mch_name=")) ||
        spName.contains(QStringLiteral("&mch_name="))) {
        FuzzSupport::fail("a part holds the separator");
    }
    // Only the outputs asked for are written.
    QString again;
    if (!CertServiceProtocol::parseMerchantText(text, nullptr, &again) || again != spName ||
        !CertServiceProtocol::parseMerchantText(text, &again, nullptr) || again != spNo) {
        FuzzSupport::fail("the result depends on the outputs asked for");
    }
    return 0;
}
