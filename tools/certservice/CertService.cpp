/*
 * Turns one parsed HTTP request into the answer of the local certificate service. handle() routes
 * by exact path and method to one handler. The certificate routes (API, merchant page, control
 * issue) all go through checkAndIssue, which checks a CSR step by step and signs it with the
 * shared CertAuthority under m_issueMutex. Faults set per merchant number through /control/fault
 * sit in m_faults, and getMchCert uses them up one at a time; it also records each call for the
 * control read-back routes. Recorded state sits behind m_mutex, and /control/reset clears it and
 * restores the default request deadline.
 */
#include "CertService.h"

#include "HttpForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/rsa.h>

namespace {

// The modes /control/fault accepts, besides "none" (which clears a merchant's fault); getMchCert
// gives each one its own answer.
const QByteArrayList kFaultModes = {"stall",    "late",          "http500",
                                    "notjson",  "datanotobject", "certnumber",
                                    "otherkey", "zerobyte",      "nocert"};

// How long the stall and late faults hold a request unless the control
// request names another length (ms=…, up to kMaxFaultMs).
constexpr int kStallMs = 12000;
constexpr int kLateMs = 7000;
// Upper bound for the ms a test may give stall or late, so a held request ends within two minutes.
constexpr int kMaxFaultMs = 120000;
// The longest request deadline a test may set.
constexpr int kMaxRequestDeadlineMs = 600000;

// Every JSON answer is compact; the content type is left to HttpResponse's default.
HttpResponse json(int status, const QJsonObject& object) {
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

// Error bodies repeat the HTTP status as "code", so a client reading only the JSON still sees the
// failure.
HttpResponse jsonError(int status, const QString& message) {
    return json(status, QJsonObject{{"code", status}, {"msg", message}});
}

// Success shape of the certificate API: code 0 with the PEM under data.mch_cert; the fault modes
// below send malformed variants of it.
HttpResponse certAnswer(const QByteArray& certPem) {
    return json(200,
                QJsonObject{{"code", 0},
                            {"msg", "ok"},
                            {"data", QJsonObject{{"mch_cert", QString::fromLatin1(certPem)}}}});
}

// The Allow header lists the methods the path accepts, as given by handle().
HttpResponse methodNotAllowed(const char* allowed) {
    HttpResponse r = jsonError(405, QStringLiteral("method not allowed"));
    r.headers.append(qMakePair(QByteArray("Allow"), QByteArray(allowed)));
    return r;
}

// Every value from a request that goes into an HTML page passes through here, so markup in a query
// or form shows as text.
QString html(const QString& text) {
    return text.toHtmlEscaped();
}

// The title is escaped here; bodyHtml is inserted as is, so callers escape whatever request data
// it contains.
HttpResponse htmlPage(int status, const QString& title, const QString& bodyHtml) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                            "</head>\n<body>\n<h1>%1</h1>\n%2\n</body></html>\n")
                 .arg(html(title), bodyHtml)
                 .toUtf8();
    return r;
}

// Only 8 to 10 ASCII digits pass, leading zeros included: "0012345678" passes, "1234567" and
// "12345678a" fail.
bool isMerchantNumber(const QString& s) {
    if (s.size() < 8 || s.size() > 10) {
        return false;
    }
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// The page posts back to its own path, where merchantPage reads the csr field.
const char kMerchantForm[] =
    "<form method=\"post\" action=\"/merchant/cert\">\n"
    "<p>Paste the certificate request string (CSR) from the certificate tool:</p>\n"
    "<textarea name=\"csr\" rows=\"20\" cols=\"70\"></textarea>\n"
    "<p><button type=\"submit\">Issue certificate</button></p>\n"
    "</form>";

} // namespace

CertService::CertService(const CertAuthority& ca) : m_ca(ca) {}

