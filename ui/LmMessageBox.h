#pragma once

#include "ui/BaseWindow.h"

#include <QString>

class QLabel;
class QPushButton;

// The modal message box, 342 x 205: a grey top strip with title and close
// button, a text and one or two buttons. The two-text form has no buttons
// (the loading box).
class LmMessageBox : public BaseWindow {
    Q_OBJECT
public:
    // The four-text box. With an empty cancelText there is one centred OK
    // button; otherwise OK on the left and cancel on the right.
    LmMessageBox(const QString& title, const QString& text, const QString& okText,
                 const QString& cancelText);
    // The two-text box: title, close button and text, no buttons.
    LmMessageBox(QString title, QString text);

    // Shows the box modally, centred on view (on the primary screen when
    // view is null), and returns true only if the OK button was pressed.
    // Afterwards a visible view is activated again (it gets the keyboard back).
    bool showInView(QWidget* view);

    // The widgets of the box (null where the box has none).
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* textLabel() const { return m_textLabel; }
    QPushButton* closeButton() const { return m_closeBtn; }
    QPushButton* okButton() const { return m_okBtn; }
    QPushButton* cancelButton() const { return m_cancelBtn; }

    virtual void okClick(bool checked);

protected Q_SLOTS:
    void cancelBtnClick(bool checked);
    void okBtnClick(bool checked);

protected:
    bool m_result = false;

private:
    void initBox(const QString& title, const QString& text, int textHeight);

    QWidget* m_topWidget = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_closeBtn = nullptr;
    QLabel* m_textLabel = nullptr;
    QPushButton* m_okBtn = nullptr;
    QPushButton* m_cancelBtn = nullptr;
};
