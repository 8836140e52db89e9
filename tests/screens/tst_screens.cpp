// Behaviour of the single screens: the main screen's directory check, the
// merchant fields and the pasted merchant text, the request-string and paste
// boxes, and every screen's exit question.

#include "ScreenTestUtil.h"

#include "BoxAnswerer.h"
#include "CertServiceClient.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/screens/LmDialogApplyCertCSR.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCert.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QLabel>
#include <QPlainTextEdit>

using namespace ScreenTest;

// A Qt Test class: QTest runs each private slot as a test, with init before and cleanup after each
// one. Each _data slot supplies rows, so the test of the same name runs once per row.
class TestScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. The help box's URL opener is replaced by a lambda that returns
    // true for every URL, so help links never leave the test process.
    void initTestCase();
    void init();
    void cleanup();

    void defaultDirectory();
    void directoryCheck_data();
    void directoryCheck();
    void merchantNumber_data();
    void merchantNumber();
    void merchantName_data();
    void merchantName();
    void pastedMerchantText_data();
    void pastedMerchantText();
    void requestBoxKeys();
    void copyWithoutRequestString();
    void pasteStepBox();
    void exitQuestion_data();
    void exitQuestion();

private:
    LmDialogApplyCertInfo* infoStep();
    QLabel* labelAt(QWidget* window, int y, int x);

    QTemporaryDir m_home;
    CertServiceClient m_service;
    LmMainWindow* m_main = nullptr;
};

void TestScreens::initTestCase() {
    initProcess(m_home);
    LmHelpMessageBox::setUrlOpener([](const QUrl&) { return true; });
}

// Each test starts from a reset session, an empty clipboard and a newly shown main window held in
// m_main.
void TestScreens::init() {
    resetSession();
    setClipboard(QString());
    m_main = new LmMainWindow(nullptr);
    m_main->show();
}

// closeAllScreens does the teardown. m_main is only nulled here, so the next test cannot use a
// pointer to a window that is already closed.
void TestScreens::cleanup() {
    closeAllScreens();
    m_main = nullptr;
}

// Builds a merchant-information step and makes it the current view through
// ProgressManager::goNextView, the same route a forward move takes, so tests can start at this
// step without the main screen's directory check.
LmDialogApplyCertInfo* TestScreens::infoStep() {
    auto* step = new LmDialogApplyCertInfo(nullptr);
    ProgressManager::getInstance()->goNextView(step);
    return step;
}

// The label of window whose content-panel position is (x, y).
QLabel* TestScreens::labelAt(QWidget* window, int y, int x) {
    // The cast assumes the window is an LmBaseWindow. findChildren searches recursively, but each
    // label's geometry is relative to its own parent. A label that moves in the layout makes this
    // return null, and callers that dereference the result then crash instead of failing a
    // compare.
    QWidget* content = static_cast<LmBaseWindow*>(window)->contentWidget();
    for (QLabel* l : content->findChildren<QLabel*>()) {
        if (l->geometry().topLeft() == QPoint(x, y)) {
            return l;
        }
    }
    return nullptr;
}

void TestScreens::defaultDirectory() {
    // The first line edit of the main screen starts at home + "/cert", and that directory already
    // exists. CertManager's m_certDir stays empty until a directory is accepted by Request
    // Certificate.
    QCOMPARE(lineEdits(m_main).at(0)->text(), QDir::homePath() + "/cert");
    QVERIFY(QFileInfo(QDir::homePath() + "/cert").isDir());
    QVERIFY(CertManager::getInstance()->m_certDir.isEmpty());
}

void TestScreens::directoryCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    const QString home = QDir::homePath();
    // The regular file is created here so the rows "below a regular file" and "readable and
    // writable regular file" refer to a real file. It is closed when plain goes out of scope at
    // the end of this function.
    QFile plain(home + "/plainfile");
    plain.open(QIODevice::WriteOnly);
    QTest::newRow("empty") << "" << false;
    QTest::newRow("missing") << home + "/does/not/exist" << false;
    QTest::newRow("below a regular file (not writable, even for root)")
        << home + "/plainfile/sub" << false;
    // The text is not trimmed: the home directory with blanks around it is rejected.
    QTest::newRow("blanks around a directory") << " " + home + " " << false;
    QTest::newRow("home") << home << true;
    // A writable regular file is accepted, so the check tests access rights rather than whether
    // the path is a directory.
    QTest::newRow("readable and writable regular file") << home + "/plainfile" << true;
}

