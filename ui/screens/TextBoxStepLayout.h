#pragma once

#include "engine/app/TransUtil.h"
#include "ui/UIUtil.h"

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The arrangement that the request-string step and the certificate paste
// step share on their content panel: a tip, a read-only text box with a
// small button to its right, and a second tip below the box. The top tip is
// the box's label (buddy and accessible name).
class TextBoxStepLayout {
public:
    QPlainTextEdit* box = nullptr;
    QPushButton* button = nullptr;

    // Builds the widgets on content. The box has no context menu; the caller
    // installs its key filter and connects the button.
    static TextBoxStepLayout build(QWidget* content, TextKey topTip, TextKey buttonText,
                                   CommBtnType buttonType, TextKey bottomTip);

    // The keys that the box's key filter lets through to the window: Tab and
    // Shift+Tab move the focus on, Enter presses the default button, Escape
    // asks the exit question. None of them changes the box.
    static bool isWindowKey(const QKeyEvent* event);
};
