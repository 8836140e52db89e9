// The wizard from the keyboard and through the accessibility interfaces:
// every control has a name, every field is tied to its label, Tab follows
// the reading order, Enter presses the screen's action and Escape asks the
// exit question. The whole way to the archive, online and by hand, is
// walked with keys only, against the local certificate service.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "engine/app/TransUtil.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/screens/LmDialogApplyCertCSR.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>

using namespace ScreenTest;

namespace {

const char kCsr[] =
    "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";

// One interactive control as assistive technology sees it.
struct Control {
    QString name;
    QStringList labels; // texts of the labels tied to it
    bool field = false; // a line edit or text box
};

bool isButton(QObject* o) {
    return qobject_cast<QAbstractButton*>(o) != nullptr;
}
bool isField(QObject* o) {
    return qobject_cast<QLineEdit*>(o) || qobject_cast<QPlainTextEdit*>(o) ||
           qobject_cast<QTextEdit*>(o);
}

// Walks the accessibility tree below iface and collects the visible
// buttons and fields.
void collect(QAccessibleInterface* iface, QList<Control>& out) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child == nullptr || child->state().invisible) {
            continue;
        }
        QObject* object = child->object();
        if (isButton(object) || isField(object)) {
            Control c;
            c.name = child->text(QAccessible::Name);
            c.field = isField(object);
            const auto relations = child->relations(QAccessible::Label);
            for (const auto& relation : relations) {
                c.labels << relation.first->text(QAccessible::Name);
            }
            out << c;
        }
        collect(child, out);
    }
}

QList<Control> controlsOf(QWidget* window) {
    QList<Control> out;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
    if (iface != nullptr) {
        collect(iface, out);
    }
    return out;
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface != nullptr ? iface->text(QAccessible::Name) : QString();
}

bool takesTab(QWidget* w, QWidget* window) {
    return w->window() == window && w->isVisibleTo(window) && w->isEnabled() &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The names of the controls that Tab visits, in the window's focus chain
// from the control with the first focus.
QStringList focusChain(QWidget* window) {
    QStringList names;
    QWidget* first = window->focusWidget();
    if (first == nullptr) {
        return names;
    }
    QWidget* w = first;
    do {
        if (takesTab(w, window)) {
            names << accessibleName(w);
        }
        w = w->nextInFocusChain();
    } while (w != nullptr && w != first);
    return names;
}

// Where the keyboard is: the focused control, else the active window.
QWidget* keyboardTarget() {
    if (QWidget* w = QApplication::focusWidget()) {
        return w;
    }
    return QApplication::activeWindow();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = keyboardTarget();
    QVERIFY2(target, "nothing has the keyboard");
    QTest::keyClick(target, key, modifiers);
}

void type(const QString& text) {
    QWidget* target = keyboardTarget();
    QVERIFY2(target, "nothing has the keyboard");
    QTest::keyClicks(target, text);
}

QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? accessibleName(w) : QString();
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void screens_data();
    void screens();
    void messageBoxes();
    void escapeAsksTheExitQuestion_data();
    void escapeAsksTheExitQuestion();
    void requestStepEnterWithNextDisabled();
    void onlinePathByKeyboard();
    void manualPathByKeyboard();

private:
    QWidget* openScreen(const QString& screen);
    bool activate(QWidget* window);
    void checkArchive(const QString& dir, const QString& spNo);

    QTemporaryDir m_home;
    RecordingOpener m_opener;
    CertServiceClient m_service;
    LmMainWindow* m_main = nullptr;
};

void TestKeyboard::initTestCase() {
    initProcess(m_home);
    QVERIFY(m_opener.install());
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
}

void TestKeyboard::init() {
    QVERIFY(m_service.reset());
    resetSession();
    setClipboard(QString());
    m_opener.clear();
    m_main = new LmMainWindow(nullptr);
    m_main->show();
    QVERIFY(activate(m_main));
}

void TestKeyboard::cleanup() {
    closeAllScreens();
    m_main = nullptr;
}