void TestScreens::directoryCheck() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    // The service is reset for each row, so the report checks below only concern this row's click.
    QVERIFY(m_service.reset());
    BoxAnswerer boxes;
    lineEdits(m_main).at(0)->setText(text);
    button(m_main, "Request Certificate")->click();
    if (accepted) {
        QCOMPARE(boxes.seen().size(), 0);
        // The accepted text is stored unchanged in m_certDir, and the view moves on to the
        // merchant-information step.
        QCOMPARE(CertManager::getInstance()->m_certDir, text);
        QVERIFY(currentViewAs<LmDialogApplyCertInfo>());
        // QTRY_VERIFY polls (by default for up to 5 s) because usage report 2 reaches the service
        // asynchronously.
        QTRY_VERIFY(m_service.reports().contains(usageReport(2)));
        return;
    }
    // For a rejected path there is exactly one box with a single Yes button. The main screen stays
    // current with the text kept, m_certDir stays empty, and error report 10007 is sent instead of
    // usage report 2.
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].text,
             QString("Invalid directory to save certificate,modify the path"));
    QCOMPARE(boxes.boxes()[0].buttons, QStringList{"Yes"});
    QCOMPARE(currentView(), static_cast<QWidget*>(m_main));
    QVERIFY(CertManager::getInstance()->m_certDir.isEmpty());
    QCOMPARE(lineEdits(m_main).at(0)->text(), text);
    QTRY_VERIFY(m_service.reports().contains(errorReport(10007)));
    QVERIFY(!m_service.reports().contains(usageReport(2)));
}

// Each row gives the error label's text after typing and after Next. For example, "12345" shows
// nothing while typing but "Invalid format" on Next, so text that is only too short is judged on
// Next. "12345678901" or a letter is flagged on the keystroke itself. Eight to ten digits pass,
// and blanks are ignored only around the digits.
void TestScreens::merchantNumber_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("whileTyping"); // the label after typing
    QTest::addColumn<QString>("onNext");      // the label after Next
    const QString empty = "Cannot be empty";
    const QString invalid = "Invalid format";
    QTest::newRow("empty") << ""
                           << "" << empty;
    QTest::newRow("five digits") << "12345"
                                 << "" << invalid;
    QTest::newRow("seven digits") << "1234567"
                                  << "" << invalid;
    QTest::newRow("eight digits") << "12345678"
                                  << ""
                                  << "";
    QTest::newRow("ten digits") << "1234567890"
                                << ""
                                << "";
    QTest::newRow("eleven digits") << "12345678901" << invalid << invalid;
    QTest::newRow("letter") << "1234567a" << invalid << invalid;
    QTest::newRow("full-width digits")
        << QString::fromUtf8("１２３４５６７８") << invalid << invalid;
    QTest::newRow("blanks around") << "  12345678 "
                                   << ""
                                   << "";
    QTest::newRow("blank inside") << "1234 5678" << invalid << invalid;
}

void TestScreens::merchantNumber() {
    QFETCH(QString, typed);
    QFETCH(QString, whileTyping);
    QFETCH(QString, onNext);
    LmDialogApplyCertInfo* step = infoStep();
    // labelAt takes y before x; the number's error label sits at x 580, y 84 of the content panel.
    QLabel* error = labelAt(step, 84, 580);
    QVERIFY(error);
    QLineEdit* number = lineEdits(step).at(0);
    // Any character at or above 0x80 switches to setText, so the full-width row still reaches the
    // field. ASCII input goes through key clicks, so the live check runs on each keystroke.
    bool ascii = true;
    for (const QChar c : typed) {
        ascii = ascii && c.unicode() < 0x80;
    }
    if (ascii) {
        QTest::keyClicks(number, typed);
    } else {
        number->setText(typed); // the test keyboard types ASCII only
    }
    QCOMPARE(number->text(), typed);
    QCOMPARE(error->text(), whileTyping);
    // Emptying the name makes Next stop at the name check even when the number is valid. The check
    // on m_csr below therefore proves that no request was started.
    lineEdits(step).at(1)->setText(""); // a name error stops Next after the number check
    BoxAnswerer boxes;
    button(step, "Next")->click();
    QCOMPARE(error->text(), onNext);
    QCOMPARE(boxes.seen().size(), 0);
    QVERIFY(CertManager::getInstance()->m_csr.empty());
}

