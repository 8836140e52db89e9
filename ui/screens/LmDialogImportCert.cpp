#include "ui/screens/LmDialogImportCert.h"

#include "app/TransUtil.h"
#include "net/CertServiceProtocol.h"
#include "ui/ProgressManager.h"
#include "ui/UIUtil.h"
#include "ui/screens/CertPackageExporter.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {
const char kTextEditStyle[] = "#textEdit{border: 1px solid #e8e8e8; color: #666666;}";
constexpr int kExportHelpType = 5;
constexpr int kWrongCertFormat = 10009;

QString clipboardText() {
    return QApplication::clipboard()->text(QClipboard::Clipboard).trimmed();
}
} // namespace

LmDialogImportCert::LmDialogImportCert(QWidget* parent) : LmBaseWindow(parent, false) {
    initUI();
}

void LmDialogImportCert::initUI() {
    QWidget* content = m_contentWidget;
    const int w = content->width();

    auto* topTip = new QLabel(content);
    topTip->setWordWrap(true);
    topTip->setText(TransUtil_getText(TextKeyPasteCertTip));
    UIUtil_SetFontAndColor(topTip, 16, Qt::black);
    topTip->setGeometry(40, 20, w - 80, 50);

    m_certEdit = new QPlainTextEdit(content);
    m_certEdit->setReadOnly(true);
    m_certEdit->setObjectName(QStringLiteral("textEdit"));
    m_certEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_certEdit->setStyleSheet(QLatin1String(kTextEditStyle));
    UIUtil_SetFontAndColor(m_certEdit, 14, Qt::transparent);
    m_certEdit->setGeometry(40, 81, w - 145, 150);
    m_certEdit->installEventFilter(this);
    connect(m_certEdit, &QPlainTextEdit::textChanged, this, &LmDialogImportCert::certTextChanged);

    QPushButton* paste = UIUtil_CommButton(content, CommBtnTypeWhite);
    paste->setFont(UIUtil_CommFont(12, QFont::Normal));
    paste->setText(TransUtil_getText(TextKeyPaste));
    paste->setGeometry(w - 96, 81, 55, 28);
    connect(paste, &QPushButton::clicked, this, &LmDialogImportCert::pasteCertBtnClick);

    auto* bottomTip = new QLabel(content);
    bottomTip->setText(TransUtil_getText(TextKeyPasteCertNextTip));
    UIUtil_SetFontAndColor(bottomTip, 16, Qt::black);
    bottomTip->setGeometry(40, 245, w - 80, 25);

    initStepBtn(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    showGuideStep(3);
}

void LmDialogImportCert::showEvent(QShowEvent* event) {
    LmBaseWindow::showEvent(event);
    const QString text = clipboardText();
    if (isValidCertString(text)) {
        m_certEdit->setPlainText(text);
    }
}

bool LmDialogImportCert::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_certEdit || event->type() != QEvent::KeyPress) {
        return LmBaseWindow::eventFilter(watched, event);
    }
    return true;
}

void LmDialogImportCert::certTextChanged() {}

void LmDialogImportCert::pasteCertBtnClick(bool) {
    m_certEdit->setPlainText(clipboardText());
}

bool LmDialogImportCert::isValidCertString(QString text) {
    return CertServiceProtocol::isCertString(text);
}

bool LmDialogImportCert::checkCert() {
    const QString text = m_certEdit->toPlainText().trimmed();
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
    CertPackageExporter::exportCertFile(this, m_exporting, m_certEdit->toPlainText().trimmed());
}

void LmDialogImportCert::lastStepBtnClick(bool) {
    ProgressManager::getInstance()->goLastView();
}

void LmDialogImportCert::exitProcess(bool) {
    confirmExit(TextKeyExitPasteCertConfirm);
}
