#pragma once

// The codes of the error catalogue (ErrorUtil), the usage reports and the
// help pages, as types. The values are the ones the service and the help
// pages know; they never change.

enum class ErrorCode : int {
    Success = 0,

    // Key pair and CSR
    KeyGenSetup = 10001,
    KeyGen = 10002,
    NoKey = 10003,
    CsrBuild = 10004,
    CsrOutput = 10005,
    CsrOther = 10006,
    // Screens
    InvalidDirectory = 10007,
    DirectoryNoAccess = 10008,
    WrongCertFormat = 10009,
    UseCopyButton = 10010,
    // Certificate import and key files
    CertKeyMismatch = 10026,
    CertEmpty = 10100,
    P12Build = 10102,
    P12Open = 10103,
    P12Write = 10104,
    CertPemOpen = 10105,
    CertPemWrite = 10106,
    KeyPemOpen = 10107,
    KeyPemWrite = 10108,
    CertUnreadable = 10151,
    NoCertOnClipboard = 20063,
    // Key text
    KeyTextNoKey = 30001,
    KeyTextBuffer = 30002,
    KeyTextWrite = 30003,
    KeyTextOther = 30004,
    // History store
    HistoryNoKey = 30010,
    HistoryJson = 30011,
    HistoryEncrypt = 30012,
    HistoryDirectory = 30013,
    HistoryWrite = 30014,
    HistoryMissing = 30022,
    HistoryUnreadable = 30023,
    HistoryEmpty = 30024,
    HistoryDamaged = 30025,
    HistoryNotJson = 30026,
    HistoryNotObject = 30027,
    HistoryFieldsMissing = 30028,
    HistoryBuffer = 30029,
    HistoryBadKey = 30030,
    // Package
    ZipFailed = 50001,
    RequestTimeout = 50002,
};

constexpr int toInt(ErrorCode code) {
    return static_cast<int>(code);
}

// The usage reports sent to the service ("idkey?type=N").
enum class ReportType : int {
    Started = 1,         // the main screen opened
    RequestPressed = 2,  // "Request Certificate" with a usable directory
    CsrReady = 3,        // the merchant's key and CSR are ready
    CertOnClipboard = 4, // the request-string step found a certificate
    Exported = 5,        // the package was written
    FolderOpened = 6,    // "View folder." on the result step
};

constexpr int toInt(ReportType type) {
    return static_cast<int>(type);
}

// The help pages ("help?type=N&errorcode=…").
enum class HelpType : int {
    KeyAndCsr = 3,
    RequestString = 4,
    Export = 5,
};

constexpr int toInt(HelpType type) {
    return static_cast<int>(type);
}