void TestScreens::merchantName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("tipRed");
    // The tip label turns red and shows the too-long text above 64 characters. Length is counted
    // in characters, so 64 CJK characters still pass. Blanks around 64 letters are not counted.
    const QString tip = "Merchant name must be the same as that on the business license";
    const QString tooLong = "Merchant name is too long. Enter a short name.";
    QTest::newRow("empty") << ""
                           << "Cannot be empty" << tip << false;
    QTest::newRow("one character") << "A"
                                   << "" << tip << false;
    QTest::newRow("64 characters") << QString(64, 'a') << "" << tip << false;
    QTest::newRow("65 characters") << QString(65, 'a') << "" << tooLong << true;
    QTest::newRow("64 Chinese characters") << QString(64, QChar(0x5546)) << "" << tip << false;
    QTest::newRow("65 Chinese characters") << QString(65, QChar(0x5546)) << "" << tooLong << true;
    QTest::newRow("64 characters and blanks") << "  " + QString(64, 'a') + " "
                                              << "" << tip << false;
}

void TestScreens::merchantName() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(QString, tip);
    QFETCH(bool, tipRed);
    LmDialogApplyCertInfo* step = infoStep();
    lineEdits(step).at(0)->setText("12345678");
    QLineEdit* field = lineEdits(step).at(1);
    // Setting name + "x" first makes the final setText a real change. For the empty row, setting
    // "" on an already empty field would emit no textChanged, and the live check would not run.
    field->setText(name + "x");
    field->setText(name);
    BoxAnswerer boxes;
    // Next is clicked only for rows that expect an error. With the valid number 12345678, clicking
    // Next for a valid name could start a request.
    if (!error.isEmpty() || tipRed) {
        button(step, "Next")->click(); // stopped by the name check
    }
    QCOMPARE(labelAt(step, 158, 580)->text(), error);
    QLabel* tipLabel = labelAt(step, 199, 159);
    QCOMPARE(tipLabel->text(), tip);
    // Rows without an error keep the tip grey (0xb2, 0xb2, 0xb2); only an over-long name turns it
    // red.
    QCOMPARE(tipLabel->palette().color(QPalette::WindowText),
             tipRed ? QColor(Qt::red) : QColor(0xb2, 0xb2, 0xb2));
    QCOMPARE(boxes.seen().size(), 0);
    QVERIFY(CertManager::getInstance()->m_csr.empty());
}

// Rows whose number and name are both empty show text that is ignored entirely: an empty value, a
// repeated key, an upper-case prefix or unrelated text. A three-digit id is still filled in and
// only flagged "Invalid format".
void TestScreens::pastedMerchantText_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numberError");
    QTest::newRow("ten digits and a name") << "mch_id=1234567890&mch_name=Lumo Shop"
                                           << "1234567890"
                                           << "Lumo Shop"
                                           << "";
    QTest::newRow("blanks around") << " \nmch_id=12345678&mch_name=Shop\n"
                                   << "12345678"
                                   << "Shop"
                                   << "";
    QTest::newRow("three digits") << "mch_id=123&mch_name=Shop"
                                  << "123"
                                  << "Shop"
                                  << "Invalid format";
    QTest::newRow("Chinese name") << QString::fromUtf8("mch_id=12345678&mch_name=测试商户")
                                  << "12345678" << QString::fromUtf8("测试商户") << "";
    QTest::newRow("empty name") << "mch_id=12345678&mch_name="
                                << ""
                                << ""
                                << "";
    QTest::newRow("empty number") << "mch_id=&mch_name=Shop"
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("two names") << "mch_id=1&mch_name=A&mch_name=B"
                               << ""
                               << ""
                               << "";
    QTest::newRow("capital prefix") << "MCH_ID=12345678&mch_name=Shop"
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("other text") << "hello"
                                << ""
                                << ""
                                << "";
}