// path is the request target without its query string, so "/files/cert/help?type=x" matches the
// help route; an unknown path gets 404 whatever the method.
HttpResponse CertService::handle(const HttpRequest& request) {
    const QByteArray& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == "/files/cert/get_mch_cert") {
        return post ? getMchCert(request) : methodNotAllowed("POST");
    }
    if (path == "/files/cert/idkey") {
        return get ? report(request) : methodNotAllowed("GET");
    }
    if (path == "/files/cert/help") {
        return get ? helpPage(request) : methodNotAllowed("GET");
    }
    if (path == "/merchant/cert") {
        return get || post ? merchantPage(request) : methodNotAllowed("GET, POST");
    }
    if (path == "/control/fault") {
        return post ? controlFault(request) : methodNotAllowed("POST");
    }
    if (path == "/control/request_deadline") {
        return post ? controlRequestDeadline(request) : methodNotAllowed("POST");
    }
    if (path == "/control/issue") {
        return post ? controlIssue(request) : methodNotAllowed("POST");
    }
    if (path == "/control/reports") {
        return get ? controlReports() : methodNotAllowed("GET");
    }
    if (path == "/control/cert_requests") {
        return get ? controlCertRequests() : methodNotAllowed("GET");
    }
    if (path == "/control/last_post") {
        return get ? controlLastPost() : methodNotAllowed("GET");
    }
    if (path == "/control/reset") {
        return post ? controlReset() : methodNotAllowed("POST");
    }
    return jsonError(404, QStringLiteral("no such resource"));
}

// The returned copy carries the count from before the decrement; a fault set with count 2 answers
// two calls, and the second one removes it.
CertService::Fault CertService::takeFault(const QByteArray& mchId) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(mchId);
    if (it == m_faults.end()) {
        return Fault();
    }
    const Fault fault = *it;
    if (--it->count <= 0) {
        m_faults.erase(it);
    }
    return fault;
}

// The checks run from cheapest to costliest: parse (400), self-signature and key type (422), the
// caller's sign (403), then CN against mch_id and the merchant format (422); only a request that
// passes all of them is signed.
bool CertService::checkAndIssue(const QByteArray& csr, const QByteArray* mchId,
                                const QByteArray* signature, QByteArray* certPem, int* status,
                                QString* message) const {
    X509ReqPtr req = CertAuthority::parseCsr(csr);
    if (!req) {
        *status = 400;
        *message = QStringLiteral("malformed CSR");
        return false;
    }
    if (!CertAuthority::csrSelfSignatureValid(req.get())) {
        *status = 422;
        *message = QStringLiteral("CSR signature does not verify");
        return false;
    }
    EVP_PKEY* key = X509_REQ_get0_pubkey(req.get());
    // EVP_PKEY_get_base_id and EVP_PKEY_get_bits need OpenSSL 3; a 1024-bit RSA key or any EC key
    // is refused here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < 2048) {
        *status = 422;
        *message = QStringLiteral("the key must be RSA with at least 2048 bits");
        return false;
    }
    // The API route passes the form's sign; the merchant page and /control/issue pass null and
    // skip this check.
    if (signature) {
        const QByteArray::FromBase64Result sig = QByteArray::fromBase64Encoding(
            *signature, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // Strict base64: any stray character gives an empty result and the same 403 as a bad
        // signature; the signature covers the CSR bytes exactly as decoded from the form.
        if (!sig || !CertAuthority::verifySha256Signature(key, csr, *sig)) {
            *status = 403;
            *message = QStringLiteral("sign does not verify with the CSR's key");
            return false;
        }
    }
    const QString cn = CertAuthority::csrCommonName(req.get());
    // Compared before the format check, so a mismatched mch_id reports the mismatch even when the
    // CN is also badly formed.
    if (mchId && cn != QString::fromUtf8(*mchId)) {
        *status = 422;
        *message = QStringLiteral("subject CN differs from mch_id");
        return false;
    }
    if (!isMerchantNumber(cn)) {
        *status = 422;
        *message = QStringLiteral("subject CN must be a merchant number of 8 to 10 digits");
        return false;
    }
    QString error;
    {
        // One signature with the CA key at a time.
        const std::lock_guard<std::mutex> lock(m_issueMutex);
        *certPem = m_ca.issueClientCert(req.get(), key, &error);
    }
    // issueClientCert returns empty on failure, so an empty PEM is the only failure signal; its
    // message becomes the 500 text.
    if (certPem->isEmpty()) {
        *status = 500;
        *message = error;
        return false;
    }
    return true;
}

