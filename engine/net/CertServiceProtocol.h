#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// The certificate service protocol: URLs, request body, form encoding and
// the reading of replies. Pure functions; every screen uses these rather
// than keeping copies of its own.
class CertServiceProtocol {
public:
    // The configured service host, possibly with a port ("host[:port]").
    static QString serviceHost();

    // "https://<host>/files/cert/get_mch_cert"
    static QString certRequestUrl();
    // "https://<host>/files/cert/idkey?type=<type>&version=1.4&lang=en&os=mac"
    static QString usageReportUrl(int type);
    // "https://<host>/files/cert/idkey?errorcode=<code>&version=1.4&lang=en&os=mac"
    static QString errorReportUrl(int code);
    // "https://<host>/files/cert/help?type=<type>&errorcode=<code>&version=1.4&lang=en&os=mac"
    static QString helpUrl(int helpType, int code);

    // Percent-encoding of a form value: the bytes up to the first zero byte;
    // A-Z a-z 0-9 - . _ ~ kept, everything else as %XX (upper-case hex).
    static std::string urlencode(const std::string& value);
    // "mch_id=<spNo>&csr=<urlencode(csr)>&sign=<urlencode(sign)>"
    static QByteArray certRequestBody(const std::string& spNo, const std::string& csr,
                                      const std::string& sign);
    // The certificate request body for the CSR of the current application:
    // signs csr with the session's key (CertManager::sign; an empty "sign="
    // value when that fails) and builds certRequestBody(spNo, csr, sign).
    static QByteArray signedCertRequestBody(const std::string& spNo, const std::string& csr);

    // The string "data"."mch_cert" of a JSON reply, trimmed at both ends;
    // empty when the reply is not JSON (a debug line says so), "data" is not
    // an object or "mch_cert" is not a string.
    static QString certFromReply(const std::string& body);

    // The certificate-string test: non-empty and the whole text matches
    // ^-----BEGIN CERTIFICATE-----.*-----END CERTIFICATE-----$ with "."
    // matching line breaks. The caller trims first where it should.
    static bool isCertString(const QString& text);

    // The pasted merchant text "mch_id=NUMBER&mch_name=NAME". True and the two
    // parts when it has that form (exact case, exactly one separator, both
    // parts non-empty); false and the outputs untouched otherwise.
    [[nodiscard]] static bool parseMerchantText(const QString& text, QString* spNo,
                                                QString* spName);
};
