/*
 * Builds the certificate service's URLs from the configured host and the build version, and builds
 * the certificate request form body. signedCertRequestBody obtains the signature from CertManager
 * and passes it through certRequestBody, which percent-encodes the CSR and signature with
 * urlencode. The remaining functions read input: the certificate text from a JSON reply, a shape
 * test for PEM certificate text, and the split of pasted merchant text into number and name.
 */
#include "engine/net/CertServiceProtocol.h"

#include "BuildConfig.h"
#include "engine/cert/CertManager.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The fields every report and help query ends with.
QString commonQueryTail() {
    // Only the version varies; lang and os are fixed, so report and help URLs differ just in path
    // and leading parameters.
    return QStringLiteral("&version=%1&lang=en&os=mac")
        .arg(QString::fromUtf8(BuildConfig::kVersion));
}

QString serviceBase() {
    return QStringLiteral("https://") + CertServiceProtocol::serviceHost();
}

} // namespace

QString CertServiceProtocol::serviceHost() {
    return QString::fromUtf8(BuildConfig::kServiceHost);
}

QString CertServiceProtocol::certRequestUrl() {
    return serviceBase() + QStringLiteral("/files/cert/get_mch_cert");
}

QString CertServiceProtocol::usageReportUrl(int type) {
    return serviceBase() + QStringLiteral("/files/cert/idkey?") +
           QStringLiteral("type=%1").arg(type) + commonQueryTail();
}

QString CertServiceProtocol::errorReportUrl(int code) {
    return serviceBase() + QStringLiteral("/files/cert/idkey?") +
           QStringLiteral("errorcode=%1").arg(code) + commonQueryTail();
}

QString CertServiceProtocol::helpUrl(int helpType, int code) {
    return serviceBase() + QStringLiteral("/files/cert/help?") +
           QStringLiteral("type=%1&errorcode=%2").arg(helpType).arg(code) + commonQueryTail();
}

std::string CertServiceProtocol::urlencode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reserved for the worst case, where every byte becomes three characters.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) {
            break;
        }
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            // For "a b+" the space (0x20) and plus (0x2B) give "a%20b%2B"; the high and low
            // nibbles index kHex.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray CertServiceProtocol::certRequestBody(const std::string& spNo, const std::string& csr,
                                                const std::string& sign) {
    std::string body;
    // The 20 covers the 18 characters of "mch_id=", "&csr=" and "&sign="; spNo is appended as it
    // stands, without encoding.
    body.reserve(spNo.size() + csr.size() * 3 + sign.size() * 3 + 20);
    body += "mch_id=";
    body += spNo;
    body += "&csr=";
    body += urlencode(csr);
    body += "&sign=";
    body += urlencode(sign);
    return QByteArray::fromStdString(body);
}

QByteArray CertServiceProtocol::signedCertRequestBody(const std::string& spNo,
                                                      const std::string& csr) {
    // The signature is computed over the raw CSR, before any encoding.
    return certRequestBody(spNo, csr, CertManager::getInstance()->sign(csr));
}

QString CertServiceProtocol::certFromReply(const std::string& body) {
    const QByteArray bytes = QByteArray::fromStdString(body);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    QJsonObject root;
    // On a parse error root stays an empty object, so the lookups below find no "data" and the
    // result is empty; the whole body goes to the debug log.
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << QStringLiteral("===> please check the string ") +
                                  QString::fromUtf8(bytes);
    } else {
        root = doc.object();
    }
    const QJsonValue data = root.value(QStringLiteral("data"));
    if (!data.isObject()) {
        return QString();
    }
    const QJsonValue cert = data.toObject().value(QStringLiteral("mch_cert"));
    if (!cert.isString()) {
        return QString();
    }
    return cert.toString().trimmed();
}

bool CertServiceProtocol::isCertString(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // Anchored at both ends of the whole text: a line break after the END
    // line does not match.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("^-----BEGIN CERTIFICATE-----.*-----END CERTIFICATE-----$")),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(text).hasMatch();
}

bool CertServiceProtocol::parseMerchantText(const QString& text, QString* spNo, QString* spName) {
    static const QString kPrefix = QStringLiteral("mch_id=");
    if (text.isEmpty() || !text.startsWith(kPrefix, Qt::CaseSensitive)) {
        return false;
    }
    // For "mch_id=123&mch_name=Shop" the split gives "mch_id=123" and "Shop"; a name that itself
    // contains "&mch_name=" yields three pieces and is refused.
    const QStringList pieces =
        text.split(QStringLiteral("&mch_name="), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (pieces.size() != 2) {
        return false;
    }
    const QString number = pieces.at(0).mid(kPrefix.size());
    const QString name = pieces.at(1);
    if (number.isEmpty() || name.isEmpty()) {
        return false;
    }
    if (spNo) {
        *spNo = number;
    }
    if (spName) {
        *spName = name;
    }
    return true;
}
