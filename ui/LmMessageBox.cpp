/*
 * Builds the fixed 342 x 205 message box. initBox lays out the grey title strip, close button and
 * wrapped text on the inset panel, and the four-text constructor adds one or two buttons below.
 * showInView centres the box, runs it modally and returns m_result, which okClick sets true and
 * cancelBtnClick (also wired to the close button) sets false. okBtnClick forwards to the virtual
 * okClick, so a subclass can change what OK does without rewiring the button.
 */
#include "ui/LmMessageBox.h"

#include "ui/UIUtil.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kBoxWidth = 342;
constexpr int kBoxHeight = 205;

} // namespace

LmMessageBox::LmMessageBox(const QString& title, const QString& text, const QString& okText,
                           const QString& cancelText)
    : BaseWindow(nullptr) {
    // The buttoned box gives the text 55 pixels of height; the two-text box gives 45, as it has no
    // buttons below.
    initBox(title, text, 55);

    m_okBtn = UIUtil_CommButton(m_mainWidget, CommBtnTypeGreen);
    m_okBtn->setFont(UIUtil_CommFont(18, QFont::Normal));
    m_okBtn->setText(okText);
    connect(m_okBtn, &QPushButton::clicked, this, &LmMessageBox::okBtnClick);

    // An empty cancelText means a single-button box, and m_cancelBtn then stays null.
    if (!cancelText.isEmpty()) {
        m_cancelBtn = UIUtil_CommButton(m_mainWidget, CommBtnTypeWhite);
        m_cancelBtn->setFont(UIUtil_CommFont(18, QFont::Normal));
        m_cancelBtn->setText(cancelText);
        connect(m_cancelBtn, &QPushButton::clicked, this, &LmMessageBox::cancelBtnClick);
        // Enter presses the button that changes nothing.
        m_okBtn->setAutoDefault(false);
        m_cancelBtn->setDefault(true);
        m_cancelBtn->setFocus();
        // A 245-pixel pair with a 15-pixel gap, centred: (333 - 245) / 2.
        m_okBtn->setGeometry(44, 143, 115, 40);
        m_cancelBtn->setGeometry(174, 143, 115, 40);
    } else {
        // A lone button, centred: (333 - 114) / 2.
        m_okBtn->setGeometry(109, 143, 115, 40);
    }
}

LmMessageBox::LmMessageBox(QString title, QString text) : BaseWindow(nullptr) {
    initBox(title, text, 45);
}

void LmMessageBox::initBox(const QString& title, const QString& text, int textHeight) {
    setFixedSize(kBoxWidth, kBoxHeight);
    // The panel is inset 4 pixels on each side, so it is 334 x 197.
    m_mainWidget->setGeometry(4, 4, kBoxWidth - 8, kBoxHeight - 8);
    const int panelWidth = m_mainWidget->width(); // 334

    m_topWidget = new QWidget(m_mainWidget);
    m_topWidget->setGeometry(0, 0, panelWidth, 50);
    m_topWidget->setObjectName(QStringLiteral("topWidget"));
    m_topWidget->setStyleSheet(QStringLiteral("#topWidget{background: #f8f8f8;}"));

    m_titleLabel = new QLabel(m_topWidget);
    m_titleLabel->setGeometry(20, 0, 200, 50);
    UIUtil_SetFontAndColor(m_titleLabel, 18, Qt::black);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->setText(title);

    // 31 pixels left of the strip's right edge, centred: (50 - 1 - 14) / 2.
    m_closeBtn = UIUtil_IconButton(m_topWidget, QStringLiteral(":/icon/lm_icon_close_gray.png"),
                                   panelWidth - 1 - 31, (50 - 1 - 14) / 2, 15);
    m_closeBtn->setAccessibleName(QStringLiteral("Close"));
    // The close button answers like cancel: m_result becomes false.
    connect(m_closeBtn, &QPushButton::clicked, this, &LmMessageBox::cancelBtnClick);

    m_textLabel = new QLabel(m_mainWidget);
    // The text starts 19 pixels below the 50-pixel strip; with a panel width of 334 it is 284 wide
    // (20 left margin, 30 right).
    m_textLabel->setGeometry(20, 50 + 19, panelWidth - 20 - 30, textHeight);
    UIUtil_SetFontAndColor(m_textLabel, 12, Qt::black);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setWordWrap(true);
    m_textLabel->setText(text);
}

bool LmMessageBox::showInView(QWidget* view) {
    // Reset first, so any ending other than OK returns false, even on a box shown again.
    m_result = false;
    QRect reference;
    if (view != nullptr) {
        reference = view->geometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        reference = screen->geometry();
    }
    move(reference.left() + (reference.width() - width()) / 2,
         reference.top() + (reference.height() - height()) / 2);

    // Blocks until close() or another dismissal ends the modal loop.
    exec();
    // The keyboard goes back to the window the box was asked over (a window
    // manager would do it; without one the keyboard would go nowhere).
    if (view != nullptr && view->isVisible())
        view->activateWindow();
    return m_result;
}

void LmMessageBox::okClick(bool /*checked*/) {
    m_result = true;
    close();
}

void LmMessageBox::okBtnClick(bool checked) {
    okClick(checked);
}

void LmMessageBox::cancelBtnClick(bool /*checked*/) {
    m_result = false;
    close();
}