// The order matters: the call is recorded first, then a fault is taken, then fields are checked,
// so faults that replace the answer fire even for requests that would fail validation.
HttpResponse CertService::getMchCert(const HttpRequest& request) {
    QMap<QByteArray, QByteArray> form;
    QString error;
    const bool formOk = HttpForm::parse(request.body, &form, &error);
    // A missing mch_id yields an empty array, so it is recorded as "" and looks up no fault.
    const QByteArray mchId = form.value("mch_id");
    {
        // Recorded before any fault, so stalled or failing calls still show in /control/last_post
        // and /control/cert_requests.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lastPostBody = request.body;
        m_certRequests.append(QString::fromUtf8(mchId));
    }

    // A body that does not parse takes no fault and keeps it for a later call.
    const Fault taken = formOk ? takeFault(mchId) : Fault();
    const QByteArray& fault = taken.mode;
    // A stall returns at once with noAnswer; the connection holds it for delayMs and then closes
    // without a reply.
    if (fault == "stall") {
        HttpResponse r;
        r.delayMs = taken.ms > 0 ? taken.ms : kStallMs;
        r.noAnswer = true;
        return r;
    }
    if (fault == "http500") {
        return jsonError(500, QStringLiteral("internal error"));
    }
    if (fault == "notjson") {
        HttpResponse r;
        r.contentType = "text/html";
        r.body = "<html><body>Service temporarily unavailable</body></html>";
        return r;
    }
    if (fault == "datanotobject") {
        return json(200, QJsonObject{{"code", 0}, {"data", "mch_cert"}});
    }
    if (fault == "certnumber") {
        return json(200, QJsonObject{{"code", 0}, {"data", QJsonObject{{"mch_cert", 12345}}}});
    }
    if (fault == "nocert") {
        return json(200, QJsonObject{{"code", 0}, {"data", QJsonObject{}}});
    }

    // Reached only when no answer-replacing fault applied; a taken otherkey, zerobyte or late
    // fault is used up even if the checks below fail.
    if (!formOk) {
        return jsonError(400, error);
    }
    // Present but empty fields pass this check and fail later in checkAndIssue.
    for (const char* field : {"mch_id", "csr", "sign"}) {
        if (!form.contains(field)) {
            return jsonError(400, QStringLiteral("missing field: %1").arg(QLatin1String(field)));
        }
    }
    const QByteArray csr = form.value("csr");
    const QByteArray sign = form.value("sign");
    QByteArray certPem;
    int status = 0;
    if (!checkAndIssue(csr, &mchId, &sign, &certPem, &status, &error)) {
        return jsonError(status, error);
    }
    // The CSR is parsed again because checkAndIssue keeps its parsed request to itself; it already
    // parsed once there, so req is not null here.
    if (fault == "otherkey") {
        // A certificate with the right subject for a key the caller does not
        // hold.
        X509ReqPtr req = CertAuthority::parseCsr(csr);
        // A fresh key per call; if generation fails, certPem keeps the empty value assigned below
        // and the answer is 500.
        EvpPkeyPtr other = CertAuthority::generateRsaKey(2048);
        if (other) {
            const std::lock_guard<std::mutex> lock(m_issueMutex);
            certPem = m_ca.issueClientCert(req.get(), other.get(), &error);
        }
        if (certPem.isEmpty()) {
            return jsonError(500, error);
        }
    }
    HttpResponse r = certAnswer(certPem);
    // The byte after the JSON object makes the body invalid for any parser that reads past a zero
    // byte.
    if (fault == "zerobyte") {
        r.body.append('\0');
        r.body.append("garbage after a zero byte");
    }
    // Unlike stall, late sends the full answer after the delay; default 7000 ms, for example, or
    // the ms given with the fault.
    if (fault == "late") {
        r.delayMs = taken.ms > 0 ? taken.ms : kLateMs;
    }
    return r;
}

