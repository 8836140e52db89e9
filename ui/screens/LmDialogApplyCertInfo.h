#pragma once

#include "ui/LmBaseWindow.h"

#include <QString>
#include <string>

class QEvent;
class QLabel;
class QLineEdit;
class QShowEvent;

// Step 1: merchant number and name, typed or picked up from a clipboard text
// "mch_id=NUMBER&mch_name=NAME"; on Next the key pair and CSR are obtained
// and the certificate is requested from the service.
class LmDialogApplyCertInfo : public LmBaseWindow {
    Q_OBJECT
public:
    explicit LmDialogApplyCertInfo(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void response(std::string& reply) override;
    void requestTimeout() override;

    // Fills both fields from a pasted merchant text; false when text is not
    // one.
    bool handleFormatText(QString text);
    // Merchant number: 1 to 10 ASCII digits, 8 to 10 when strict.
    bool checkSpNo(bool strict);
    // Merchant name: 1 to 64 UTF-16 code units.
    bool checkSpName();
    // The certificate-string test (the text is not trimmed).
    bool checkCert(QString text);
    bool checkCertResponse(QString& text);
    std::string urlencode(std::string& value);

    // The certificate package export (shared with the certificate paste step).
    void exportCertFile(QString certText);
    QString createZipFileName();
    void copyReadmeFile();

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void spNoTextChanged(const QString& text);
    void spNameTextChanged(const QString& text);
    void lastStepBtnClick(bool checked);
    void nextStepBtnClick(bool checked);
    void pasteInfoBtnClick(bool checked);

private:
    void initUI();
    // Reads the clipboard, trimmed, and hands it to handleFormatText.
    void applyClipboardText();
    void showCSRStep();

    QLineEdit* m_spNoEdit = nullptr;
    QLineEdit* m_spNameEdit = nullptr;
    QLabel* m_spNoErrorLabel = nullptr;
    QLabel* m_spNameErrorLabel = nullptr;
    QLabel* m_spNameTipLabel = nullptr;
    bool m_requesting = false;
    bool m_exporting = false;
};
