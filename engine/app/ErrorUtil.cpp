/*
 * Turns numeric error codes into the English messages shown to the user. The messages live in a
 * fixed table that getErrorMap copies into a QMap on its first call; later calls return that map.
 * errorMsgByErrorCode looks a code up in the map and falls back to the code's decimal text. The
 * ErrorCode overload converts to int and calls the int one. The table holds codes that ErrorCode
 * has no name for, such as 10011, and many codes share one message.
 */
#include "engine/app/ErrorUtil.h"

namespace {

// One catalogue row: a numeric code and its message as a UTF-8 literal with static storage.
struct ErrorEntry {
    int code;
    const char* message;
};

// Every code with its message.
const ErrorEntry kErrorEntries[] = {
    {10001, "Failed to generate key pair"},
    {10002, "Failed to generate key pair"},
    {10003, "The key does not exist"},
    {10004, "Failed to generate CSR"},
    {10005, "Failed to generate CSR"},
    {10006, "Failed to generate CSR"},
    {10007, "Invalid directory to save certificate,modify the path"},
    {10008, "Invalid directory, no permission to read or write"},
    {10009, "Wrong certificate format"},
    {10010, "please click this copy button"},
    {10011, "Read key pair from file failed"},
    {10012, "Read key pair from file failed"},
    {10013, "Read key pair from file failed"},
    {10026, "Certificate does not match local keys"},
    {10027, "Root certificate does not exist or is in the wrong format"},
    {10028, "Root certificate does not exist or is in the wrong format"},
    {10029, "Certificate does not match root certificate"},
    {10030, "Certificate does not match root certificate"},
    {10100, "Certificate or path is empty"},
    {10102, "Failed to generate P12 format certificate"},
    {10103, "Failed to save the P12 certificate,back to modify certificate path"},
    {10104, "Failed to save the P12 certificate,back to modify certificate path"},
    {10105, "Failed to save the PEM certificate,back to modify certificate path"},
    {10106, "Failed to save the PEM certificate,back to modify certificate path"},
    {10107, "Failed to save the PEM key,back to modify certificate path"},
    {10108, "Failed to save the PEM key,back to modify certificate path"},
    {10110, "Certificate or path is empty"},
    {10111, "Failed to save the Cer key,back to modify certificate path"},
    {10112, "Failed to save the Cer key,back to modify certificate path"},
    {10113, "Failed to save the PEM certificate,back to modify certificate path"},
    {10114, "Failed to save the PEM certificate,back to modify certificate path"},
    {10115, "Failed to save the PEM key,back to modify certificate path"},
    {10116, "Failed to save the PEM key,back to modify certificate path"},
    {10150, "Certificate or path is empty"},
    {10151, "Go to the Merchant Platform to copy the certificate string again."},
    {20001, "Failed to read file"},
    {20002, "Failed to read X509 certificate"},
    {20005, "Failed to read key file"},
    {20006, "Failed to read key file"},
    {20011, "Failed to read key from X509 certificate"},
    {20012, "Failed to read key from X509 certificate"},
    {20052, "Failed to read P12 certificate"},
    {20061, "Failed to read key from P12 certificate, or psw is wrong"},
    {20062, "Failed to read key from P12 certificate, or psw is wrong"},
    {20063, "Error,please copy the correct certificate to the clipboard."},
    {20100, "Private key does not exist"},
    {20101, "Failed to sign"},
    {20102, "Failed to Base64 encode"},
    {20210, "Public key does not exist"},
    {20211, "Failed to Base64 decode"},
    {20301, "Failed to RSA encrypt"},
    {20310, "Key does not exist"},
    {20311, "Private key does not exist"},
    {20313, "Failed to Base64 decode"},
    {20315, "Failed to Base64 encode"},
    {20330, "Certificate does not exist"},
    {20331, "Failed to get certificate info"},
    {20332, "Failed to get certificate info"},
    {30010, "Failed to save operate record"},
    {30011, "Failed to save operate record"},
    {30012, "Failed to save operate record"},
    {30013, "Failed to save operate record"},
    {30020, "Key does not exist"},
    {30021, "Key does not exist"},
    {30022, "Key does not exist"},
    {30023, "Recovery failed, please try again"},
    {30024, "Key files are damaged"},
    {30025, "Key files are damaged"},
    {30026, "Key files are damaged"},
    {30027, "Key files are damaged"},
    {30028, "Key files are damaged"},
    {30029, "Recovery failed, please try again"},
    {30030, "Key files are damaged"},
    {50001, "Failed to zip certificate files,back to modify certificate path"},
    {50002, "Network request timeout, copy the cert to the clipboard to move on"},
};

// The catalogue: created empty at program start, filled on first use.
QMap<int, QString> s_errorMap;

} // namespace

ErrorUtil::ErrorUtil(QObject* parent) : QObject(parent) {}

// The table is never empty, so the fill runs only on the first call. The QMap is returned by
// value, and Qt shares it implicitly until one side changes it.
QMap<int, QString> ErrorUtil::getErrorMap() {
    if (s_errorMap.isEmpty()) {
        // Codes in the table are distinct; with a duplicate, QMap::insert would keep the later
        // message.
        for (const ErrorEntry& e : kErrorEntries) {
            s_errorMap.insert(e.code, QString::fromUtf8(e.message));
        }
    }
    return s_errorMap;
}

QString ErrorUtil::errorMsgByErrorCode(int code) {
    // Going through getErrorMap fills the catalogue if this is the first lookup of the program.
    const QMap<int, QString> map = getErrorMap();
    auto it = map.constFind(code);
    if (it == map.constEnd()) {
        // An unknown code comes back as its number, for example 12345 gives "12345".
        return QString::asprintf("%d", code);
    }
    // The message goes through UTF-8 and a plain %s, so for 10151 the stored text is returned
    // unchanged.
    return QString::asprintf("%s", it.value().toUtf8().constData());
}

QString ErrorUtil::errorMsgByErrorCode(ErrorCode code) {
    // toInt is a static_cast, so ErrorCode::CertEmpty looks up 10100.
    return errorMsgByErrorCode(toInt(code));
}