// The raw, undecoded query string is kept, and every call answers code 0.
HttpResponse CertService::report(const HttpRequest& request) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.append(QString::fromUtf8(request.query));
    return json(200, QJsonObject{{"code", 0}});
}

// Escaped values go into elements with fixed ids so tests can read back exactly what was passed.
HttpResponse CertService::helpPage(const HttpRequest& request) {
    QMap<QByteArray, QByteArray> query;
    QString error;
    if (!HttpForm::parse(request.query, &query, &error)) {
        return htmlPage(400, QStringLiteral("Bad help link"), html(error));
    }
    const QString type = QString::fromUtf8(query.value("type"));
    const QString code = QString::fromUtf8(query.value("errorcode"));
    const QString body =
        QStringLiteral("<p>Step type: <span id=\"type\">%1</span></p>\n"
                       "<p>Error code: <span id=\"errorcode\">%2</span></p>\n"
                       "<p>Check the merchant number and name, the certificate directory and "
                       "the network connection, then try again.</p>")
            .arg(html(type), html(code));
    return htmlPage(200, QStringLiteral("Certificate tool help"), body);
}

// Only GET and POST reach here, so any method other than GET is handled as a form post.
HttpResponse CertService::merchantPage(const HttpRequest& request) {
    const QString title = QStringLiteral("Merchant platform: API certificate");
    if (request.method == "GET") {
        return htmlPage(200, title, QString::fromLatin1(kMerchantForm));
    }
    QMap<QByteArray, QByteArray> form;
    QString error;
    if (!HttpForm::parse(request.body, &form, &error)) {
        return htmlPage(400, title,
                        QStringLiteral("<p class=\"error\">%1</p>\n").arg(html(error)) +
                            QString::fromLatin1(kMerchantForm));
    }
    // Trimmed because pasted text often ends with a newline; whitespace inside the PEM is left to
    // the parser.
    const QByteArray csr = form.value("csr").trimmed();
    QByteArray certPem;
    // Starts at 400 so the missing-field case gets a status without checkAndIssue setting one.
    int status = 400;
    if (csr.isEmpty()) {
        error = QStringLiteral("missing field: csr");
    } else if (checkAndIssue(csr, nullptr, nullptr, &certPem, &status, &error)) {
        const QString body =
            QStringLiteral("<p>Your certificate string. Copy all of it into the certificate "
                           "tool:</p>\n<textarea id=\"cert\" readonly rows=\"24\" cols=\"70\">%1"
                           "</textarea>")
                .arg(html(QString::fromLatin1(certPem.trimmed())));
        return htmlPage(200, title, body);
    }
    return htmlPage(status, title,
                    QStringLiteral("<p class=\"error\">%1</p>\n").arg(html(error)) +
                        QString::fromLatin1(kMerchantForm));
}

