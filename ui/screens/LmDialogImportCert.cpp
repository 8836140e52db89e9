/*
 * Third step screen: a text box with a Paste button, filled from the clipboard on show when the
 * clipboard holds a certificate string, otherwise left as it is. Next checks the trimmed box text
 * and passes it to CertPackageExporter, which guards with m_exporting and either shows an error or
 * moves on to the result step.
 */
#include "ui/screens/LmDialogImportCert.h"

#include "engine/app/TransUtil.h"
#include "engine/net/CertServiceProtocol.h"
#include "ui/ProgressManager.h"
#include "ui/UIUtil.h"
#include "ui/screens/CertPackageExporter.h"
#include "ui/screens/TextBoxStepLayout.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {
constexpr int kExportHelpType = 5;
constexpr int kWrongCertFormat = 10009;

// Trimmed, so whitespace copied along with the certificate does not fail the string test.
QString clipboardText() {
    return QApplication::clipboard()->text(QClipboard::Clipboard).trimmed();
}
} // namespace

LmDialogImportCert::LmDialogImportCert(QWidget* parent) : LmBaseWindow(parent, false) {
    initUI();
}

void LmDialogImportCert::initUI() {
    const TextBoxStepLayout layout =
        TextBoxStepLayout::build(m_contentWidget, TextKeyPasteCertTip, TextKeyPaste,
                                 CommBtnTypeWhite, TextKeyPasteCertNextTip);
    m_certEdit = layout.box;
    m_certEdit->installEventFilter(this);
    connect(m_certEdit, &QPlainTextEdit::textChanged, this, &LmDialogImportCert::certTextChanged);
    connect(layout.button, &QPushButton::clicked, this, &LmDialogImportCert::pasteCertBtnClick);

    initStepBtn(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    showGuideStep(3);
    // The box is filled from the clipboard on showing: the keyboard starts
    // on Next.
    m_nextStepBtn->setFocus();
}

void LmDialogImportCert::showEvent(QShowEvent* event) {
    LmBaseWindow::showEvent(event);
    const QString text = clipboardText();
    // Anything else on the clipboard is ignored, so an unrelated copy does not overwrite the box.
    if (isValidCertString(text)) {
        m_certEdit->setPlainText(text);
    }
}

bool LmDialogImportCert::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_certEdit || event->type() != QEvent::KeyPress) {
        return LmBaseWindow::eventFilter(watched, event);
    }
    // Window keys pass on. Every other key press in the box is consumed, so its text changes only
    // through Paste or on showing.
    return !TextBoxStepLayout::isWindowKey(static_cast<QKeyEvent*>(event));
}

void LmDialogImportCert::certTextChanged() {}

void LmDialogImportCert::pasteCertBtnClick(bool) {
    // Pastes whatever the clipboard holds, unchecked; Next's checkCert rejects a wrong one.
    m_certEdit->setPlainText(clipboardText());
}

bool LmDialogImportCert::isValidCertString(QString text) {
    return CertServiceProtocol::isCertString(text);
}

bool LmDialogImportCert::checkCert() {
    const QString text = m_certEdit->toPlainText().trimmed();
    // An empty box fails before the certificate-string test is asked.
    if (text.isEmpty()) {
        return false;
    }
    return isValidCertString(text);
}

QString LmDialogImportCert::createZipFileName() {
    return CertPackageExporter::createZipFileName();
}

void LmDialogImportCert::copyReadmeFile() {
    CertPackageExporter::copyReadmeFile();
}

void LmDialogImportCert::nextStepBtnClick(bool) {
    if (m_exporting) {
        return;
    }
    if (!checkCert()) {
        // Shown under the guard, as every other failure of the export.
        m_exporting = true;
        showHelpMsg(kExportHelpType, kWrongCertFormat);
        m_exporting = false;
        return;
    }
    // m_exporting goes by reference, so the exporter sets and clears this same flag that the check
    // at the top reads.
    CertPackageExporter::exportCertFile(this, m_exporting, m_certEdit->toPlainText().trimmed());
}

void LmDialogImportCert::lastStepBtnClick(bool) {
    ProgressManager::getInstance()->goLastView();
}

void LmDialogImportCert::exitProcess(bool) {
    confirmExit(TextKeyExitPasteCertConfirm);
}
