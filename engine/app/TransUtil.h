#pragma once

#include <QMap>
#include <QString>

// Identifiers of the user-visible texts. The numbers are fixed.
enum TextKey : int {
    TextKeyTitle = 1,
    TextKeyBack = 2,
    TextKeyNext = 3,
    TextKeyCopy = 4,
    TextKeyCopySuccess = 5,
    TextKeyPaste = 6,
    TextKeyNo = 7,
    TextKeyYes = 8,
    TextKeyExitConfirm = 9,
    TextKeyNote = 10,
    TextKeyClose = 11,
    TextKeyCertDirectory = 12,
    TextKeyThanks = 13,
    TextKeyRequestCert = 14,
    TextKeyRequestCertTip = 15,
    TextKeyMchId = 16,
    TextKeyMchIdTip = 17,
    TextKeyMchIdEmpty = 18,
    TextKeyMchIdInvalid = 19,
    TextKeyMchName = 20,
    TextKeyMchNameTip = 21,
    TextKeyMchNameEmpty = 22,
    TextKeyMchNameInvalid = 23,
    TextKeyMchNameTooLong = 24,
    TextKeyCopyCSRTip = 25,
    TextKeyPasteCertTip = 26,
    TextKeyCertEmpty = 27,
    TextKeyCertInvalid = 28,
    TextKeyRequestSuccess = 29,
    TextKeyOpenDirectory = 30,
    TextKeyCertGenerated = 31,
    TextKeyViewFolder = 32,
    TextKeyCertPath = 33,
    TextKeyViewHelp = 34,
    TextKeyStepMchInfo = 35,
    TextKeyStepCopyCSR = 36,
    TextKeyStepPasteCert = 37,
    TextKeyStepGenerate = 38,
    TextKeyLoading = 39,
    TextKeyCopyCSRNextTip = 40,
    TextKeyPasteCertNextTip = 41,
    TextKeyExitCopyCSRConfirm = 42,
    TextKeyExitPasteCertConfirm = 43,
};

// The text for a key, or an empty string for a key without an entry.
QString TransUtil_getText(TextKey key);
// The whole catalogue (filled on first use).
QMap<int, QString> TransUtil_getTextMap();