// The pasted merchant text fills the fields when the step is shown, when its
// window is activated, on Paste, and when it is typed into a field.
void TestScreens::pastedMerchantText() {
    QFETCH(QString, clip);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, numberError);
    // Each way builds a fresh step. For "show" the clipboard is filled before the step exists; for
    // the other ways it is filled afterwards, so only the named trigger can fill the fields.
    for (const QString way : {"show", "activate", "paste", "typed"}) {
        setClipboard(way == "show" ? clip : QString());
        LmDialogApplyCertInfo* step = infoStep();
        const QList<QLineEdit*> edits = lineEdits(step);
        if (way == "activate" || way == "paste") {
            setClipboard(clip);
            if (way == "activate") {
                QEvent activate(QEvent::WindowActivate);
                QApplication::sendEvent(step, &activate);
            } else {
                button(step, "Paste")->click();
            }
        } else if (way == "typed") {
            // Typing means the whole merchant text lands in the name field, as if pasted there by
            // hand.
            edits[1]->setText(clip);
        }
        QCOMPARE(edits[0]->text(), number);
        // When the text does not parse in the "typed" way, the name field keeps exactly what was
        // put in it, so no name is compared.
        if (way != "typed" || !number.isEmpty()) {
            QCOMPARE(edits[1]->text(), name);
        }
        QCOMPARE(labelAt(step, 84, 580)->text(), numberError);
        // goLastView returns to the previous view before the next way builds another step.
        ProgressManager::getInstance()->goLastView();
    }
}

// The request-string box is read-only and has no context menu. Typing and Delete change nothing
// and raise no box. The Copy shortcut instead raises one box pointing to the Copy button, leaves
// the clipboard empty, and sends error report 10010.
void TestScreens::requestBoxKeys() {
    QVERIFY(m_service.reset());
    auto* step = new LmDialogApplyCertCSR(nullptr);
    step->setCSR("-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n");
    ProgressManager::getInstance()->goNextView(step);
    auto* box = step->findChild<QPlainTextEdit*>("textEdit");
    QVERIFY(box->isReadOnly());
    QCOMPARE(box->contextMenuPolicy(), Qt::NoContextMenu);
    const QString shown = box->toPlainText();

    BoxAnswerer boxes;
    QTest::keyClicks(box, "abc");
    QTest::keyClick(box, Qt::Key_Delete);
    QCOMPARE(boxes.seen().size(), 0);
    QCOMPARE(box->toPlainText(), shown);
    QTest::keySequence(box, QKeySequence::Copy);
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("please click this copy button"));
    QCOMPARE(boxes.boxes()[0].buttons, QStringList{"Yes"});
    QCOMPARE(clipboard(), QString());
    QTRY_VERIFY(m_service.reports().contains(errorReport(10010)));
}

// With no CSR set, Copy is a no-op: there is no box, the clipboard keeps "unchanged", and Next
// stays disabled.
void TestScreens::copyWithoutRequestString() {
    auto* step = new LmDialogApplyCertCSR(nullptr);
    ProgressManager::getInstance()->goNextView(step);
    setClipboard("unchanged");
    BoxAnswerer boxes;
    button(step, "Copy")->click();
    QCOMPARE(boxes.seen().size(), 0);
    QCOMPARE(clipboard(), QString("unchanged"));
    QVERIFY(!button(step, "Next")->isEnabled());
}

