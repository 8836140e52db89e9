#pragma once

#include "ui/LmBaseWindow.h"

#include <QString>

class QEvent;
class QPlainTextEdit;
class QShowEvent;

// Step 3: takes the certificate string from the clipboard and exports the
// certificate package with it.
class LmDialogImportCert : public LmBaseWindow {
    Q_OBJECT
public:
    explicit LmDialogImportCert(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void exitProcess(bool checked) override;

    // The box's content, trimmed, is a certificate string.
    bool checkCert();
    // The certificate-string test (the text is not trimmed).
    bool isValidCertString(QString text);
    QString createZipFileName();
    void copyReadmeFile();

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void certTextChanged();
    void pasteCertBtnClick(bool checked);
    void lastStepBtnClick(bool checked);
    void nextStepBtnClick(bool checked);

private:
    void initUI();

    bool m_exporting = false;
    QPlainTextEdit* m_certEdit = nullptr;
};
