#include "ui/screens/LmDialogApplyCertCSR.h"

#include "engine/app/FunctionTracer.h"
#include "engine/app/TransUtil.h"
#include "engine/cert/CertManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/net/KrNetWorker.h"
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
const char kNextDisabledStyle[] = "#commBtn{background-color: #7f7f7f ;border-radius: 4px; "
                                  "color: white;}#commBtn:pressed{background-color: #1281CF ;}";
const char kNextEnabledStyle[] = "#commBtn{background-color: #44b549 ;border-radius: 4px; "
                                 "color: white;}#commBtn:pressed{background-color: #1281CF ;}";
constexpr int kCopyHelpType = 4;
constexpr int kNoCertOnClipboard = 20063;
constexpr int kUseCopyButton = 10010;
} // namespace

LmDialogApplyCertCSR::LmDialogApplyCertCSR(QWidget* parent) : LmBaseWindow(parent, false) {
    FunctionTracer tracer("LmDialogApplyCertCSR");
    initUI();
}

void LmDialogApplyCertCSR::initUI() {
    const TextBoxStepLayout layout = TextBoxStepLayout::build(
        m_contentWidget, TextKeyCopyCSRTip, TextKeyCopy, CommBtnTypeGreen, TextKeyCopyCSRNextTip);
    m_csrEdit = layout.box;
    m_csrEdit->installEventFilter(this);
    connect(layout.button, &QPushButton::clicked, this, &LmDialogApplyCertCSR::copyCSRBtnClick);

    initStepBtn(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    m_nextStepBtn->setEnabled(false);
    m_nextStepBtn->setStyleSheet(QLatin1String(kNextDisabledStyle));

    showGuideStep(2);
}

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
    if (m_csrText.empty()) {
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(m_csrText), QClipboard::Clipboard);
    LmToast toast(this, TransUtil_getText(TextKeyCopySuccess));
    toast.showToast();
    m_nextStepBtn->setEnabled(true);
    m_nextStepBtn->setStyleSheet(QLatin1String(kNextEnabledStyle));
}

bool LmDialogApplyCertCSR::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_csrEdit || event->type() != QEvent::KeyPress) {
        return LmBaseWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
        showErrorMsg(kUseCopyButton);
    }
    return true;
}

void LmDialogApplyCertCSR::showImportStep() {
    report(4);
    auto* step = new LmDialogImportCert(nullptr);
    ProgressManager::getInstance()->goNextView(step);
}

void LmDialogApplyCertCSR::nextStepBtnClick(bool) {
    if (checkCertClipBoard()) {
        showImportStep();
        return;
    }
    CertManager* session = CertManager::getInstance();
    if (!session->m_requestOnline) {
        showHelpMsg(kCopyHelpType, kNoCertOnClipboard);
        return;
    }
    QByteArray body = CertServiceProtocol::signedCertRequestBody(session->m_spNo, m_csrText);
    qDebug() << body;
    QString url = CertServiceProtocol::certRequestUrl();
    KrNetWorker::instance()->post(url, body, this);
    showLoadingMsg();
}

void LmDialogApplyCertCSR::response(std::string& body) {
    hideLoadingMsg();
    QString cert = CertServiceProtocol::certFromReply(body);
    if (checkCertResponse(cert)) {
        QApplication::clipboard()->setText(cert, QClipboard::Clipboard);
        showImportStep();
        return;
    }
    showHelpMsg(kCopyHelpType, kNoCertOnClipboard);
}

void LmDialogApplyCertCSR::requestTimeout() {
    hideLoadingMsg();
    CertManager::getInstance()->m_requestOnline = false;
    showHelpMsg(kCopyHelpType, kNoCertOnClipboard);
}

void LmDialogApplyCertCSR::lastStepBtnClick(bool) {
    ProgressManager::getInstance()->goLastView();
}

void LmDialogApplyCertCSR::exitProcess(bool) {
    confirmExit(TextKeyExitCopyCSRConfirm);
}
