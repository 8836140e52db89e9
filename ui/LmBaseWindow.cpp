/*
 * Builds the program's standard window on BaseWindow's main panel. It holds a top bar (the tall
 * banner or a 50 px green bar) with logo, title, minimise and close buttons, a content panel under
 * it, a four-step guide built on the first showGuideStep call, Next/Back buttons and modal message
 * boxes. The content geometry comes from the top bar, so initUI must run before showGuideStep and
 * initStepBtn. The close button, Escape and a window-manager close all go through confirmExit,
 * which quits only when the user answers Yes. The loading box is created on first use and owned by
 * the window.
 */
#include "ui/LmBaseWindow.h"

#include "engine/app/ErrorUtil.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/net/ServiceReport.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/UIUtil.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QtDebug>

namespace {

const char kIconGuideTodo[] = ":/icon/lm_icon_guide_todo.png";
const char kIconGuideCurrent[] = ":/icon/lm_icon_guide_current.png";
const char kIconGuideSuc[] = ":/icon/lm_icon_guide_suc.png";
const char kLineGreen[] = "background-color:#44b549;";
const char kLineGrey[] = "background-color:lightgray;";

// A 22 px icon placed at y 4 sits centred in the 30 px guide row.
constexpr int kGuideIconSize = 22;
constexpr int kGuideHeight = 30;
constexpr int kGuideShift = 50; // the content panel moves down this far under the guide

// Width of a step text in the guide's 13 px font.
int guideTextWidth(TextKey key) {
    // Uses the same font as the captions in initGuidePart, so each caption box fits its text; that
    // box adds 5 px.
    const QFontMetrics metrics(UIUtil_CommFont(13, QFont::Normal));
    return metrics.boundingRect(TransUtil_getText(key)).width();
}

// The last pixel column an element covers.
int rightEdge(const QWidget* widget) {
    // Example: x 15 and width 22 give 36; the next element is placed a gap to the right of this
    // column.
    return widget->x() + widget->width() - 1;
}
int bottomEdge(const QWidget* widget) {
    return widget->y() + widget->height() - 1;
}

// A slot signature as QObject::connect expects it: SLOT() adds the code "1".
QByteArray slotSignature(const char* slot) {
    // A null slot gives an empty array, which initStepBtn takes as "leave unconnected". A bare
    // name such as "onNext()" becomes "1onNext()", while a SLOT() string already starts with '1'
    // and is kept as is.
    QByteArray signature(slot != nullptr ? slot : "");
    if (!signature.isEmpty() && (signature[0] < '0' || signature[0] > '2'))
        signature.prepend('1');
    return signature;
}

} // namespace

LmBaseWindow::LmBaseWindow(QWidget* parent, bool largeTopBar)
    : BaseWindow(parent), m_largeTopBar(largeTopBar) {
    initUI();
}

LmBaseWindow::~LmBaseWindow() {
    // The loading box is parentless; it lives exactly as long as its window.
    delete m_loadingBox;
}

void LmBaseWindow::initUI() {
    setFixedSize(690, 460);
    initTopBarWidget();
    // The content panel starts on the top bar's last row, so it overlaps the bar by one pixel:
    // with the small bar that is y 49, and its height is the panel height minus 50.
    const int top = bottomEdge(m_topBarWidget);
    m_contentWidget = new QWidget(m_mainWidget);
    m_contentWidget->setGeometry(0, top, m_mainWidget->width(),
                                 m_mainWidget->height() - m_topBarWidget->height());
}