bool TestKeyboard::activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// A screen pushed onto the view stack, as the wizard gets there.
QWidget* TestKeyboard::openScreen(const QString& screen) {
    QWidget* window = nullptr;
    if (screen == "main") {
        return m_main;
    }
    if (screen == "merchant") {
        window = new LmDialogApplyCertInfo(nullptr);
    } else if (screen == "request string") {
        auto* step = new LmDialogApplyCertCSR(nullptr);
        step->setCSR(kCsr);
        window = step;
    } else if (screen == "paste") {
        window = new LmDialogImportCert(nullptr);
    } else if (screen == "result") {
        window = new LmDialogImportCertResult(nullptr);
    }
    if (window != nullptr) {
        ProgressManager::getInstance()->goNextView(window);
    }
    return window;
}

void TestKeyboard::screens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QStringList>("controls"); // every button and field, by name
    QTest::addColumn<QStringList>("tabOrder"); // from the first focus

    const QString copyTip = TransUtil_getText(TextKeyCopyCSRTip);
    const QString pasteTip = TransUtil_getText(TextKeyPasteCertTip);
    QTest::newRow("main") << "main"
                          << QStringList{"Minimise", "Close", "Certificate Path", "...",
                                         "Request Certificate"}
                          << QStringList{"Certificate Path", "...", "Request Certificate"};
    QTest::newRow("merchant") << "merchant"
                              << QStringList{"Minimise",      "Close", "Paste", "Merchant ID",
                                             "Merchant Name", "Next",  "Back"}
                              << QStringList{"Merchant ID", "Merchant Name", "Next", "Back",
                                             "Paste"};
    // Next is disabled until Copy: Tab passes it by.
    QTest::newRow("request string")
        << "request string" << QStringList{"Minimise", "Close", copyTip, "Copy", "Next", "Back"}
        << QStringList{"Copy", "Back", copyTip};
    QTest::newRow("paste") << "paste"
                           << QStringList{"Minimise", "Close", pasteTip, "Paste", "Next", "Back"}
                           << QStringList{"Next", "Back", pasteTip, "Paste"};
    QTest::newRow("result") << "result" << QStringList{"Minimise", "Close", "View folder."}
                            << QStringList{"View folder."};
}

// Names, labels and the tab order of every screen, as assistive technology
// and the Tab key find them.
void TestKeyboard::screens() {
    QFETCH(QString, screen);
    QFETCH(QStringList, controls);
    QFETCH(QStringList, tabOrder);
    QWidget* window = openScreen(screen);
    QVERIFY(window);
    QVERIFY(activate(window));

    QCOMPARE(accessibleName(window), TransUtil_getText(TextKeyTitle));
    const QList<Control> found = controlsOf(window);
    QStringList names;
    for (const Control& c : found) {
        QVERIFY2(!c.name.trimmed().isEmpty(), "a control without an accessible name");
        names << c.name;
        if (c.field) {
            // Tied to its label: the label's text is the field's name.
            QCOMPARE(c.labels, QStringList{c.name});
        }
    }
    QCOMPARE(names, controls);

    // The focus chain from the first focus...
    QCOMPARE(focusChain(window), tabOrder);
    // ... is what Tab walks, round to the start; Shift+Tab walks it back.
    QCOMPARE(focusName(), tabOrder.first());
    QStringList walked;
    for (int i = 0; i < tabOrder.size(); ++i) {
        walked << focusName();
        press(Qt::Key_Tab);
    }
    QCOMPARE(walked, tabOrder);
    QCOMPARE(focusName(), tabOrder.first());
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusName(), tabOrder.last());
}

// The close button of every box is named; its buttons are named by their
// texts.
void TestKeyboard::messageBoxes() {
    LmMessageBox question("Note", "Exit the program?", "Yes", "No");
    LmMessageBox loading("Note", "Acquiring...Please wait");
    for (LmMessageBox* box : {&question, &loading}) {
        QCOMPARE(accessibleName(box->closeButton()), QString("Close"));
    }
    QCOMPARE(accessibleName(question.okButton()), QString("Yes"));
    QCOMPARE(accessibleName(question.cancelButton()), QString("No"));
}

