#include "engine/cert/OptManager.h"

#include "BuildConfig.h"
#include "engine/app/HomeDir.h"
#include "engine/app/Log.h"
#include "engine/cert/Aes128.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OwnerOnlyFile.h"
#include "engine/cert/SecretBuffer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/pem.h>

#include <cstdio>

namespace {

const char kNamePrefix[] = "QuentaTmpFileForCertTool";

// No password is ever asked for when reading a stored key.
int noPassword(char*, int, int, void*) {
    return -1;
}

std::string historyKey() {
    return std::string(BuildConfig::kHistoryKey);
}

std::string toLocal(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A history file that cannot be decrypted is moved aside in its directory
// as "<name>.damaged-<yyyyMMddHHmmss>[-n]" rather than deleted: it may hold
// the only copy of a pending application's key. Returns the new path, or an
// empty string when it could not be moved.
QString moveAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    for (int n = 1; QFile::exists(target) && n < 1000; ++n) {
        target = base + QLatin1Char('-') + QString::number(n);
    }
    if (QFile::exists(target) || std::rename(toLocal(path).c_str(), toLocal(target).c_str()) != 0) {
        return QString();
    }
    return target;
}

// History files are named by the hex MD5 of the merchant (optFilePath).
bool isHistoryFileName(const std::string& name) {
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// How long a temporary history file must have stood unchanged before a later
// save takes it for a leftover of a killed one.
constexpr int kStaleTempSeconds = 60;

} // namespace

QString OptManager::getOptDirPath() {
    return HomeDir::path() + QStringLiteral("/Library/quenta/LmCertUtil/opts");
}

QString OptManager::md5FromStr(const std::string& s) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex());
}

QString OptManager::optFilePath(const std::string& spNo, const std::string& spName) {
    return getOptDirPath() + QLatin1Char('/') +
           md5FromStr(std::string(kNamePrefix) + "_" + spNo + "_" + spName);
}

bool OptManager::isOptFileExist(const std::string& spNo, const std::string& spName) {
    return QFile::exists(optFilePath(spNo, spName));
}

