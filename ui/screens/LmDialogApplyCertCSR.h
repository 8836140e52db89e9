#pragma once

#include "ui/LmBaseWindow.h"

#include <QString>
#include <string>

class QEvent;
class QPlainTextEdit;

// Step 2: shows the CSR for copying to the merchant platform by hand; Next
// moves on when a certificate string is on the clipboard, or asks the
// service again while online requests are still on.
class LmDialogApplyCertCSR : public LmBaseWindow {
    Q_OBJECT
public:
    explicit LmDialogApplyCertCSR(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void response(std::string& body) override;
    void requestTimeout() override;
    void exitProcess(bool checked) override;

    void setCSR(std::string csr);
    // The certificate-string test (the text is not trimmed).
    bool checkCert(QString text);
    bool checkCertResponse(QString& text);
    // The test on the clipboard's text, trimmed.
    bool checkCertClipBoard();
    std::string urlencode(std::string& value);

private Q_SLOTS:
    void copyCSRBtnClick(bool checked);
    void lastStepBtnClick(bool checked);
    void nextStepBtnClick(bool checked);

private:
    void initUI();
    void showImportStep();

    std::string m_csrText;
    QPlainTextEdit* m_csrEdit = nullptr;
};