// Set per merchant number: a new set for the same number replaces the old fault with its remaining
// count.
HttpResponse CertService::controlFault(const HttpRequest& request) {
    QMap<QByteArray, QByteArray> form;
    QString error;
    if (!HttpForm::parse(request.body, &form, &error)) {
        return jsonError(400, error);
    }
    const QByteArray mchId = form.value("mch_id");
    const QByteArray mode = form.value("mode");
    bool countOk = true;
    // count defaults to 1 when absent; a non-number fails toInt and so the whole request.
    const int count = form.contains("count") ? form.value("count").toInt(&countOk) : 1;
    // A length only for the faults that hold a request.
    const bool hasMs = form.contains("ms");
    bool msOk = true;
    const int ms = hasMs ? form.value("ms").toInt(&msOk) : 0;
    // ms is valid only with stall or late and in 1..kMaxFaultMs; for example mode=late&ms=3000
    // passes, mode=http500&ms=3000 is refused.
    msOk =
        msOk && (!hasMs || ((mode == "stall" || mode == "late") && ms >= 1 && ms <= kMaxFaultMs));
    if (mchId.isEmpty() || !countOk || count < 0 || count > 1000 || !msOk ||
        (!kFaultModes.contains(mode) && mode != "none")) {
        return jsonError(400, QStringLiteral("need mch_id, mode (%1 or none), count 0..1000, "
                                             "ms 1..%2 (stall and late only)")
                                  .arg(QString::fromLatin1(kFaultModes.join(", ")))
                                  .arg(kMaxFaultMs));
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    // count 0 works like mode none: the merchant's fault is cleared, including one set earlier.
    if (mode == "none" || count == 0) {
        m_faults.remove(mchId);
    } else {
        m_faults.insert(mchId, Fault{mode, count, ms});
    }
    return json(200, QJsonObject{{"code", 0}});
}

// The atomic needs no mutex; only connections accepted after this call use the new value.
HttpResponse CertService::controlRequestDeadline(const HttpRequest& request) {
    QMap<QByteArray, QByteArray> form;
    QString error;
    if (!HttpForm::parse(request.body, &form, &error)) {
        return jsonError(400, error);
    }
    bool ok = false;
    const int ms = form.value("ms").toInt(&ok);
    if (!ok || ms < 1 || ms > kMaxRequestDeadlineMs) {
        return jsonError(400, QStringLiteral("need ms 1..%1").arg(kMaxRequestDeadlineMs));
    }
    // Written outside m_mutex; a reset running at the same time may overwrite it.
    m_requestDeadlineMs = ms;
    return json(200, QJsonObject{{"code", 0}});
}

// Issues without a sign or mch_id, so only the CSR's own checks and the merchant-number CN apply.
HttpResponse CertService::controlIssue(const HttpRequest& request) {
    QMap<QByteArray, QByteArray> form;
    QString error;
    if (!HttpForm::parse(request.body, &form, &error)) {
        return jsonError(400, error);
    }
    if (!form.contains("csr")) {
        return jsonError(400, QStringLiteral("missing field: csr"));
    }
    QByteArray certPem;
    int status = 0;
    if (!checkAndIssue(form.value("csr"), nullptr, nullptr, &certPem, &status, &error)) {
        return jsonError(status, error);
    }
    return certAnswer(certPem);
}

// A JSON array of the recorded query strings, oldest first, with the default status and content
// type.
HttpResponse CertService::controlReports() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    HttpResponse r;
    r.body = QJsonDocument(QJsonArray::fromStringList(m_reports)).toJson(QJsonDocument::Compact);
    return r;
}

HttpResponse CertService::controlCertRequests() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    HttpResponse r;
    r.body =
        QJsonDocument(QJsonArray::fromStringList(m_certRequests)).toJson(QJsonDocument::Compact);
    return r;
}

// Raw bytes of the last get_mch_cert body, including one that failed to parse; empty after reset
// or before any call.
HttpResponse CertService::controlLastPost() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    HttpResponse r;
    r.contentType = "application/octet-stream";
    r.body = m_lastPostBody;
    return r;
}

HttpResponse CertService::controlReset() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_reports.clear();
    m_certRequests.clear();
    m_lastPostBody.clear();
    // Existing connections keep the deadline they were given; only new ones get the default again.
    m_requestDeadlineMs = kRequestDeadlineMs;
    return json(200, QJsonObject{{"code", 0}});
}
