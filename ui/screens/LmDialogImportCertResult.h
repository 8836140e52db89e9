#pragma once

#include "ui/LmBaseWindow.h"

#include <QString>

// Step 4: the certificate package is ready; "View folder." opens the
// certificate directory and ends the program.
class LmDialogImportCertResult : public LmBaseWindow {
    Q_OBJECT
public:
    explicit LmDialogImportCertResult(QWidget* parent = nullptr);

    void setCertFileDir(QString dir);

private Q_SLOTS:
    void finishBtnClick(bool checked);

private:
    void initUI();

    QString m_certFileDir;
};
