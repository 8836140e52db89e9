/*
 * Test client for the local certificate service. It calls the service's control endpoints over
 * HTTPS: reset, fault setup, certificate issuing, and reading the recorded reports, certificate
 * requests and last POST body. It can also swap raw bytes on a bare TLS socket. Every HTTP call
 * goes through send, which blocks in a local event loop until the reply finishes or the timer
 * fires. The TLS configuration built in the constructor is used both by the access manager's
 * requests and by rawExchange.
 */
#include "CertServiceClient.h"

#include "engine/cert/CryptoLibContext.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// This client's access manager has a network thread of its own, which may
// outlive main() just as the program's does: libcrypto's clean-up is left
// to the end of the process here too.
void initCryptoForNetworkThread() {
    CryptoLibContext::initWithoutExitCleanup();
}
// Runs when the QCoreApplication is constructed, before any request can start the access manager's
// network thread.
Q_COREAPP_STARTUP_FUNCTION(initCryptoForNetworkThread)

// True once an HTTP answer with its whole Content-Length body is in data.
bool answerComplete(const QByteArray& data) {
    // The headers end at the first blank line; until it arrives the answer counts as incomplete.
    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return false;
    }
    for (const QByteArray& line : data.left(headEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:")) {
            // "content-length:" has 15 characters, so mid(15) is the number. Example: head ends at
            // 100 and data holds 110 bytes; with a length of 6, 110 - 104 >= 6 and the answer is
            // complete.
            return data.size() - (headEnd + 4) >= line.mid(15).trimmed().toInt();
        }
    }
    // Without a Content-Length line an answer is never complete, so rawExchange waits for
    // disconnect, error or timeout instead.
    return false;
}

QByteArray formValue(const QString& value) {
    // Percent-encoding keeps '&', '=', '+' and blanks in a value from splitting or altering the
    // form fields, e.g. a blank becomes %20.
    return QUrl::toPercentEncoding(value);
}

} // namespace

CertServiceClient::CertServiceClient()
    : CertServiceClient(QStringLiteral("localhost"), LMCERT_TEST_SERVICE_PORT,
                        QStringLiteral(LMCERT_TEST_SERVICE_STATE "/ca.pem")) {}

