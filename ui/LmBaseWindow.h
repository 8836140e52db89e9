#pragma once

#include "engine/app/ErrorCode.h"
#include "engine/app/TransUtil.h"
#include "ui/BaseWindow.h"

#include <QVector>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class LmMessageBox;

// The chrome of the wizard screens: top bar (tall picture bar on the main
// screen, narrow green bar on the steps) with logo, title, minimise and close
// buttons; the content panel; the four-step guide bar; the Next/Back
// buttons; and the shared error, help, loading and exit dialogs. Also sends
// the usage and error reports of the screens.
class LmBaseWindow : public BaseWindow {
    Q_OBJECT
public:
    LmBaseWindow(QWidget* parent, bool largeTopBar);
    ~LmBaseWindow() override;

    // Step 0 hides the guide bar; steps 1 to 4 show it with that step current.
    void showGuideStep(int step);
    // The width of the guide's three connecting lines.
    int calcLineWidth();

    // Makes "Next" (green) and "Back" (white) on the content panel and
    // connects their clicked(bool) to the receiver's slots. The slots are
    // given as SLOT(nextStepBtnClick(bool)); a bare "nextStepBtnClick(bool)"
    // is accepted too.
    void initStepBtn(QObject* receiver, const char* nextSlot, const char* backSlot);

    // Sends the error report for code, then shows its message with "Yes".
    void showErrorMsg(int code);
    void showErrorMsg(ErrorCode code) { showErrorMsg(toInt(code)); }
    // Shows the message for code with a "View Help" button that opens the
    // help page of helpType and code. No report is sent.
    void showHelpMsg(int helpType, int code);
    void showHelpMsg(HelpType helpType, ErrorCode code) {
        showHelpMsg(toInt(helpType), toInt(code));
    }
    // Shows the loading box modally; returns when it is hidden
    // (hideLoadingMsg) or closed by the user.
    void showLoadingMsg();
    void hideLoadingMsg();

    // Fire-and-forget usage and error reports.
    void report(int type);
    void report(ReportType type) { report(toInt(type)); }
    void reportError(int code);

    // Asks "Exit the program?" and quits on "Yes".
    virtual void exitProcess(bool checked);

    // The chrome's widgets, for the screens and for tests.
    QWidget* topBarWidget() const { return m_topBarWidget; }
    QWidget* contentWidget() const { return m_contentWidget; }
    QWidget* guideWidget() const { return m_guideWidget; }
    QWidget* guideSeparator() const { return m_guideSeparator; }
    QPushButton* nextStepButton() const { return m_nextStepBtn; }
    QPushButton* minSizeButton() const { return m_minSizeBtn; }
    QPushButton* closeButton() const { return m_closeBtn; }
    const QVector<QLabel*>& guideIcons() const { return m_guideIcons; }
    const QVector<QLabel*>& guideLabels() const { return m_guideLabels; }
    const QVector<QWidget*>& guideLines() const { return m_guideLines; }
    // The loading box, made on first use (a screen that never waits for the
    // service never builds one).
    LmMessageBox* loadingBox();
    bool largeTopBar() const { return m_largeTopBar; }

protected:
    void initUI();
    void initTopBarWidget();
    int initGuidePart(int x, int lineWidth, TextKey text, bool withLine);

    // Asks question with "Yes" and "No", centred on this window, and quits
    // the application on "Yes". The screens' exitProcess variants differ only
    // in the question.
    void confirmExit(TextKey question);

    // Escape asks the screen's exit question (exitProcess), as the close
    // button does; the dialog's own Escape would only hide the window.
    void keyPressEvent(QKeyEvent* event) override;
    // A close request from the window manager asks the exit question.
    void closeEvent(QCloseEvent* event) override;

    QWidget* m_topBarWidget = nullptr;
    QWidget* m_contentWidget = nullptr;
    QWidget* m_guideWidget = nullptr;
    QWidget* m_guideSeparator = nullptr;
    QPushButton* m_nextStepBtn = nullptr;
    bool m_largeTopBar = false;
    QVector<QLabel*> m_guideIcons;
    QVector<QLabel*> m_guideLabels;
    QVector<QWidget*> m_guideLines;
    LmMessageBox* m_loadingBox = nullptr;

private Q_SLOTS:
    void minSizeBtnClick(bool checked);
    void closeBtnClick(bool checked);

private:
    QPushButton* m_minSizeBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
};
