/*
 * First step screen: two fields for merchant number and name, each with a red error label, filled
 * by typing or from a clipboard text that CertServiceProtocol::parseMerchantText recognises. The
 * clipboard is read on show, on each window activation and on Paste, and each edit is first tried
 * as such a text before the field's own check runs. Next checks both fields strictly, asks
 * CertRequestFlow for the CSR and, when online, sends it. The reply either exports the certificate
 * package through CertPackageExporter or falls back to the CSR step. m_requesting and m_exporting
 * guard against running twice.
 */
#include "ui/screens/LmDialogApplyCertInfo.h"

#include "engine/app/FunctionTracer.h"
#include "engine/app/TransUtil.h"
#include "engine/cert/CertManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/CertRequestFlow.h"
#include "ui/ProgressManager.h"
#include "ui/UIUtil.h"
#include "ui/screens/CertPackageExporter.h"
#include "ui/screens/LmDialogApplyCertCSR.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>

#include <memory>

namespace {
const QColor kGrey(0x66, 0x66, 0x66);
const QColor kHintGrey(0xb2, 0xb2, 0xb2);
// Applied through the object name lineEdit, which both edits set before taking this style sheet.
const char kLineEditStyle[] = "#lineEdit{border: 1px solid #e8e8e8; color: #666666; "
                              "padding-left: 10; padding-right: 10;}";
// Counted in UTF-16 code units by QString::length, so a name of 64 Chinese characters passes and
// one of 65 fails.
constexpr int kMaxNameLength = 64;
} // namespace

LmDialogApplyCertInfo::LmDialogApplyCertInfo(QWidget* parent) : LmBaseWindow(parent, false) {
    FunctionTracer tracer("LmDialogApplyCertInfo");
    initUI();
    // The window watches its own events, so a window activation re-reads the clipboard (see
    // eventFilter).
    installEventFilter(this);
}

