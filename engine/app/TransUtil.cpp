/*
 * Holds the English texts of the user interface in one map from TextKey numbers to strings.
 * fillTextMap inserts every key from 1 to 43 once, and TransUtil_getTextMap keeps the filled map
 * in a static and returns copies of it. TransUtil_getText looks one key up in such a copy, so
 * callers never change the catalogue itself.
 */
#include "engine/app/TransUtil.h"

#include "BuildConfig.h"

namespace {

const char kTitle[] = "Lumo Pay Merchant Platform Certificate Tool V";

// Inserting a key twice would replace its earlier text, so each key appears here once. A key left
// out makes TransUtil_getText return an empty string for it.
void fillTextMap(QMap<int, QString>& m) {
    // The window title is the fixed prefix, which ends in "V", followed directly by the build's
    // version string with no blank between them.
    m.insert(TextKeyTitle, QString::fromUtf8(kTitle) + QString::fromUtf8(BuildConfig::kVersion));
    m.insert(TextKeyBack, QStringLiteral("Back"));
    m.insert(TextKeyNext, QStringLiteral("Next"));
    m.insert(TextKeyCopy, QStringLiteral("Copy"));
    m.insert(TextKeyCopySuccess, QStringLiteral("Copied successfully"));
    m.insert(TextKeyPaste, QStringLiteral("Paste"));
    m.insert(TextKeyNo, QStringLiteral("No"));
    m.insert(TextKeyYes, QStringLiteral("Yes"));
    m.insert(TextKeyExitConfirm, QStringLiteral("Exit the program?"));
    m.insert(TextKeyNote, QStringLiteral("Note"));
    m.insert(TextKeyClose, QStringLiteral("Close"));
    m.insert(TextKeyCertDirectory, QStringLiteral("Certificate directory"));
    m.insert(TextKeyThanks, QStringLiteral("Thank you for using the certificate tool"));
    m.insert(TextKeyRequestCert, QStringLiteral("Request Certificate"));
    m.insert(TextKeyRequestCertTip,
             QStringLiteral("Enter the merchant info and click \"Next\" to get the certificate"));
    m.insert(TextKeyMchId, QStringLiteral("Merchant ID"));
    m.insert(TextKeyMchIdTip,
             QStringLiteral("Enter the merchant ID shown in the registration email"));
    // The merchant ID and merchant name fields carry the same empty and invalid texts, but under
    // separate keys, so either text can change without the other.
    m.insert(TextKeyMchIdEmpty, QStringLiteral("Cannot be empty"));
    m.insert(TextKeyMchIdInvalid, QStringLiteral("Invalid format"));
    m.insert(TextKeyMchName, QStringLiteral("Merchant Name"));
    m.insert(TextKeyMchNameTip,
             QStringLiteral("Merchant name must be the same as that on the business license"));
    m.insert(TextKeyMchNameEmpty, QStringLiteral("Cannot be empty"));
    m.insert(TextKeyMchNameInvalid, QStringLiteral("Invalid format"));
    m.insert(TextKeyMchNameTooLong,
             QStringLiteral("Merchant name is too long. Enter a short name."));
    m.insert(
        TextKeyCopyCSRTip,
        QStringLiteral("Click the \"Copy\" button on the right to copy the certificate request "
                       "string to the \"Merchant Platform\""));
    m.insert(TextKeyPasteCertTip,
             QStringLiteral("Paste the certificate string to the text box and click \"Next\""));
    m.insert(TextKeyCertEmpty, QStringLiteral("Certificate string cannot be empty"));
    m.insert(TextKeyCertInvalid, QStringLiteral("Invalid certificate string format"));
    m.insert(TextKeyRequestSuccess, QStringLiteral("Certificate request is successful!"));
    m.insert(TextKeyOpenDirectory, QStringLiteral("Open the directory"));
    m.insert(TextKeyCertGenerated,
             QStringLiteral("The certificate file has been generated locally on you PC."));
    m.insert(TextKeyViewFolder, QStringLiteral("View folder."));
    m.insert(TextKeyCertPath, QStringLiteral("Certificate Path"));
    m.insert(TextKeyViewHelp, QStringLiteral("View Help"));
    // These are the labels of the four steps, keys 35 to 38, in the order their numbers give.
    m.insert(TextKeyStepMchInfo, QStringLiteral("Enter merchant info"));
    m.insert(TextKeyStepCopyCSR, QStringLiteral("Copy request string"));
    m.insert(TextKeyStepPasteCert, QStringLiteral("Paste certificate string"));
    m.insert(TextKeyStepGenerate, QStringLiteral("Generate certificate"));
    m.insert(TextKeyLoading, QStringLiteral("Acquiring...Please wait"));
    m.insert(TextKeyCopyCSRNextTip,
             QStringLiteral("After pasting it to the \"Merchant Platform\", click \"Next\""));
    m.insert(TextKeyPasteCertNextTip,
             QStringLiteral("After pasting, click \"Next\" to get the certificate file and "
                            "private key file."));
    m.insert(TextKeyExitCopyCSRConfirm,
             QStringLiteral("Confirm that the request string has been pasted to the \"Merchant "
                            "Platform\". After closing the page, perform the process again."));
    m.insert(TextKeyExitPasteCertConfirm,
             QStringLiteral("Confirm that the certificate string has been pasted to the "
                            "\"Certificate Tool\". After closing the page, perform the process "
                            "again."));
}

} // namespace

QMap<int, QString> TransUtil_getTextMap() {
    // Function-local static: created once (thread-safe initialisation),
    // destroyed at exit. Filled on the first call that finds it empty.
    static QMap<int, QString> textMap;
    // fillTextMap always adds entries, so after the first call the map is never empty again and is
    // not refilled.
    if (textMap.isEmpty()) {
        fillTextMap(textMap);
    }
    // The map is returned by value. QMap is implicitly shared, so the copy is cheap, and a caller
    // that modifies it detaches and leaves the static map untouched.
    return textMap;
}

QString TransUtil_getText(TextKey key) {
    QString text;
    const QMap<int, QString> map = TransUtil_getTextMap();
    // constFind on the const copy neither inserts nor detaches. A missing key leaves text as a
    // default-constructed, empty QString.
    auto it = map.constFind(static_cast<int>(key));
    if (it != map.constEnd()) {
        text = it.value();
    }
    return text;
}
