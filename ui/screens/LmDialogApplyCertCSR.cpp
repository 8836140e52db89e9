/*
 * Second step screen: a TextBoxStepLayout text box with a Copy button shows the CSR, and Next
 * stays disabled and grey until Copy has put the CSR on the clipboard. Next goes straight to the
 * import step when the clipboard already holds a certificate string. Otherwise, while
 * CertRequestFlow is online, it sends the CSR and waits for response or requestTimeout. These
 * either copy the returned certificate to the clipboard and move on, or show the help box. Key
 * presses in the box are filtered, so the CSR leaves only through the Copy button.
 */
#include "ui/screens/LmDialogApplyCertCSR.h"

#include "engine/app/FunctionTracer.h"
#include "engine/app/TransUtil.h"
#include "engine/cert/CertManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/CertRequestFlow.h"
#include "ui/LmToast.h"
#include "ui/ProgressManager.h"
#include "ui/UIUtil.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/TextBoxStepLayout.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// Next's two looks differ only in background colour; both share the same pressed colour.
const char kNextDisabledStyle[] = "#commBtn{background-color: #7f7f7f ;border-radius: 4px; "
                                  "color: white;}#commBtn:pressed{background-color: #1281CF ;}";
const char kNextEnabledStyle[] = "#commBtn{background-color: #44b549 ;border-radius: 4px; "
                                 "color: white;}#commBtn:pressed{background-color: #1281CF ;}";
} // namespace

LmDialogApplyCertCSR::LmDialogApplyCertCSR(QWidget* parent) : LmBaseWindow(parent, false) {
    FunctionTracer tracer("LmDialogApplyCertCSR");
    initUI();
}

void LmDialogApplyCertCSR::initUI() {
    const TextBoxStepLayout layout = TextBoxStepLayout::build(
        m_contentWidget, TextKeyCopyCSRTip, TextKeyCopy, CommBtnTypeGreen, TextKeyCopyCSRNextTip);
    m_csrEdit = layout.box;
    // The filter swallows typing and shortcuts in the box; see eventFilter.
    m_csrEdit->installEventFilter(this);
    connect(layout.button, &QPushButton::clicked, this, &LmDialogApplyCertCSR::copyCSRBtnClick);

    initStepBtn(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    // Disabled until copyCSRBtnClick runs, so the user cannot reach Next without copying the CSR
    // first.
    m_nextStepBtn->setEnabled(false);
    m_nextStepBtn->setStyleSheet(QLatin1String(kNextDisabledStyle));

    showGuideStep(2);
    // The keyboard starts on Copy: Enter copies, and then presses Next.
    layout.button->setFocus();
}

// The CSR is kept as a std::string for copying and sending; the box only displays it.
void LmDialogApplyCertCSR::setCSR(std::string csr) {
    m_csrText = std::move(csr);
    m_csrEdit->setPlainText(QString::fromStdString(m_csrText));
}

bool LmDialogApplyCertCSR::checkCert(QString text) {
    return CertServiceProtocol::isCertString(text);
}

bool LmDialogApplyCertCSR::checkCertResponse(QString& text) {
    return checkCert(text);
}

bool LmDialogApplyCertCSR::checkCertClipBoard() {
    return checkCert(QApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
}

std::string LmDialogApplyCertCSR::urlencode(std::string& value) {
    return CertServiceProtocol::urlencode(value);
}

void LmDialogApplyCertCSR::copyCSRBtnClick(bool) {
    // No CSR has been set, or it was empty: nothing is copied and Next stays disabled.
    if (m_csrText.empty()) {
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(m_csrText), QClipboard::Clipboard);
    LmToast toast(this, TransUtil_getText(TextKeyCopySuccess));
    toast.showToast();
    m_nextStepBtn->setEnabled(true);
    m_nextStepBtn->setStyleSheet(QLatin1String(kNextEnabledStyle));
    // The next Enter presses Next.
    m_nextStepBtn->setFocus();
}

// Only key presses on the CSR box are handled here; everything else goes to the base filter.
// Window keys, as TextBoxStepLayout decides them, pass through. Every other key is eaten so the
// box cannot be edited, and the copy shortcut also shows an error pointing to the Copy button.
bool LmDialogApplyCertCSR::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_csrEdit || event->type() != QEvent::KeyPress) {
        return LmBaseWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (TextBoxStepLayout::isWindowKey(key)) {
        return false;
    }
    if (key->matches(QKeySequence::Copy)) {
        showErrorMsg(ErrorCode::UseCopyButton);
    }
    return true;
}

void LmDialogApplyCertCSR::showImportStep() {
    report(ReportType::CertOnClipboard);
    auto* step = new LmDialogImportCert(nullptr);
    ProgressManager::getInstance()->goNextView(step);
}

void LmDialogApplyCertCSR::nextStepBtnClick(bool) {
    // A certificate already on the clipboard skips the request entirely.
    if (checkCertClipBoard()) {
        showImportStep();
        return;
    }
    // Offline: nothing is sent, and the help box is shown with the no-certificate code.
    if (!CertRequestFlow::online()) {
        showHelpMsg(HelpType::RequestString, ErrorCode::NoCertOnClipboard);
        return;
    }
    CertRequestFlow::send(m_csrText, this);
    showLoadingMsg();
}

// Any reply that is not a certificate ends in the same help box as a timeout or offline mode.
void LmDialogApplyCertCSR::response(std::string& body) {
    hideLoadingMsg();
    const CertReply result = CertRequestFlow::readReply(body);
    if (result.kind == CertReplyKind::Certificate) {
        // The certificate goes on the clipboard because the import step fills its box from the
        // clipboard when shown.
        QApplication::clipboard()->setText(result.cert, QClipboard::Clipboard);
        showImportStep();
        return;
    }
    showHelpMsg(HelpType::RequestString, ErrorCode::NoCertOnClipboard);
}

void LmDialogApplyCertCSR::requestTimeout() {
    hideLoadingMsg();
    (void)CertRequestFlow::timedOut();
    showHelpMsg(HelpType::RequestString, ErrorCode::NoCertOnClipboard);
}

void LmDialogApplyCertCSR::lastStepBtnClick(bool) {
    ProgressManager::getInstance()->goLastView();
}

void LmDialogApplyCertCSR::exitProcess(bool) {
    confirmExit(TextKeyExitCopyCSRConfirm);
}