void LmBaseWindow::initTopBarWidget() {
    m_topBarWidget = new QWidget(m_mainWidget);
    m_topBarWidget->setObjectName(QStringLiteral("topBarWidget"));
    if (m_largeTopBar) {
        // The background label is one pixel smaller in each direction, 681 x 251, which is the
        // banner's display size.
        m_topBarWidget->setGeometry(0, 0, m_mainWidget->width(), 252);
        QLabel* background =
            UIUtil_ImageLabel(m_topBarWidget, QStringLiteral(":/icon/lm_bg_main_window.png"),
                              m_topBarWidget->width() - 1, m_topBarWidget->height() - 1);
        background->move(0, 0);
    } else {
        m_topBarWidget->setGeometry(0, 0, m_mainWidget->width(), 50);
        m_topBarWidget->setStyleSheet(QStringLiteral("#topBarWidget{background: #44b549;}"));
    }
    const int barWidth = m_topBarWidget->width();

    QLabel* logo =
        UIUtil_ImageLabel(m_topBarWidget, QStringLiteral(":/icon/lm_icon_logo.png"), 22, 22);
    logo->move(15, 14);

    auto* title = new QLabel(m_topBarWidget);
    const int titleX = rightEdge(logo) + 7;
    // The title is 50 px tall even on the tall bar, so it stays vertically centred in the top 50
    // px. It ends 60 px before the bar's end, leaving room for the two buttons.
    title->setGeometry(titleX, 0, barWidth - 60 - titleX, 50);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    UIUtil_SetFontAndColor(title, 16, Qt::white);
    title->setText(TransUtil_getText(TextKeyTitle));
    // Not drawn (the window is frameless); it names the window for the
    // desktop and for assistive technology.
    setWindowTitle(title->text());

    // The minimise button sits 54 px left of the bar's last column, and the close button follows
    // 10 px to its right.
    m_minSizeBtn = UIUtil_IconButton(m_topBarWidget, QStringLiteral(":/icon/lm_icon_min_size.png"),
                                     barWidth - 1 - 54, 17, 15);
    m_minSizeBtn->setAccessibleName(QStringLiteral("Minimise"));
    connect(m_minSizeBtn, &QPushButton::clicked, this, &LmBaseWindow::minSizeBtnClick);

    m_closeBtn = UIUtil_IconButton(m_topBarWidget, QStringLiteral(":/icon/lm_icon_close.png"),
                                   rightEdge(m_minSizeBtn) + 10, 17, 15);
    m_closeBtn->setAccessibleName(QStringLiteral("Close"));
    connect(m_closeBtn, &QPushButton::clicked, this, &LmBaseWindow::closeBtnClick);

    if (m_largeTopBar) {
        auto* thanks = new QLabel(m_topBarWidget);
        // Rows 126 to 154 are the calm band that the banner keeps free for this text.
        thanks->setGeometry(0, 126, barWidth, 28);
        thanks->setAlignment(Qt::AlignCenter);
        UIUtil_SetFontAndColor(thanks, 24, Qt::white);
        thanks->setFont(UIUtil_CommFont(24, QFont::Bold));
        thanks->setText(TransUtil_getText(TextKeyThanks));
    }
}

int LmBaseWindow::calcLineWidth() {
    // Each of the four parts takes its caption width plus fixed pieces (20 px start, 22 px icon,
    // gaps and padding), 197 px in all. That leaves the last caption box ending 30 px before the
    // panel's last column, and the remaining width is shared by the three connecting lines.
    const int textWidths = guideTextWidth(TextKeyStepMchInfo) + guideTextWidth(TextKeyStepCopyCSR) +
                           guideTextWidth(TextKeyStepPasteCert) +
                           guideTextWidth(TextKeyStepGenerate);
    // C++ integer division truncates toward zero, also for a negative width.
    return (m_contentWidget->width() - 1 - 197 - textWidths) / 3;
}