// Paste copies any clipboard text into the box, while showing the step only takes text that is a
// certificate.
void TestScreens::pasteStepBox() {
    const QString cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
    setClipboard("not a certificate");
    auto* step = new LmDialogImportCert(nullptr);
    ProgressManager::getInstance()->goNextView(step);
    auto* box = step->findChild<QPlainTextEdit*>("textEdit");
    QCOMPARE(box->toPlainText(), QString()); // only certificates fill it on showing
    button(step, "Paste")->click();
    QCOMPARE(box->toPlainText(), QString("not a certificate"));
    // Typing into the box leaves its text as it was.
    QTest::keyClicks(box, "typed");
    QCOMPARE(box->toPlainText(), QString("not a certificate"));

    // Showing again takes a certificate from the clipboard, trimmed.
    setClipboard("\n  " + cert + "\n");
    // Hiding and showing again re-runs the step's show handling, which reads the clipboard afresh
    // and trims the surrounding newline and blanks.
    step->hide();
    step->show();
    QCOMPARE(box->toPlainText(), cert);
    // Paste with an empty clipboard empties the box.
    setClipboard(QString());
    button(step, "Paste")->click();
    QCOMPARE(box->toPlainText(), QString());
}

// Each of the five screens yields three rows: Yes (Ok) quits, while No (Cancel) and closing the
// box do not. The request-string and certificate-paste screens ask their own confirmation instead
// of "Exit the program?".
void TestScreens::exitQuestion_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("quits");
    const QString exit = "Exit the program?";
    const QString copy = "Confirm that the request string has been pasted to the \"Merchant "
                         "Platform\". After closing the page, perform the process again.";
    const QString paste = "Confirm that the certificate string has been pasted to the "
                          "\"Certificate Tool\". After closing the page, perform the process "
                          "again.";
    const struct {
        const char* screen;
        QString question;
    } screens[] = {{"main", exit},
                   {"merchant information", exit},
                   {"request string", copy},
                   {"certificate paste", paste},
                   {"result", exit}};
    for (const auto& s : screens) {
        const QByteArray name(s.screen);
        // The QByteArray row name, for example "main, Yes", is passed to newRow as a const char*.
        QTest::newRow(name + ", Yes") << s.screen << s.question << int(BoxAnswerer::Ok) << true;
        QTest::newRow(name + ", No") << s.screen << s.question << int(BoxAnswerer::Cancel) << false;
        QTest::newRow(name + ", box closed")
            << s.screen << s.question << int(BoxAnswerer::Close) << false;
    }
}

void TestScreens::exitQuestion() {
    QFETCH(QString, screen);
    QFETCH(QString, question);
    QFETCH(int, answer);
    QFETCH(bool, quits);
    // "main" uses m_main directly. The other screens are created and made current through
    // goNextView, with the main window left beneath them.
    LmBaseWindow* window = m_main;
    if (screen == "merchant information") {
        window = new LmDialogApplyCertInfo(nullptr);
    } else if (screen == "request string") {
        window = new LmDialogApplyCertCSR(nullptr);
    } else if (screen == "certificate paste") {
        window = new LmDialogImportCert(nullptr);
    } else if (screen == "result") {
        window = new LmDialogImportCertResult(nullptr);
    }
    if (window != m_main) {
        ProgressManager::getInstance()->goNextView(window);
    }
    // The answer column is kept as an int for QFETCH and cast back to BoxAnswerer::Answer here.
    BoxAnswerer boxes(static_cast<BoxAnswerer::Answer>(answer));
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // The close button is clicked from inside the running main loop. The loop's return code is 0
    // when the program quits and kStillRunning otherwise.
    const int rc = runMainLoop([window] { window->closeButton()->click(); });
    QCOMPARE(rc, quits ? 0 : kStillRunning);
    QCOMPARE(aboutToQuit.count(), 1); // the main loop ended either way
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes()[0].title, QString("Note"));
    QCOMPARE(boxes.boxes()[0].text, question);
    QCOMPARE(boxes.boxes()[0].buttons, QStringList({"Yes", "No"}));
    // Even after Yes the window is still visible, so quitting ends the loop without closing the
    // window.
    QVERIFY(window->isVisible());
}

// QTEST_MAIN creates the QApplication and runs the slots. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