void TestKeyboard::escapeAsksTheExitQuestion_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("tabs"); // Tab presses before Escape
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answerKey"); // how the question is answered
    QTest::addColumn<bool>("quits");

    const QString exit = TransUtil_getText(TextKeyExitConfirm);
    const QString copied = TransUtil_getText(TextKeyExitCopyCSRConfirm);
    const QString pasted = TransUtil_getText(TextKeyExitPasteCertConfirm);
    QTest::newRow("main, in the field, Enter") << "main" << 0 << exit << "Enter" << false;
    QTest::newRow("main, Escape again") << "main" << 0 << exit << "Escape" << false;
    QTest::newRow("main, Shift+Tab and Space on Yes") << "main" << 1 << exit << "Yes" << true;
    QTest::newRow("merchant, in the number") << "merchant" << 0 << exit << "Enter" << false;
    QTest::newRow("merchant, in the name") << "merchant" << 1 << exit << "Escape" << false;
    QTest::newRow("request string, on Copy") << "request string" << 0 << copied << "Enter" << false;
    QTest::newRow("request string, in the box")
        << "request string" << 2 << copied << "Enter" << false;
    QTest::newRow("request string, Yes") << "request string" << 0 << copied << "Yes" << true;
    QTest::newRow("paste, on Next") << "paste" << 0 << pasted << "Escape" << false;
    QTest::newRow("paste, in the box") << "paste" << 2 << pasted << "Enter" << false;
    QTest::newRow("result") << "result" << 0 << exit << "Enter" << false;
    QTest::newRow("result, Yes") << "result" << 0 << exit << "Yes" << true;
}

// Escape asks the screen's exit question wherever the keyboard is; the
// question answers "No" to Enter and Escape, and only "Yes" quits.
void TestKeyboard::escapeAsksTheExitQuestion() {
    QFETCH(QString, screen);
    QFETCH(int, tabs);
    QFETCH(QString, question);
    QFETCH(QString, answerKey);
    QFETCH(bool, quits);
    QWidget* window = openScreen(screen);
    QVERIFY(window);
    QVERIFY(activate(window));
    for (int i = 0; i < tabs; ++i) {
        press(Qt::Key_Tab);
    }
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);

    BoxAnswerer boxes(BoxAnswerer::LeaveOpen);
    bool answered = false;
    // Answers the question from the keyboard once it is up.
    QTimer answerer;
    answerer.setInterval(20);
    connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<LmMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || answered) {
            return;
        }
        answered = true;
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        if (answerKey == "Enter") {
            QTest::keyClick(target, Qt::Key_Return);
        } else if (answerKey == "Escape") {
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            // "Yes" is left of the focused "No".
            QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(box->focusWidget(), static_cast<QWidget*>(box->okButton()));
            QTest::keyClick(box->okButton(), Qt::Key_Space);
        }
    });
    answerer.start();

    const int rc = runMainLoop([] { press(Qt::Key_Escape); });
    answerer.stop();
    QCOMPARE(rc, quits ? 0 : kStillRunning);
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].text, question);
    QCOMPARE(boxes.boxes()[0].buttons, (QStringList{"Yes", "No"}));
    QCOMPARE(boxes.forcedCloses(), 0);
    // The screen stays as it was.
    QVERIFY(window->isVisible());
    QCOMPARE(currentView(), window);
}

// Before Copy, Enter (here from inside the request box) leaves the disabled
// Next alone; the box keeps its text.
void TestKeyboard::requestStepEnterWithNextDisabled() {
    QWidget* window = openScreen("request string");
    QVERIFY(activate(window));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    auto* box = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    QVERIFY2(box, "Shift+Tab from Copy reaches the request box");
    const QString shown = box->toPlainText();
    BoxAnswerer boxes;
    press(Qt::Key_Return);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(currentView(), window);
    QCOMPARE(boxes.seen().size(), 0);
    QCOMPARE(box->toPlainText(), shown);
    // Tab leaves the box again.
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Copy"));
}

void TestKeyboard::checkArchive(const QString& dir, const QString& spNo) {
    const QString archive =
        dir + "/" + spNo + "_" + QDate::currentDate().toString("yyyyMMdd") + "_cert.zip";
    QVERIFY2(QFile::exists(archive), qPrintable(archive));
    const Run list = run("unzip", {"-Z1", archive});
    QCOMPARE(list.exitCode, 0);
    QStringList entries = QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    QCOMPARE(entries, QStringList({"README.txt", "apiclient_cert.p12", "apiclient_cert.pem",
                                   "apiclient_key.pem"}));
    const Run p12 = run("sh", {"-c",
                               "unzip -p \"$1\" apiclient_cert.p12 | openssl pkcs12 "
                               "-legacy -passin \"pass:$2\" -nodes",
                               "sh", archive, spNo});
    QCOMPARE(p12.exitCode, 0);
    QVERIFY(p12.out.contains("BEGIN CERTIFICATE"));
}

