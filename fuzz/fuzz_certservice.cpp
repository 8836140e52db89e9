// The local certificate service's request handling (CertService::handle, no
// sockets) on arbitrary request sequences. An input is one or more requests
// separated by NUL bytes, each "METHOD TARGET" on its first line and the
// body after it; the service's state is reset before every input, so one
// input can set a fault and then meet it.
//
// Checked for every answer: a status the service knows, JSON errors that name
// their status, no certificate in a refusal, a 405 that says what is allowed,
// pages that echo nothing unescaped, holding only for stall and late (within
// their limits), and the control endpoints reporting what came before.

#include "FuzzSupport.h"

#include "CertAuthority.h"
#include "CertService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

std::unique_ptr<CertAuthority> g_ca;
std::unique_ptr<CertService> g_service;
// How many '<' each kind of HTML page has; escaped echoes add none.
QList<int> g_pageTags;

HttpResponse send(const QByteArray& method, const QByteArray& target,
                  const QByteArray& body = QByteArray()) {
    HttpRequest request;
    request.method = method;
    request.setTarget(target);
    request.body = body;
    return g_service->handle(request);
}

// A CSR for merchant 12345678 with a fresh key, PEM.
QByteArray makeCsr() {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    X509ReqPtr req(X509_REQ_new());
    if (!key || !req) {
        return QByteArray();
    }
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("12345678"), -1, -1, 0);
    if (X509_REQ_set_pubkey(req.get(), key.get()) != 1 ||
        X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
        return QByteArray();
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) {
        return QByteArray();
    }
    char* pem = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &pem);
    return QByteArray(pem, static_cast<int>(length));
}

void learnPageTags() {
    // Every refusal page has the same layout, with the reason escaped; the
    // page with the certificate has one of its own.
    const QByteArray csr = makeCsr();
    const HttpResponse issued = send("POST", "/merchant/cert", "csr=" + csr.toPercentEncoding());
    if (issued.status != 200 || !issued.body.contains("BEGIN CERTIFICATE")) {
        FuzzSupport::fail("the merchant page does not issue for a good CSR");
    }
    g_pageTags.append(issued.body.count('<'));
    const QList<HttpResponse> pages = {
        send("GET", "/files/cert/help?type=1&errorcode=2"),
        send("GET", "/files/cert/help?type=%ZZ"),
        send("GET", "/merchant/cert"),
        send("POST", "/merchant/cert", "csr="),
        send("POST", "/merchant/cert", "csr=%"),
    };
    for (const HttpResponse& page : pages) {
        g_pageTags.append(page.body.count('<'));
    }
}

void checkAnswer(const HttpRequest& request, const HttpResponse& answer) {
    static const QList<int> known = {200, 400, 403, 404, 405, 422, 500};
    if (!known.contains(answer.status)) {
        FuzzSupport::fail("an answer with a status the service does not use");
    }
    if (answer.delayMs < 0 || answer.delayMs > 120000) {
        FuzzSupport::fail("a hold out of range");
    }
    const bool certPath = request.path == "/files/cert/get_mch_cert" && request.method == "POST";
    if ((answer.delayMs > 0 || answer.noAnswer) && !certPath) {
        FuzzSupport::fail("a request held that is not a certificate request");
    }
    if (answer.noAnswer && answer.delayMs == 0) {
        FuzzSupport::fail("a stall without its length");
    }
    if (answer.status == 405) {
        bool allow = false;
        for (const auto& h : answer.headers) {
            allow = allow || (h.first == "Allow" && !h.second.isEmpty());
        }
        if (!allow) {
            FuzzSupport::fail("405 without Allow");
        }
    }
    // A refusal hands out no certificate: no "data" in a JSON refusal and no
    // certificate box on a page. (Its message may quote a field name the
    // client sent, so the text itself may contain anything.)
    if (answer.status != 200 && ((answer.contentType == "application/json" &&
                                  QJsonDocument::fromJson(answer.body).object().contains("data")) ||
                                 answer.body.contains("<textarea id=\"cert\""))) {
        FuzzSupport::fail("a refusal that carries a certificate");
    }
    if (answer.contentType == "application/json" && answer.status >= 400) {
        const QJsonObject error = QJsonDocument::fromJson(answer.body).object();
        if (error.value("code").toInt(-1) != answer.status ||
            error.value("msg").toString().isEmpty()) {
            FuzzSupport::fail("a JSON refusal that does not name its status and reason");
        }
    }
    if (answer.contentType.startsWith("text/html; charset=utf-8") &&
        !g_pageTags.contains(answer.body.count('<'))) {
        FuzzSupport::fail("a page that echoes markup");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    g_ca = std::make_unique<CertAuthority>();
    QString error;
    const QString state = QDir::home().filePath(QStringLiteral("certservice"));
    if (!QDir().mkpath(state) || !g_ca->loadOrCreate(state, &error)) {
        FuzzSupport::fail("cannot create the service's CA");
    }
    g_service = std::make_unique<CertService>(*g_ca);
    learnPageTags();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    send("POST", "/control/reset");
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QByteArray lastCertPost;
    bool certPosted = false;
    QStringList reports;
    int certRequests = 0;
    for (const QByteArray& piece : input.split('\0')) {
        const int lineEnd = piece.indexOf('\n');
        const QByteArray line = lineEnd < 0 ? piece : piece.left(lineEnd);
        const int space = line.indexOf(' ');
        HttpRequest request;
        request.method = space < 0 ? line : line.left(space);
        request.setTarget(space < 0 ? QByteArray("/") : line.mid(space + 1));
        request.body = lineEnd < 0 ? QByteArray() : piece.mid(lineEnd + 1);
        const HttpResponse answer = g_service->handle(request);
        checkAnswer(request, answer);

        // What the control endpoints must report about the requests before.
        if (request.method == "POST" && request.path == "/files/cert/get_mch_cert") {
            lastCertPost = request.body;
            certPosted = true;
            ++certRequests;
        } else if (request.method == "GET" && request.path == "/files/cert/idkey") {
            reports.append(QString::fromUtf8(request.query));
        } else if (request.method == "POST" && request.path == "/control/reset") {
            lastCertPost.clear();
            certPosted = false;
            reports.clear();
            certRequests = 0;
        } else if (request.method == "GET" && request.path == "/control/last_post" &&
                   (answer.body != lastCertPost || (!certPosted && !answer.body.isEmpty()))) {
            FuzzSupport::fail("last_post is not the body of the last certificate request");
        } else if (request.method == "GET" && request.path == "/control/reports") {
            QStringList got;
            for (const QJsonValue& v : QJsonDocument::fromJson(answer.body).array()) {
                got.append(v.toString());
            }
            if (got != reports) {
                FuzzSupport::fail("reports are not the report queries in order");
            }
        } else if (request.method == "GET" && request.path == "/control/cert_requests" &&
                   QJsonDocument::fromJson(answer.body).array().size() != certRequests) {
            FuzzSupport::fail("cert_requests does not count the certificate requests");
        }
    }
    return 0;
}