int LmBaseWindow::initGuidePart(int x, int lineWidth, TextKey text, bool withLine) {
    QLabel* icon = UIUtil_ImageLabel(m_guideWidget, QString::fromLatin1(kIconGuideTodo),
                                     kGuideIconSize, kGuideIconSize);
    icon->move(x, 4);
    m_guideIcons.append(icon);

    const QString caption = TransUtil_getText(text);
    auto* label = new QLabel(m_guideWidget);
    label->setGeometry(rightEdge(icon) + 5, 0, guideTextWidth(text) + 5, kGuideHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    UIUtil_SetFontAndColor(label, 13, Qt::black);
    label->setText(caption);
    m_guideLabels.append(label);

    if (!withLine)
        return rightEdge(label);

    auto* line = new QWidget(m_guideWidget);
    // A 2 px line at y 14 is centred in the 30 px row. It starts 5 px after its caption, and the
    // next part starts 5 px after the line.
    line->setGeometry(rightEdge(label) + 5, (kGuideHeight - 2) / 2, lineWidth, 2);
    line->setStyleSheet(QString::fromLatin1(kLineGrey));
    m_guideLines.append(line);
    return rightEdge(line);
}

void LmBaseWindow::showGuideStep(int step) {
    const int top = bottomEdge(m_topBarWidget);
    if (m_guideWidget == nullptr) {
        m_guideWidget = new QWidget(m_mainWidget);
        // The guide is built only once, even when the first call has step 0, in which case it is
        // hidden at once below. It sits 18 px under the top bar, and the separator sits 25 px
        // under the guide.
        m_guideWidget->setGeometry(0, top + 18, m_mainWidget->width(), kGuideHeight);
        const int lineWidth = calcLineWidth();
        int x = initGuidePart(20, lineWidth, TextKeyStepMchInfo, true);
        x = initGuidePart(x + 5, lineWidth, TextKeyStepCopyCSR, true);
        x = initGuidePart(x + 5, lineWidth, TextKeyStepPasteCert, true);
        initGuidePart(x + 5, lineWidth, TextKeyStepGenerate, false);

        m_guideSeparator = new QWidget(m_mainWidget);
        m_guideSeparator->setGeometry(20, bottomEdge(m_guideWidget) + 25,
                                      m_mainWidget->width() - 40, 1);
        m_guideSeparator->setStyleSheet(QStringLiteral("background-color:#d8d8d8;"));
    }

    const int fullHeight = m_mainWidget->height() - m_topBarWidget->height();
    if (step <= 0) {
        m_guideWidget->hide();
        m_guideSeparator->hide();
        // Step 0 or less hides the guide and gives the content panel back the full height right
        // under the top bar.
        m_contentWidget->setGeometry(0, top, m_mainWidget->width(), fullHeight);
        return;
    }
    m_guideWidget->show();
    m_guideSeparator->show();
    // With the guide shown, the content panel is only moved down; its height stays as it was.
    m_contentWidget->move(0, top + kGuideShift);

    auto setLine = [this](int index, const char* style) {
        if (index >= 0 && index < m_guideLines.size())
            m_guideLines[index]->setStyleSheet(QString::fromLatin1(style));
    };
    auto setIcon = [this](int index, const char* path) {
        if (index >= 0 && index < m_guideIcons.size())
            UIUtil_setImageLabel(m_guideIcons[index], QString::fromLatin1(path), kGuideIconSize,
                                 kGuideIconSize);
    };
    for (int i = 0; i < step; ++i) {
        setLine(i - 1, kLineGreen);
        setIcon(i, i == step - 1 ? kIconGuideCurrent : kIconGuideSuc);
    }
    if (step <= 4) {
        for (int j = step; j <= 4; ++j) {
            setLine(j - 1, kLineGrey);
            setIcon(j, kIconGuideTodo);
        }
    }
}

void LmBaseWindow::initStepBtn(QObject* receiver, const char* nextSlot, const char* backSlot) {
    const int panelWidth = m_contentWidget->width();
    // Two 145 px buttons with a 16 px gap are 306 px wide. With a 682 px panel the pair starts at
    // x 188 and ends at 493, centred, 115 px above the panel's bottom.
    const int y = m_contentWidget->height() - 115;

    m_nextStepBtn = UIUtil_CommButton(m_contentWidget, CommBtnTypeGreen);
    m_nextStepBtn->setText(TransUtil_getText(TextKeyNext));
    m_nextStepBtn->setGeometry((panelWidth - 1 - 305) / 2, y, 145, 40);
    m_nextStepBtn->setFont(UIUtil_CommFont(16, QFont::Normal));
    m_nextStepBtn->setAccessibleName(m_nextStepBtn->text());
    // Enter in a field presses Next (a focused button takes Enter itself).
    m_nextStepBtn->setDefault(true);

    QPushButton* back = UIUtil_CommButton(m_contentWidget, CommBtnTypeWhite);
    back->setText(TransUtil_getText(TextKeyBack));
    back->setGeometry(rightEdge(m_nextStepBtn) + 16, y, 145, 40);
    back->setFont(UIUtil_CommFont(16, QFont::Normal));
    back->setAccessibleName(back->text());

    // Without a receiver both buttons are still created and shown, but clicking them does nothing.
    if (receiver == nullptr)
        return;
    const QByteArray next = slotSignature(nextSlot);
    const QByteArray last = slotSignature(backSlot);
    // The string-based connect reports failure only at run time; the warning prints the slot
    // without its code digit.
    if (!next.isEmpty() &&
        !connect(m_nextStepBtn, SIGNAL(clicked(bool)), receiver, next.constData()))
        qWarning() << "initStepBtn: cannot connect Next to" << next.mid(1);
    if (!last.isEmpty() && !connect(back, SIGNAL(clicked(bool)), receiver, last.constData()))
        qWarning() << "initStepBtn: cannot connect Back to" << last.mid(1);
}

void LmBaseWindow::showErrorMsg(int code) {
    // The error is reported before the box opens. The box lives on the stack, so the method
    // returns only after showInView returns.
    reportError(code);
    LmMessageBox box(TransUtil_getText(TextKeyNote), ErrorUtil::errorMsgByErrorCode(code),
                     TransUtil_getText(TextKeyYes), QString());
    box.showInView(this);
}

void LmBaseWindow::showHelpMsg(int helpType, int code) {
    LmHelpMessageBox box(CertServiceProtocol::helpUrl(helpType, code),
                         TransUtil_getText(TextKeyNote), ErrorUtil::errorMsgByErrorCode(code),
                         TransUtil_getText(TextKeyViewHelp), QString());
    box.showInView(this);
}

LmMessageBox* LmBaseWindow::loadingBox() {
    if (m_loadingBox == nullptr)
        m_loadingBox =
            new LmMessageBox(TransUtil_getText(TextKeyNote), TransUtil_getText(TextKeyLoading));
    return m_loadingBox;
}

void LmBaseWindow::showLoadingMsg() {
    loadingBox()->showInView(this);
}

void LmBaseWindow::hideLoadingMsg() {
    // Hiding before the first use does nothing and does not create the box.
    if (m_loadingBox != nullptr)
        m_loadingBox->hide();
}

void LmBaseWindow::report(int type) {
    // The int is cast directly to ReportType.
    ServiceReport::send(static_cast<ReportType>(type));
}

void LmBaseWindow::reportError(int code) {
    ServiceReport::sendError(code);
}

void LmBaseWindow::confirmExit(TextKey question) {
    LmMessageBox box(TransUtil_getText(TextKeyNote), TransUtil_getText(question),
                     TransUtil_getText(TextKeyYes), TransUtil_getText(TextKeyNo));
    // showInView returns true for the first button (Yes); No leaves the window open and the
    // program running.
    if (box.showInView(this)) {
        // Nothing may reach this window between "Yes" and the end of the run.
        cancelRequests();
        QCoreApplication::quit();
    }
}

void LmBaseWindow::exitProcess(bool /*checked*/) {
    confirmExit(TextKeyExitConfirm);
}

void LmBaseWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The dialog's own Escape would hide the window and leave the
        // program running without one; ask the screen's exit question.
        event->accept();
        exitProcess(false);
        return;
    }
    BaseWindow::keyPressEvent(event);
}

void LmBaseWindow::closeEvent(QCloseEvent* event) {
    // Closing through the window manager (Alt+F4, a decorated window's close
    // button) asks the same question as the title bar's close button.
    event->ignore();
    exitProcess(false);
}

void LmBaseWindow::minSizeBtnClick(bool /*checked*/) {
    showMinimized();
}

void LmBaseWindow::closeBtnClick(bool checked) {
    // exitProcess ignores the checked state.
    exitProcess(checked);
}