// Main screen, merchant step and result step with keys only: the directory
// typed into the focused field, Enter, the number, Tab, the name, Enter, and
// Enter on "View folder.".
void TestKeyboard::onlinePathByKeyboard() {
    const QString dir = QDir::homePath() + "/typed dir";
    QVERIFY(QDir().mkpath(dir));
    const QString spNo = "1234509876";

    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(lineEdits(m_main).at(0)));
    press(Qt::Key_A, Qt::ControlModifier);
    type(dir);
    press(Qt::Key_Return);
    auto* info = currentViewAs<LmDialogApplyCertInfo>();
    QVERIFY2(info, "Enter in the directory field presses Request Certificate");
    QCOMPARE(CertManager::getInstance()->m_certDir, dir);

    QVERIFY(activate(info));
    QCOMPARE(focusName(), QString("Merchant ID"));
    type(spNo);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Merchant Name"));
    type("Keyboard Shop");

    // Loading boxes only (the key, the reply), each hidden by the program.
    BoxAnswerer boxes(BoxAnswerer::LeaveOpen);
    press(Qt::Key_Return);
    QVERIFY2(waitFor([] { return currentViewAs<LmDialogImportCertResult>() != nullptr; }, 15000),
             "Enter in the name field presses Next and the service delivers");
    auto* result = currentViewAs<LmDialogImportCertResult>();
    QVERIFY(!boxes.boxes().isEmpty());
    for (const BoxAnswerer::Seen& box : boxes.boxes()) {
        QCOMPARE(box.text, TransUtil_getText(TextKeyLoading));
    }
    QCOMPARE(boxes.forcedCloses(), 0);
    QCOMPARE(m_service.certRequests(), QStringList{spNo});
    checkArchive(dir, spNo);

    QVERIFY(activate(result));
    QCOMPARE(focusName(), QString("View folder."));
    QCOMPARE(runMainLoop([] { press(Qt::Key_Return); }), 0);
    QTRY_COMPARE(m_opener.recorded(), dir + "\n");
}

// The manual path with keys only: after a time-out the merchant step goes
// to the request-string step, Enter copies, Enter presses Next with the
// certificate on the clipboard, Enter on the paste step exports.
void TestKeyboard::manualPathByKeyboard() {
    CertManager::getInstance()->m_requestOnline = false; // an earlier time-out
    const QString spNo = "23456789";

    press(Qt::Key_Return);
    auto* info = currentViewAs<LmDialogApplyCertInfo>();
    QVERIFY2(info, "Enter presses Request Certificate");
    QVERIFY(activate(info));
    type(spNo);
    press(Qt::Key_Tab);
    type("Manual Keyboard Shop");
    {
        // A key still being made is waited for in the loading box.
        BoxAnswerer loading(BoxAnswerer::LeaveOpen);
        press(Qt::Key_Return);
        QCOMPARE(loading.forcedCloses(), 0);
    }
    auto* csrStep = currentViewAs<LmDialogApplyCertCSR>();
    QVERIFY2(csrStep, "Enter presses Next");

    QVERIFY(activate(csrStep));
    QCOMPARE(focusName(), QString("Copy"));
    BoxAnswerer boxes;
    press(Qt::Key_Return);
    QCOMPARE(boxes.toasts().size(), 1);
    const QString csr = clipboard();
    QVERIFY(csr.startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    QCOMPARE(focusName(), QString("Next"));
    QVERIFY(csrStep->nextStepButton()->isEnabled());

    const QString cert = m_service.issueCertificate(csr);
    QVERIFY(!cert.isEmpty());
    setClipboard(cert);
    press(Qt::Key_Return);
    auto* pasteStep = currentViewAs<LmDialogImportCert>();
    QVERIFY2(pasteStep, "Enter presses the enabled Next");

    QVERIFY(activate(pasteStep));
    QCOMPARE(focusName(), QString("Next"));
    press(Qt::Key_Return);
    QVERIFY2(currentViewAs<LmDialogImportCertResult>(), "Enter presses Next on the paste step");
    QCOMPARE(boxes.boxes().size(), 0);
    checkArchive(QDir::homePath() + "/cert", spNo);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
