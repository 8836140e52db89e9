/*
 * Builds the shared step panel with fixed positions worked out from the content panel's width, and
 * decides which key presses the text box's filter passes on. Each widget in build is parented to
 * content, so Qt deletes it with that panel; the returned struct keeps only the box and button,
 * which the caller still wires up. isWindowKey is a pure test with no state.
 */
#include "ui/screens/TextBoxStepLayout.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
const char kTextEditStyle[] = "#textEdit{border: 1px solid #e8e8e8; color: #666666;}";
} // namespace

TextBoxStepLayout TextBoxStepLayout::build(QWidget* content, TextKey topTip, TextKey buttonText,
                                           CommBtnType buttonType, TextKey bottomTip) {
    // The width is read once, so the layout does not follow later resizes. With w = 600 the box
    // ends at x 495, and the button spans 504 to 559, lining up with the tips' right edge at 560.
    const int w = content->width();
    TextBoxStepLayout layout;

    auto* top = new QLabel(content);
    top->setWordWrap(true);
    top->setText(TransUtil_getText(topTip));
    UIUtil_SetFontAndColor(top, 16, Qt::black);
    top->setGeometry(40, 20, w - 80, 50);

    layout.box = new QPlainTextEdit(content);
    layout.box->setReadOnly(true);
    layout.box->setObjectName(QStringLiteral("textEdit"));
    layout.box->setContextMenuPolicy(Qt::NoContextMenu);
    layout.box->setStyleSheet(QLatin1String(kTextEditStyle));
    UIUtil_SetFontAndColor(layout.box, 14, Qt::transparent);
    layout.box->setGeometry(40, 81, w - 145, 150);
    layout.box->setAccessibleName(top->text());
    top->setBuddy(layout.box);

    layout.button = UIUtil_CommButton(content, buttonType);
    layout.button->setFont(UIUtil_CommFont(12, QFont::Normal));
    layout.button->setText(TransUtil_getText(buttonText));
    layout.button->setGeometry(w - 96, 81, 55, 28);
    layout.button->setAccessibleName(layout.button->text());

    auto* bottom = new QLabel(content);
    bottom->setText(TransUtil_getText(bottomTip));
    UIUtil_SetFontAndColor(bottom, 16, Qt::black);
    bottom->setGeometry(40, 245, w - 80, 25);
    layout.box->setAccessibleDescription(bottom->text());

    return layout;
}

bool TextBoxStepLayout::isWindowKey(const QKeyEvent* event) {
    // Ctrl, Alt or Meta disqualify a key, but Shift does not, so Shift+Tab (Backtab) and
    // Shift+Enter still pass.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}