void LmDialogApplyCertInfo::initUI() {
    QWidget* content = m_contentWidget;
    const int w = content->width();

    auto* intro = new QLabel(content);
    intro->setWordWrap(true);
    intro->setText(TransUtil_getText(TextKeyRequestCertTip));
    UIUtil_SetFontAndColor(intro, 16, Qt::black);
    // Widths follow the content area: the intro leaves room on its right for the Paste button,
    // which starts at w - 156.
    intro->setGeometry(40, 20, w - 195, 50);

    QPushButton* paste = UIUtil_CommButton(content, CommBtnTypeWhite);
    paste->setFont(UIUtil_CommFont(12, QFont::Normal));
    paste->setText(TransUtil_getText(TextKeyPaste));
    paste->setGeometry(w - 156, 35, 55, 28);
    paste->setAccessibleName(paste->text());
    connect(paste, &QPushButton::clicked, this, &LmDialogApplyCertInfo::pasteInfoBtnClick);

    auto* noCaption = new QLabel(content);
    noCaption->setText(TransUtil_getText(TextKeyMchId));
    UIUtil_SetFontAndColor(noCaption, 14, kGrey);
    noCaption->setGeometry(40, 84, 120, 30);

    m_spNoEdit = new QLineEdit(content);
    m_spNoEdit->setObjectName(QStringLiteral("lineEdit"));
    m_spNoEdit->setStyleSheet(QLatin1String(kLineEditStyle));
    m_spNoEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // Qt::transparent keeps the text colour from kLineEditStyle; only the font is set.
    UIUtil_SetFontAndColor(m_spNoEdit, 14, Qt::transparent);
    m_spNoEdit->setGeometry(159, 84, w - 265, 30);
    m_spNoEdit->setAccessibleName(noCaption->text());
    noCaption->setBuddy(m_spNoEdit);
    connect(m_spNoEdit, &QLineEdit::textChanged, this, &LmDialogApplyCertInfo::spNoTextChanged);

    m_spNoErrorLabel = new QLabel(content);
    UIUtil_SetFontAndColor(m_spNoErrorLabel, 12, Qt::red);
    // The error label sits right of the field: the field ends at 159 + (w - 265) = w - 106, and
    // the label starts at w - 102.
    m_spNoErrorLabel->setGeometry(w - 102, 84, 110, 30);

    auto* noHint = new QLabel(content);
    noHint->setText(TransUtil_getText(TextKeyMchIdTip));
    UIUtil_SetFontAndColor(noHint, 12, kHintGrey);
    noHint->setGeometry(159, 125, w - 159, 14);
    m_spNoEdit->setAccessibleDescription(noHint->text());

    auto* nameCaption = new QLabel(content);
    nameCaption->setText(TransUtil_getText(TextKeyMchName));
    UIUtil_SetFontAndColor(nameCaption, 14, kGrey);
    nameCaption->setGeometry(40, 158, 120, 30);

    m_spNameEdit = new QLineEdit(content);
    m_spNameEdit->setObjectName(QStringLiteral("lineEdit"));
    m_spNameEdit->setStyleSheet(QLatin1String(kLineEditStyle));
    m_spNameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    UIUtil_SetFontAndColor(m_spNameEdit, 14, Qt::transparent);
    m_spNameEdit->setGeometry(159, 158, w - 265, 30);
    m_spNameEdit->setAccessibleName(nameCaption->text());
    nameCaption->setBuddy(m_spNameEdit);
    connect(m_spNameEdit, &QLineEdit::textChanged, this, &LmDialogApplyCertInfo::spNameTextChanged);

    m_spNameErrorLabel = new QLabel(content);
    UIUtil_SetFontAndColor(m_spNameErrorLabel, 12, Qt::red);
    m_spNameErrorLabel->setGeometry(w - 102, 158, 110, 30);

    m_spNameTipLabel = new QLabel(content);
    m_spNameTipLabel->setText(TransUtil_getText(TextKeyMchNameTip));
    UIUtil_SetFontAndColor(m_spNameTipLabel, 12, kHintGrey);
    m_spNameTipLabel->setGeometry(159, 199, w - 159, 14);
    m_spNameEdit->setAccessibleDescription(m_spNameTipLabel->text());

    initStepBtn(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    showGuideStep(1);
    // The keyboard starts in the merchant number; Tab goes on to the name,
    // Enter presses Next (the default button).
    m_spNoEdit->setFocus();
}

void LmDialogApplyCertInfo::showEvent(QShowEvent* event) {
    LmBaseWindow::showEvent(event);
    // Key generation starts here, so nextStepBtnClick may still find it pending.
    CertRequestFlow::makeKeyAhead(); // ready by the time Next is pressed
    applyClipboardText();
}

bool LmDialogApplyCertInfo::eventFilter(QObject* watched, QEvent* event) {
    // Returning true consumes the activation event, so the base class never sees it.
    if (watched == this && event->type() == QEvent::WindowActivate) {
        applyClipboardText();
        return true;
    }
    return false;
}

void LmDialogApplyCertInfo::applyClipboardText() {
    handleFormatText(QApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
}

void LmDialogApplyCertInfo::pasteInfoBtnClick(bool) {
    applyClipboardText();
}

void LmDialogApplyCertInfo::spNoTextChanged(const QString&) {
    // Typing or pasting the whole merchant text into either field spreads it over both fields.
    // Otherwise only this field is checked, leniently, so a partly typed number shows no too-short
    // error.
    if (!handleFormatText(m_spNoEdit->text().trimmed())) {
        checkSpNo(false);
    }
}

void LmDialogApplyCertInfo::spNameTextChanged(const QString&) {
    if (!handleFormatText(m_spNameEdit->text().trimmed())) {
        checkSpName();
    }
}

// setText below fires spNoTextChanged and spNameTextChanged, which re-enter this method with the
// single field's text before the checks further down run.
bool LmDialogApplyCertInfo::handleFormatText(QString text) {
    QString spNo;
    QString spName;
    if (!CertServiceProtocol::parseMerchantText(text, &spNo, &spName)) {
        return false;
    }
    m_spNoEdit->setText(spNo);
    m_spNameEdit->setText(spName);
    // Pasted numbers are checked strictly, as Next would check them.
    checkSpNo(true);
    checkSpName();
    return true;
}

bool LmDialogApplyCertInfo::checkSpNo(bool strict) {
    const QString spNo = m_spNoEdit->text().trimmed();
    if (spNo.isEmpty()) {
        m_spNoErrorLabel->setText(TransUtil_getText(TextKeyMchIdEmpty));
        return false;
    }
    // Length is checked before content. For example, "12345" passes while typing but fails when
    // strict (fewer than 8), and "12345678901" fails in both modes.
    if (spNo.length() > 10 || (strict && spNo.length() < 8)) {
        m_spNoErrorLabel->setText(TransUtil_getText(TextKeyMchIdInvalid));
        return false;
    }
    // \A and \z anchor the whole string and [0-9] is ASCII only, so any other character, including
    // a non-ASCII digit, fails.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]*\\z"));
    if (digits.match(spNo).hasMatch()) {
        m_spNoErrorLabel->clear();
        return true;
    }
    m_spNoErrorLabel->setText(TransUtil_getText(TextKeyMchIdInvalid));
    return false;
}

bool LmDialogApplyCertInfo::checkSpName() {
    const QString spName = m_spNameEdit->text().trimmed();
    if (spName.isEmpty()) {
        m_spNameErrorLabel->setText(TransUtil_getText(TextKeyMchNameEmpty));
        return false;
    }
    // A name that is too long is reported in the tip line, turned red, rather than in the error
    // label; the next passing check turns the tip grey again.
    if (spName.length() > kMaxNameLength) {
        UIUtil_SetFontAndColor(m_spNameTipLabel, 12, Qt::red);
        m_spNameTipLabel->setText(TransUtil_getText(TextKeyMchNameTooLong));
        return false;
    }
    UIUtil_SetFontAndColor(m_spNameTipLabel, 12, kHintGrey);
    m_spNameTipLabel->setText(TransUtil_getText(TextKeyMchNameTip));
    m_spNameErrorLabel->clear();
    return true;
}

bool LmDialogApplyCertInfo::checkCert(QString text) {
    return CertServiceProtocol::isCertString(text);
}

bool LmDialogApplyCertInfo::checkCertResponse(QString& text) {
    return checkCert(text);
}

std::string LmDialogApplyCertInfo::urlencode(std::string& value) {
    return CertServiceProtocol::urlencode(value);
}

void LmDialogApplyCertInfo::lastStepBtnClick(bool) {
    ProgressManager::getInstance()->goLastView();
}

void LmDialogApplyCertInfo::nextStepBtnClick(bool) {
    FunctionTracer tracer("nextStepBtnClick");
    // Ignored until the request lambda has run. The flag is cleared right after sending, not when
    // the reply arrives.
    if (m_requesting) {
        return;
    }
    // Both checks run strictly. The || short-circuits, so a bad number leaves the name unchecked.
    if (!checkSpNo(true) || !checkSpName()) {
        return;
    }
    // Copied by value into the lambda as UTF-8 strings, so later edits to the fields cannot change
    // what is requested.
    const std::string spNo = m_spNoEdit->text().trimmed().toUtf8().toStdString();
    const std::string spName = m_spNameEdit->text().trimmed().toUtf8().toStdString();
    m_requesting = true;

    // The request goes out as soon as the merchant's key is there. A key
    // still being made in the background is waited for in the loading box,
    // which then stays up for the reply.
    const bool waiting = CertRequestFlow::keyPending(spNo, spName);
    auto request = [this, spNo, spName, waiting] {
        std::string csr;
        const ErrorCode code = CertRequestFlow::prepare(spNo, spName, csr);
        // With a CSR ready but offline, the screen goes to the CSR step for manual copying. A
        // failed prepare shows its code under the key-and-CSR help type.
        if (code == ErrorCode::Success && CertRequestFlow::online()) {
            CertRequestFlow::send(csr, this);
            // When waiting, the loading box is already up from the branch below.
            if (!waiting) {
                showLoadingMsg();
            }
        } else {
            hideLoadingMsg();
            if (code != ErrorCode::Success) {
                showHelpMsg(HelpType::KeyAndCsr, code);
            } else {
                showCSRStep();
            }
        }
        m_requesting = false;
    };
    if (waiting) {
        // The shared flag makes the request run at most once, whichever comes first:
        // whenKeyReady's callback or the direct call below.
        auto pending = std::make_shared<bool>(true);
        auto once = [pending, request] {
            if (*pending) {
                *pending = false;
                request();
            }
        };
        CertRequestFlow::whenKeyReady(this, once);
        showLoadingMsg();
        // Closed before the key was there: the request still goes out now,
        // as it would have had the box been closed while it was pending.
        once();
    } else {
        request();
    }
}

void LmDialogApplyCertInfo::showCSRStep() {
    auto* step = new LmDialogApplyCertCSR(nullptr);
    step->setCSR(CertManager::getInstance()->m_csr);
    ProgressManager::getInstance()->goNextView(step);
}

// A certificate in the reply is exported straight away; any other reply, like a timeout, leaves
// the user the manual CSR route.
void LmDialogApplyCertInfo::response(std::string& reply) {
    hideLoadingMsg();
    const CertReply result = CertRequestFlow::readReply(reply);
    if (result.kind == CertReplyKind::Certificate) {
        exportCertFile(result.cert);
    } else {
        showCSRStep();
    }
}

void LmDialogApplyCertInfo::requestTimeout() {
    hideLoadingMsg();
    (void)CertRequestFlow::timedOut();
    showCSRStep();
}

// The returned code (0, -1 or an error) is dropped; the exporter has already shown any failure.
void LmDialogApplyCertInfo::exportCertFile(QString certText) {
    CertPackageExporter::exportCertFile(this, m_exporting, certText);
}

QString LmDialogApplyCertInfo::createZipFileName() {
    return CertPackageExporter::createZipFileName();
}

void LmDialogApplyCertInfo::copyReadmeFile() {
    CertPackageExporter::copyReadmeFile();
}
