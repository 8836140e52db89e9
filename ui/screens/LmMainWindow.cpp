/*
 * Start screen: a directory field prefilled by curDir, a browse button and a request button. The
 * folder dialog stores its choice in the CertManager session at once. On request,
 * checkDirPermission stores the field's path only when it is readable and writable. Only then is
 * the merchant information step pushed through ProgressManager, with which this window registers
 * itself as root view.
 */
#include "ui/screens/LmMainWindow.h"

#include "engine/app/FunctionTracer.h"
#include "engine/app/TransUtil.h"
#include "engine/cert/CertManager.h"
#include "ui/ProgressManager.h"
#include "ui/UIUtil.h"
#include "ui/screens/LmDialogApplyCertInfo.h"

#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QColor kGrey(0x66, 0x66, 0x66);
constexpr int kInvalidDirectory = 10007;
} // namespace

LmMainWindow::LmMainWindow(QWidget* parent) : LmBaseWindow(parent, true) {
    FunctionTracer tracer("LmMainWindow");
    initUI();
    // Registered as ProgressManager's root view before any step can be pushed from it.
    ProgressManager::getInstance()->setRootView(this);
    report(1);
}

void LmMainWindow::initUI() {
    QWidget* content = m_contentWidget;
    const int w = content->width();

    auto* caption = new QLabel(content);
    caption->setText(TransUtil_getText(TextKeyCertPath));
    UIUtil_SetFontAndColor(caption, 14, kGrey);
    caption->setGeometry(40, 50, 105, 30);

    m_certDirEdit = new QLineEdit(content);
    UIUtil_SetFontAndColor(m_certDirEdit, 14, kGrey);
    m_certDirEdit->setGeometry(150, 50, w - 220, 30);
    m_certDirEdit->setText(curDir());
    m_certDirEdit->setAccessibleName(caption->text());
    caption->setBuddy(m_certDirEdit);

    auto* browse = new QPushButton(content);
    browse->setText(QStringLiteral("..."));
    UIUtil_SetFontAndColor(browse, 14, kGrey);
    browse->setGeometry(w - 65, 50, 30, 30);
    browse->setAccessibleName(browse->text());
    browse->setAccessibleDescription(TransUtil_getText(TextKeyCertDirectory));
    connect(browse, &QPushButton::clicked, this, &LmMainWindow::openFileClicked);

    QPushButton* request = UIUtil_CommButton(content, CommBtnTypeGreen);
    request->setText(TransUtil_getText(TextKeyRequestCert));
    request->setGeometry((w - 180) / 2, 110, 180, 40);
    request->setAccessibleName(request->text());
    // Enter in the directory field starts the application.
    request->setDefault(true);
    connect(request, &QPushButton::clicked, this, &LmMainWindow::applyCertBtnClick);

    showGuideStep(0);
    // The keyboard starts in the directory field (it has the window's focus
    // whenever the window is active).
    m_certDirEdit->setFocus();
}

QString LmMainWindow::curDir() {
    FunctionTracer tracer("curDir");
    // Only a session made earlier can hold a chosen directory; making one
    // here would initialise libcrypto before the first frame.
    const CertManager* session = CertManager::existingInstance();
    // An empty session directory counts as none and falls back to the home default.
    if (session != nullptr && !session->m_certDir.isEmpty()) {
        return session->m_certDir;
    }
    const QString home = UIUtil_GetDirPath();
    QDir homeDir(home);
    // A missing home directory is returned as it is, without a cert subfolder.
    if (!homeDir.exists()) {
        return home;
    }
    const QString certDir = home + QStringLiteral("/") + QStringLiteral("cert");
    if (!QDir(certDir).exists()) {
        // The cert path is returned whether or not mkdir succeeds; checkDirPermission tests it
        // before use.
        homeDir.mkdir(QStringLiteral("cert"));
    }
    return certDir;
}

bool LmMainWindow::checkDirPermission() {
    const QString path = m_certDirEdit->text();
    // The field text is used as it is, untrimmed. An empty field and an unreadable or unwritable
    // path show the same error code.
    if (path.isEmpty()) {
        showErrorMsg(kInvalidDirectory);
        return false;
    }
    const QFileInfo info(path);
    if (info.isReadable() && info.isWritable()) {
        // The field's path overwrites whatever the folder dialog stored, so what the field shows
        // is what later steps get.
        CertManager::getInstance()->m_certDir = path;
        return true;
    }
    showErrorMsg(kInvalidDirectory);
    return false;
}

void LmMainWindow::openFileClicked(bool) {
    FunctionTracer tracer("openFileClicked");
    const QString dir = QFileDialog::getExistingDirectory(
        this, TransUtil_getText(TextKeyCertDirectory), curDir(), QFileDialog::ShowDirsOnly);
    // Cancel returns an empty string and leaves both the field and the session unchanged.
    if (dir.isEmpty()) {
        return;
    }
    CertManager* session = CertManager::getInstance();
    session->m_certDir = dir;
    m_certDirEdit->setText(session->m_certDir);
}

void LmMainWindow::applyCertBtnClick(bool) {
    FunctionTracer tracer("applyCertBtnClick");
    if (!checkDirPermission()) {
        return;
    }
    // Reported only after the directory check has passed.
    report(2);
    auto* step = new LmDialogApplyCertInfo(nullptr);
    ProgressManager::getInstance()->goNextView(step);
}