ErrorCode OptManager::saveOptHistory(const std::string& spNo, const std::string& spName,
                                     EVP_PKEY* key) {
    if (key == nullptr || spNo.empty()) {
        return ErrorCode::HistoryNoKey;
    }
    // Every copy of the key text and of the plain text made here is
    // cleared when the function returns.
    std::string keyText;
    SecretGuard<std::string> keyTextGuard(keyText);
    const ErrorCode rc = CertManager::getKeyStringFromPKey(key, keyText, false);
    if (rc != ErrorCode::Success) {
        return rc;
    }
    QString keyString = QString::fromStdString(keyText);
    SecretGuard<QString> keyStringGuard(keyString);
    QByteArray json;
    SecretGuard<QByteArray> jsonGuard(json);
    {
        QJsonObject object;
        object.insert(QStringLiteral("key"), keyString);
        object.insert(QStringLiteral("spNo"), QString::fromStdString(spNo));
        json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    if (json.isEmpty()) {
        return ErrorCode::HistoryJson;
    }
    std::string plain = json.toStdString();
    SecretGuard<std::string> plainGuard(plain);
    std::string aesKey = historyKey();
    SecretGuard<std::string> aesKeyGuard(aesKey);
    std::string cipherText;
    if (AES_Encrypt_128(plain, aesKey, cipherText) != 0) {
        return ErrorCode::HistoryEncrypt;
    }
    std::string why;
    if (!OwnerOnlyFile::makeDir(toLocal(getOptDirPath()), &why)) {
        Log::getInstance()->writeLog("error. %s", why.c_str());
        return ErrorCode::HistoryDirectory;
    }
    if (!OwnerOnlyFile::writeAtomically(toLocal(optFilePath(spNo, spName)), cipherText, &why)) {
        Log::getInstance()->writeLog("error. %s", why.c_str());
        return ErrorCode::HistoryWrite;
    }
    // A save that was killed before its rename leaves its temporary file (the
    // encrypted key) behind; the next save clears such leftovers of every
    // merchant from this directory, which is the program's own.
    OwnerOnlyFile::removeStaleTemps(toLocal(getOptDirPath()), isHistoryFileName, kStaleTempSeconds);
    return ErrorCode::Success;
}

ErrorCode OptManager::getOptHistory(std::string& spNo, const std::string& spName, EvpPkeyPtr* key) {
    const QString path = optFilePath(spNo, spName);
    QFile file(path);
    if (!file.exists()) {
        return ErrorCode::HistoryMissing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return ErrorCode::HistoryUnreadable;
    }
    const QByteArray text = file.readAll();
    file.close();
    const ErrorCode rc = readOptHistoryText(text, spNo, key);
    if (rc == ErrorCode::HistoryDamaged) {
        const QString moved = moveAside(path);
        Log::getInstance()->writeLog("damaged history file moved aside:%d ------ %s -> %s",
                                     moved.isEmpty() ? 0 : 1, path.toUtf8().constData(),
                                     moved.toUtf8().constData());
    }
    return rc;
}

ErrorCode OptManager::readOptHistoryText(const QByteArray& text, std::string& spNo,
                                         EvpPkeyPtr* key) {
    if (text.isEmpty()) {
        return ErrorCode::HistoryEmpty;
    }

    // Every copy of the plain text and of the key text made here is cleared
    // when the function returns.
    std::string plain;
    SecretGuard<std::string> plainGuard(plain);
    std::string aesKey = historyKey();
    SecretGuard<std::string> aesKeyGuard(aesKey);
    if (AES_Decrypt_128(text.toStdString(), aesKey, plain) != 0) {
        return ErrorCode::HistoryDamaged;
    }

    QByteArray plainBytes = QByteArray::fromStdString(plain);
    SecretGuard<QByteArray> plainBytesGuard(plainBytes);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(plainBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || doc.isNull()) {
        return ErrorCode::HistoryNotJson;
    }
    if (!doc.isObject()) {
        return ErrorCode::HistoryNotObject;
    }
    const QJsonObject object = doc.object();
    if (!object.contains(QStringLiteral("spNo")) || !object.contains(QStringLiteral("key"))) {
        return ErrorCode::HistoryFieldsMissing;
    }
    spNo = object.value(QStringLiteral("spNo")).toString().toStdString();

    QString keyString = object.value(QStringLiteral("key")).toString();
    SecretGuard<QString> keyStringGuard(keyString);
    QByteArray keyText = keyString.toUtf8();
    SecretGuard<QByteArray> keyTextGuard(keyText);
    BioPtr mem(BIO_new_mem_buf(keyText.constData(), keyText.size()));
    if (!mem) {
        CertManager::outputError();
        return ErrorCode::HistoryBuffer;
    }
    EvpPkeyPtr restored(PEM_read_bio_PrivateKey(mem.get(), nullptr, noPassword, nullptr));
    // The session only ever holds RSA keys.
    if (!restored || !EVP_PKEY_is_a(restored.get(), "RSA")) {
        CertManager::outputError();
        return ErrorCode::HistoryBadKey;
    }
    *key = std::move(restored);
    return ErrorCode::Success;
}

ErrorCode OptManager::getOptHistory(std::string& spNo, const std::string& spName, EVP_PKEY** key) {
    EvpPkeyPtr restored;
    const ErrorCode rc = getOptHistory(spNo, spName, &restored);
    if (rc == ErrorCode::Success) {
        EVP_PKEY_free(*key);
        *key = restored.release();
    }
    return rc;
}

bool OptManager::removeOptHistory(const std::string& spNo, const std::string& spName) {
    const QString path = optFilePath(spNo, spName);
    const bool removed = QFile::remove(path);
    Log::getInstance()->writeLog("remove file path result:%d ------ %s", removed ? 1 : 0,
                                 path.toUtf8().constData());
    return removed;
}
