#pragma once

#include "engine/app/TransUtil.h"
#include "ui/UIUtil.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

// The arrangement that the request-string step and the certificate paste
// step share on their content panel: a tip, a read-only text box with a
// small button to its right, and a second tip below the box.
class TextBoxStepLayout {
public:
    QPlainTextEdit* box = nullptr;
    QPushButton* button = nullptr;

    // Builds the widgets on content. The box has no context menu; the caller
    // installs its key filter and connects the button.
    static TextBoxStepLayout build(QWidget* content, TextKey topTip, TextKey buttonText,
                                   CommBtnType buttonType, TextKey bottomTip);
};
