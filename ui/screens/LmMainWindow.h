#pragma once

#include "ui/LmBaseWindow.h"

#include <QString>

class QLineEdit;

// The main screen: settles the certificate directory and starts an
// application for a certificate. Root of the wizard's view stack.
class LmMainWindow : public LmBaseWindow {
    Q_OBJECT
public:
    explicit LmMainWindow(QWidget* parent = nullptr);

    // The directory to show and to start browsing from: the session's
    // directory, else home + "/cert" (created when missing).
    QString curDir();
    // Commits the field's text to the session when it names a readable and
    // writable path; shows error 10007 otherwise.
    bool checkDirPermission();

private Q_SLOTS:
    void applyCertBtnClick(bool checked);
    void openFileClicked(bool checked);

private:
    void initUI();

    QLineEdit* m_certDirEdit = nullptr;
};