CertServiceClient::CertServiceClient(const QString& host, int port, const QString& caFile)
    : m_host(host), m_port(port), m_caFile(caFile) {
    // Starting from the defaults changes only the CA list and the verify mode.
    m_tls = QSslConfiguration::defaultConfiguration();
    QFile file(caFile);
    if (file.open(QIODevice::ReadOnly)) {
        m_tls.setCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    } else {
        // The client is still built, keeping the default CA list.
        qWarning("CertServiceClient: cannot read %s", qPrintable(caFile));
    }
    m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The manager has no parent; the destructor deletes it.
    m_manager = new QNetworkAccessManager();
    // No proxy, so a system or application proxy setting cannot reroute the requests to the local
    // service.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

CertServiceClient::~CertServiceClient() {
    delete m_manager;
}

QString CertServiceClient::baseUrl() const {
    return QStringLiteral("https://%1:%2").arg(m_host).arg(m_port);
}

CertServiceClient::Reply CertServiceClient::send(const QString& method, const QString& pathAndQuery,
                                                 const QByteArray& body, int timeoutMs) {
    QNetworkRequest request(QUrl(baseUrl() + pathAndQuery));
    request.setSslConfiguration(m_tls);
    QNetworkReply* reply = nullptr;
    if (method == QLatin1String("POST")) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        reply = m_manager->post(request, body);
    } else {
        reply = m_manager->get(request);
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // The loop ends on whichever comes first: the finished reply or the timer.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();

    Reply result;
    // An unfinished reply means the timer fired; ok stays false and abort stops the transfer.
    if (!reply->isFinished()) {
        result.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
        reply->abort();
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The status attribute exists only when an HTTP answer arrived, so 404 or 500 still count
        // as ok and callers check status themselves.
        result.ok = status.isValid();
        result.status = status.toInt();
        result.body = reply->readAll();
        if (!result.ok) {
            result.error = reply->errorString();
        }
    }
    // Deferred deletion, because an aborted reply may still emit signals.
    reply->deleteLater();
    if (!result.ok) {
        // A connection that ended in a reset (the service refuses a huge
        // body before reading it, then closes) can leave the access
        // manager's channel for the host unusable, and the next request on it
        // fails at once. After a failed transfer the next request starts on
        // a fresh connection.
        m_manager->clearConnectionCache();
        qWarning("CertServiceClient: %s %s: %s", qPrintable(method), qPrintable(pathAndQuery),
                 qPrintable(result.error));
    }
    return result;
}

CertServiceClient::Reply CertServiceClient::get(const QString& pathAndQuery, int timeoutMs) {
    return send(QStringLiteral("GET"), pathAndQuery, QByteArray(), timeoutMs);
}

CertServiceClient::Reply CertServiceClient::post(const QString& path, const QByteArray& formBody,
                                                 int timeoutMs) {
    return send(QStringLiteral("POST"), path, formBody, timeoutMs);
}

bool CertServiceClient::reset() {
    const Reply r = post(QStringLiteral("/control/reset"), QByteArray());
    // Success needs both an HTTP answer and status 200.
    return r.ok && r.status == 200;
}

bool CertServiceClient::setFault(const QString& mchId, const QString& mode, int count, int ms) {
    // Example: setFault("5678901234", "nocert", 2) sends mch_id=5678901234&mode=nocert&count=2; ms
    // is added only when positive.
    QByteArray body = "mch_id=" + formValue(mchId) + "&mode=" + formValue(mode) +
                      "&count=" + QByteArray::number(count);
    if (ms > 0) {
        body += "&ms=" + QByteArray::number(ms);
    }
    const Reply r = post(QStringLiteral("/control/fault"), body);
    return r.ok && r.status == 200;
}

QStringList CertServiceClient::reports() {
    QStringList out;
    const Reply r = get(QStringLiteral("/control/reports"));
    // A failed request or a body that is not a JSON array yields an empty list, not an error.
    for (const QJsonValue& v : QJsonDocument::fromJson(r.body).array()) {
        out.append(v.toString());
    }
    return out;
}

QStringList CertServiceClient::certRequests() {
    QStringList out;
    const Reply r = get(QStringLiteral("/control/cert_requests"));
    for (const QJsonValue& v : QJsonDocument::fromJson(r.body).array()) {
        out.append(v.toString());
    }
    return out;
}

QByteArray CertServiceClient::lastPostBody() {
    // On failure the body is empty.
    return get(QStringLiteral("/control/last_post")).body;
}

QString CertServiceClient::issueCertificate(const QString& csrPem) {
    const Reply r = post(QStringLiteral("/control/issue"), "csr=" + formValue(csrPem));
    if (!r.ok || r.status != 200) {
        qWarning("CertServiceClient: issueCertificate: %d %s", r.status, r.body.constData());
        return QString();
    }
    // The certificate sits under data.mch_cert; a missing field gives an empty string.
    const QJsonObject data = QJsonDocument::fromJson(r.body).object().value("data").toObject();
    return data.value(QStringLiteral("mch_cert")).toString();
}

QByteArray CertServiceClient::rawExchange(const QByteArray& bytes, int timeoutMs,
                                          bool closeAfterSending) {
    // Sends the bytes once the TLS handshake is done, then collects the answer until it has its
    // full Content-Length body, the peer disconnects, an error occurs or timeoutMs passes.
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setSslConfiguration(m_tls);
    QByteArray received;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
        socket.write(bytes);
        // Closing right after the write lets the service see the end of the stream without waiting
        // for more.
        if (closeAfterSending) {
            socket.disconnectFromHost();
        }
    });
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] {
        received.append(socket.readAll());
        if (answerComplete(received)) {
            loop.quit();
        }
    });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError) { loop.quit(); });
    timer.start(timeoutMs);
    socket.connectToHostEncrypted(m_host, static_cast<quint16>(m_port));
    loop.exec();
    // Picks up bytes that arrived after the last readyRead, e.g. when the loop ended on disconnect
    // or timeout. abort then drops the connection at once, so the result may be partial or empty.
    received.append(socket.readAll());
    socket.abort();
    return received;
}
