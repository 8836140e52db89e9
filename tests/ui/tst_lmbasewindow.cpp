// The wizard chrome: geometry, guide bar, step buttons, help box, loading
// box and the exit question.

#include "BoxAnswerer.h"
#include "BuildConfig.h"
#include "engine/app/ErrorUtil.h"
#include "engine/app/TransUtil.h"
#include "flow/net/KrNetWorker.h"
#include "tests/support_ui/PrivateHome.h"
#include "ui/LmBaseWindow.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/UIUtil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Family, pixel size and weight (style sheets may touch other font fields).
QString fontKey(const QFont& f) {
    return QStringLiteral("%1/%2px/%3").arg(f.family()).arg(f.pixelSize()).arg(f.weight());
}

// Expected guide icons for a step already passed (kDone), the step being shown (kCurrent) and a
// step still ahead (kTodo); guideSteps_data builds its expected icon lists from these three paths.
const QString kTodo = ":/icon/lm_icon_guide_todo.png";
const QString kCurrent = ":/icon/lm_icon_guide_current.png";
const QString kDone = ":/icon/lm_icon_guide_suc.png";

// Converts to ARGB32 so both sides of an image comparison share one pixel format, whatever format
// the label's pixmap was stored in.
QImage labelImage(const QLabel* label) {
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Builds the reference by running the same UIUtil_setImageLabel on a throwaway label, so the test
// compares against what the helper itself produces at the current scale rather than against raw
// file pixels; the QImage is returned by value and outlives the label.
QImage expectedImage(const QString& path, QSize size) {
    QLabel label;
    UIUtil_setImageLabel(&label, path, size.width(), size.height());
    return labelImage(&label);
}
// Square shorthand: expectedImage(path, 22) asks for a 22 by 22 label.
QImage expectedImage(const QString& path, int size) {
    return expectedImage(path, QSize(size, size));
}

// Last pixel column inside the widget, as QRect::right() gives it: x 20 and width 22 give 41, so a
// widget placed at rightEdge + 5 starts at 46 and leaves a 4-pixel gap.
int rightEdge(const QWidget* w) {
    return w->x() + w->width() - 1;
}

// Width of a step's translated text in the 13-pixel normal font, as QFontMetrics::boundingRect
// measures it; guideLayout uses it both for each label's width and for the line-width formula.
int stepTextWidth(TextKey key) {
    return QFontMetrics(UIUtil_CommFont(13, QFont::Normal))
        .boundingRect(TransUtil_getText(key))
        .width();
}

// A screen that records what reaches it.
class ProbeWindow : public LmBaseWindow {
public:
    // Passes false for the second argument, which chrome() shows to be the narrow 50-pixel top
    // bar.
    ProbeWindow() : LmBaseWindow(nullptr, false) {}
    // Records each reply body and then hides the loading box, so a reply is what ends
    // showLoadingMsg's wait in loadingBoxHiddenByTheReply.
    void response(std::string& body) override {
        responses << QString::fromStdString(body);
        hideLoadingMsg();
    }
    // Counts time-outs and also hides the loading box; loadingBoxHiddenByTheReply expects exactly
    // one after its unanswered second request.
    void requestTimeout() override {
        ++timeouts;
        hideLoadingMsg();
    }
    // Reply bodies in arrival order, compared whole with QTRY_COMPARE.
    QStringList responses;
    int timeouts = 0;
};

// Receives the step buttons' clicks.
class StepReceiver : public QObject {
    Q_OBJECT
public:
    // Click counters; stepButtons expects 1 and 2 after one Next and two Back clicks.
    int next = 0;
    int back = 0;
public Q_SLOTS:
    // stepButtons connects to these slots by their string names "nextStepBtnClick(bool)" and
    // "lastStepBtnClick(bool)", so renaming them or changing the bool parameter breaks both data
    // rows.
    void nextStepBtnClick(bool) { ++next; }
    void lastStepBtnClick(bool) { ++back; }
};

// A plain HTTP server on 127.0.0.1 that holds each request until told to
// answer it.
class HeldServer : public QObject {
public:
    // No port is given to listen(), so the system picks a free one; url() reads it back with
    // serverPort().
    HeldServer() {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection. m_socket keeps only the last one, so answer()
            // writes to the most recent connection, while bytes from every socket are appended to
            // one shared m_received.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_socket = socket;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    // Request URL on the chosen port over plain HTTP, so no TLS is involved in these tests.
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/files/cert/get_mch_cert")
            .arg(m_server.serverPort());
    }
    // True only once the buffer ends with the posted body; the body follows the headers, so the
    // whole request has arrived. This holds only because the tests post exactly "mch_id=12345678".
    bool requestComplete() const { return m_received.endsWith("mch_id=12345678"); }
    // Writes a complete HTTP/1.1 response with Content-Length taken from the body; for example,
    // "{}" gives "Content-Length: 2". It needs a connection to exist, which is why callers first
    // wait for requestComplete().
    void answer(const QByteArray& body) {
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Pushes the bytes to the socket now instead of waiting for the event loop to write them.
        m_socket->flush();
    }

private:
    QTcpServer m_server;
    // Null until the first connection arrives.
    QTcpSocket* m_socket = nullptr;
    QByteArray m_received;
};

} // namespace

class LmBaseWindowTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;

private Q_SLOTS:
    // If the private home cannot be activated, initTestCase fails and the test functions do not
    // run.
    void initTestCase() { QVERIFY(m_home.activate()); }

    // The content panel starts one pixel above the bar's bottom edge (49 under a 50-high bar, 251
    // under a 252-high one) and both variants end at 451: 49 + 402 and 251 + 200.
    void chrome_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QRect>("topBar");
        QTest::addColumn<QRect>("content");
        QTest::newRow("narrow top bar") << false << QRect(0, 0, 682, 50) << QRect(0, 49, 682, 402);
        QTest::newRow("tall top bar") << true << QRect(0, 0, 682, 252) << QRect(0, 251, 682, 200);
    }
    void chrome() {
        QFETCH(bool, large);
        QFETCH(QRect, topBar);
        QFETCH(QRect, content);
        LmBaseWindow window(nullptr, large);
        // 690 by 460 outside with a 4-pixel inset on each side: 690 - 8 = 682 and 460 - 8 = 452
        // for the main widget.
        QCOMPARE(window.size(), QSize(690, 460));
        QCOMPARE(window.mainWidget()->geometry(), QRect(4, 4, 682, 452));
        QWidget* bar = window.topBarWidget();
        QCOMPARE(bar->objectName(), QStringLiteral("topBarWidget"));
        QCOMPARE(bar->parentWidget(), window.mainWidget());
        QCOMPARE(bar->geometry(), topBar);
        QCOMPARE(window.contentWidget()->parentWidget(), window.mainWidget());
        QCOMPARE(window.contentWidget()->geometry(), content);
        // Before any showGuideStep call, neither the guide bar nor its separator exists.
        QVERIFY(window.guideWidget() == nullptr);
        QVERIFY(window.guideSeparator() == nullptr);

        // Only direct children of the bar are searched. The labels are found by exact geometry, so
        // a label that moves by even one pixel is reported as missing rather than as misplaced.
        const QList<QLabel*> labels =
            bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        auto labelAt = [&](const QRect& geometry) -> QLabel* {
            for (QLabel* label : labels)
                if (label->geometry() == geometry)
                    return label;
            return nullptr;
        };
        QLabel* logo = labelAt(QRect(15, 14, 22, 22));
        QVERIFY(logo != nullptr);
        QCOMPARE(labelImage(logo), expectedImage(":/icon/lm_icon_logo.png", 22));
        // The title runs from x 43 to 621, ending before the minimise button at 627.
        QLabel* title = labelAt(QRect(43, 0, 579, 50));
        QVERIFY(title != nullptr);
        QCOMPARE(title->text(), TransUtil_getText(TextKeyTitle));
        // Pins the English catalogue text, so this fails when the test runs in another language.
        QCOMPARE(title->text(), QStringLiteral("Lumo Pay Merchant Platform Certificate Tool V1.4"));
        QCOMPARE(fontKey(title->font()), fontKey(UIUtil_CommFont(16, QFont::Normal)));
        QCOMPARE(title->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(title->alignment(), Qt::AlignLeft | Qt::AlignVCenter);

        QCOMPARE(window.minSizeButton()->geometry(), QRect(627, 17, 15, 15));
        QCOMPARE(window.closeButton()->geometry(), QRect(651, 17, 15, 15));
        QCOMPARE(window.minSizeButton()->styleSheet(), QStringLiteral("background: transparent"));
        QCOMPARE(window.closeButton()->styleSheet(), QStringLiteral("background: transparent"));

        // Both lookups happen before the branch so that the narrow variant can assert that neither
        // label exists.
        QLabel* thanks = labelAt(QRect(0, 126, 682, 28));
        QLabel* banner = labelAt(QRect(0, 0, 681, 251));
        if (large) {
            QVERIFY(bar->styleSheet().isEmpty());
            QVERIFY(banner != nullptr);
            QCOMPARE(labelImage(banner),
                     expectedImage(":/icon/lm_bg_main_window.png", QSize(681, 251)));
            QCOMPARE(banner->size(), QSize(681, 251));
            QVERIFY(thanks != nullptr);
            QCOMPARE(thanks->text(), QStringLiteral("Thank you for using the certificate tool"));
            QCOMPARE(fontKey(thanks->font()), fontKey(UIUtil_CommFont(24, QFont::Bold)));
            QCOMPARE(thanks->alignment(), Qt::AlignCenter);
        } else {
            // The narrow bar gets its green through an ID selector on the object name checked
            // above, so renaming "topBarWidget" would drop the colour.
            QCOMPARE(bar->styleSheet(), QStringLiteral("#topBarWidget{background: #44b549;}"));
            QVERIFY(banner == nullptr);
            QVERIFY(thanks == nullptr);
        }

        // The loading box already exists after construction, as a top-level box with no parent: a
        // two-text box, with no OK button.
        LmMessageBox* loading = window.loadingBox();
        QVERIFY(loading != nullptr);
        QVERIFY(loading->parent() == nullptr);
        QCOMPARE(loading->titleLabel()->text(), QStringLiteral("Note"));
        QCOMPARE(loading->textLabel()->text(), QStringLiteral("Acquiring...Please wait"));
        QVERIFY(loading->okButton() == nullptr);
    }

    // The guide keeps its span: the gaps are 4 pixels and the line width
    // follows from the step texts.
    void guideLayout() {
        LmBaseWindow window(nullptr, false);
        // The first showGuideStep call creates the guide widgets that chrome() found null.
        window.showGuideStep(1);
        QCOMPARE(window.guideWidget()->geometry(), QRect(0, 67, 682, 30));
        QCOMPARE(window.guideSeparator()->geometry(), QRect(20, 121, 642, 1));
        QCOMPARE(window.guideSeparator()->styleSheet(),
                 QStringLiteral("background-color:#d8d8d8;"));

        const TextKey keys[] = {TextKeyStepMchInfo, TextKeyStepCopyCSR, TextKeyStepPasteCert,
                                TextKeyStepGenerate};
        int sum = 0;
        for (TextKey key : keys)
            sum += stepTextWidth(key);
        // Worked layout: the last label's right edge is 167 + S + 3L, where S is the sum of the
        // four text widths. With L = (484 - S) / 3 under integer division, that edge is 651 - r,
        // where r = (484 - S) mod 3 is at most 2.
        const int lineWidth = (682 - 1 - 197 - sum) / 3;
        QCOMPARE(window.calcLineWidth(), lineWidth);

        // Four steps joined by three lines; the loop below indexes the lines only for i < 3.
        QCOMPARE(window.guideIcons().size(), 4);
        QCOMPARE(window.guideLabels().size(), 4);
        QCOMPARE(window.guideLines().size(), 3);
        int x = 20;
        for (int i = 0; i < 4; ++i) {
            QLabel* icon = window.guideIcons()[i];
            QLabel* label = window.guideLabels()[i];
            // y 4 centres the 22-high icon in the 30-high bar, since (30 - 22) / 2 = 4; the lines
            // use y 14 for the same reason: (30 - 2) / 2 = 14.
            QCOMPARE(icon->geometry(), QRect(x, 4, 22, 22));
            // The label starts after a 4-pixel gap and is 5 pixels wider than the measured text.
            QCOMPARE(label->geometry(),
                     QRect(rightEdge(icon) + 5, 0, stepTextWidth(keys[i]) + 5, 30));
            QCOMPARE(label->text(), TransUtil_getText(keys[i]));
            QCOMPARE(fontKey(label->font()), fontKey(UIUtil_CommFont(13, QFont::Normal)));
            x = rightEdge(label) + 5;
            if (i < 3) {
                QWidget* line = window.guideLines()[i];
                QCOMPARE(line->geometry(), QRect(x, 14, lineWidth, 2));
                x = rightEdge(line) + 5;
            }
        }
        // the four steps end near the right edge of the panel
        QVERIFY(qAbs(rightEdge(window.guideLabels()[3]) - 651) <= 3);
    }

    void guideSteps_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<QStringList>("lines");
        const QString g = "background-color:#44b549;";
        const QString l = "background-color:lightgray;";
        QTest::newRow("step 1") << 1 << QStringList{kCurrent, kTodo, kTodo, kTodo}
                                << QStringList{l, l, l};
        QTest::newRow("step 2") << 2 << QStringList{kDone, kCurrent, kTodo, kTodo}
                                << QStringList{g, l, l};
        QTest::newRow("step 3") << 3 << QStringList{kDone, kDone, kCurrent, kTodo}
                                << QStringList{g, g, l};
        QTest::newRow("step 4") << 4 << QStringList{kDone, kDone, kDone, kCurrent}
                                << QStringList{g, g, g};
    }
    void guideSteps() {
        QFETCH(int, step);
        QFETCH(QStringList, icons);
        QFETCH(QStringList, lines);
        LmBaseWindow window(nullptr, false);
        // Shown first, because isVisible() is false for every child of a hidden window.
        window.show();
        window.showGuideStep(step);
        QVERIFY(window.guideWidget()->isVisible());
        QVERIFY(window.guideSeparator()->isVisible());
        QCOMPARE(window.contentWidget()->geometry(), QRect(0, 99, 682, 402));
        // QVERIFY2 is used because a failed QImage comparison prints nothing useful; the message
        // names the icon index and the expected path.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(labelImage(window.guideIcons()[i]) == expectedImage(icons[i], 22),
                     qPrintable(QString("icon %1 is not %2").arg(i).arg(icons[i])));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(window.guideLines()[i]->styleSheet(), lines[i]);
    }

    // Step 0 hides the guide and gives the content panel its full height.
    void guideStep0() {
        // Both top-bar heights are checked, since hiding the guide must restore each variant's own
        // content geometry.
        for (bool large : {false, true}) {
            LmBaseWindow window(nullptr, large);
            window.show();
            window.showGuideStep(0);
            // Step 0 as the very first call still creates the guide bar, but hidden.
            QVERIFY(window.guideWidget() != nullptr);
            QVERIFY(!window.guideWidget()->isVisible());
            QVERIFY(!window.guideSeparator()->isVisible());
            QCOMPARE(window.contentWidget()->geometry(),
                     large ? QRect(0, 251, 682, 200) : QRect(0, 49, 682, 402));
            // and back again: the bar is reused
            QWidget* guide = window.guideWidget();
            window.showGuideStep(2);
            // Showing a step again reuses the same guide widget instead of building a new one.
            QCOMPARE(window.guideWidget(), guide);
            QVERIFY(guide->isVisible());
            window.showGuideStep(0);
            QVERIFY(!guide->isVisible());
        }
    }

    // SLOT() adds the method-type prefix that the toolkit's string-based connect uses; the bare
    // row checks that initStepBtn also works with a plain signature.
    void stepButtons_data() {
        QTest::addColumn<bool>("toolkitSignature");
        QTest::newRow("SLOT()") << true;
        QTest::newRow("bare signature") << false;
    }
    void stepButtons() {
        QFETCH(bool, toolkitSignature);
        LmBaseWindow window(nullptr, false);
        StepReceiver receiver;
        if (toolkitSignature)
            window.initStepBtn(&receiver, SLOT(nextStepBtnClick(bool)),
                               SLOT(lastStepBtnClick(bool)));
        else
            window.initStepBtn(&receiver, "nextStepBtnClick(bool)", "lastStepBtnClick(bool)");
        window.showGuideStep(1);
        QPushButton* next = window.nextStepButton();
        QCOMPARE(next->parentWidget(), window.contentWidget());
        // Two 145-wide buttons with a 15-pixel gap span 305 pixels; (682 - 305) / 2 = 188, so Next
        // runs 188 to 332 and Back starts at 348.
        QCOMPARE(next->geometry(), QRect(188, 287, 145, 40));
        QCOMPARE(next->text(), QStringLiteral("Next"));
        QCOMPARE(next->styleSheet(), UIUtil_CommButtonStyle(CommBtnTypeGreen));
        QCOMPARE(fontKey(next->font()), fontKey(UIUtil_CommFont(16, QFont::Normal)));
        QPushButton* back = nullptr;
        // Back has no accessor, so it is taken as the content panel's push button other than Next;
        // if there were more such buttons, the last one found would win.
        for (auto* b : window.contentWidget()->findChildren<QPushButton*>())
            if (b != next)
                back = b;
        QVERIFY(back != nullptr);
        QCOMPARE(back->geometry(), QRect(348, 287, 145, 40));
        QCOMPARE(back->text(), QStringLiteral("Back"));
        QCOMPARE(back->styleSheet(), UIUtil_CommButtonStyle(CommBtnTypeWhite));

        // One Next click and two Back clicks must give the counts 1 and 2, showing that each
        // button is connected to its own slot exactly once.
        next->click();
        back->click();
        back->click();
        QCOMPARE(receiver.next, 1);
        QCOMPARE(receiver.back, 2);
    }

    void helpMessage_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        // Rows pair a help type with an error code; 99999 has no catalogue entry, so the box then
        // shows whatever errorMsgByErrorCode returns for it.
        QTest::newRow("request string, 20063") << 4 << 20063;
        QTest::newRow("merchant info, 10007") << 3 << 10007;
        QTest::newRow("export, code without entry") << 5 << 99999;
    }
    void helpMessage() {
        QFETCH(int, type);
        QFETCH(int, code);
        QList<QUrl> opened;
        // Replaces the browser launch with a recorder. The lambda captures `opened` by reference,
        // so the opener is cleared again before `opened` goes out of scope.
        LmHelpMessageBox::setUrlOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        BoxAnswerer boxes;
        LmBaseWindow window(nullptr, false);
        // Fixed position, so the expected box position can be worked out below.
        window.move(200, 150);
        window.showHelpMsg(type, code);
        LmHelpMessageBox::setUrlOpener({});

        QCOMPARE(boxes.boxes().size(), 1);
        const BoxAnswerer::Seen box = boxes.boxes().first();
        QCOMPARE(box.kind, QStringLiteral("LmHelpMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Note"));
        QCOMPARE(box.text, ErrorUtil::errorMsgByErrorCode(code));
        QCOMPARE(box.buttons, QStringList{"View Help"});
        // The box is centred on the window: (690 - 342) / 2 = 174 and (460 - 205) / 2 = 127,
        // giving (374, 277).
        QCOMPARE(box.pos, QPoint(200 + (690 - 342) / 2, 150 + (460 - 205) / 2));
        // The host comes from BuildConfig; the version, language and system parts of the query are
        // fixed and must match exactly.
        const QString expected = QStringLiteral("https://%1/files/cert/help?type=%2&errorcode=%3"
                                                "&version=1.4&lang=en&os=mac")
                                     .arg(QString::fromLatin1(BuildConfig::kServiceHost))
                                     .arg(type)
                                     .arg(code);
        QCOMPARE(box.helpUrl, expected);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl(expected));
    }

    // Four ways of asking the exit question, each answered both ways; only an Ok answer leads to a
    // quit.
    void exitQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quits");
        QTest::newRow("yes") << int(BoxAnswerer::Ok) << "exitProcess" << true;
        QTest::newRow("no") << int(BoxAnswerer::Cancel) << "exitProcess" << false;
        QTest::newRow("box closed") << int(BoxAnswerer::Close) << "exitProcess" << false;
        QTest::newRow("top bar close button, yes") << int(BoxAnswerer::Ok) << "closeButton" << true;
        QTest::newRow("top bar close button, no")
            << int(BoxAnswerer::Cancel) << "closeButton" << false;
        // Alt+F4 or a decorated window's close button: a close event.
        QTest::newRow("window manager close, yes") << int(BoxAnswerer::Ok) << "closeEvent" << true;
        QTest::newRow("window manager close, no")
            << int(BoxAnswerer::Cancel) << "closeEvent" << false;
        QTest::newRow("Escape, yes") << int(BoxAnswerer::Ok) << "escape" << true;
        QTest::newRow("Escape, no") << int(BoxAnswerer::Cancel) << "escape" << false;
    }
    void exitQuestion() {
        QFETCH(int, answer);
        QFETCH(QString, how);
        QFETCH(bool, quits);
        LmBaseWindow window(nullptr, false);
        window.show();
        BoxAnswerer boxes;
        boxes.enqueue(BoxAnswerer::Answer(answer));
        bool quitRequested = false;
        // Ask inside the application's event loop, so that a quit ends it.
        QTimer::singleShot(0, &window, [&] {
            if (how == "closeButton")
                window.closeButton()->click();
            else if (how == "closeEvent")
                QVERIFY(!window.close()); // the close is refused; the question decides
            else if (how == "escape")
                QTest::keyClick(&window, Qt::Key_Escape);
            else
                window.exitProcess(false);
            // After a quit request every event loop returns at once.
            QEventLoop probe;
            // If no quit is pending, this timer ends the probe with 3, so -1 can only come from a
            // pending quit.
            QTimer::singleShot(0, &probe, [&] { probe.exit(3); });
            quitRequested = probe.exec() == -1;
            if (!quitRequested)
                QCoreApplication::exit(9);
        });
        const int rc = QCoreApplication::exec();
        QCOMPARE(quitRequested, quits);
        QCOMPARE(rc, quits ? 0 : 9);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("Exit the program?"));
        QCOMPARE(boxes.boxes().first().buttons, (QStringList{"Yes", "No"}));
        // Even after a quit the window stays shown; only the event loop ended.
        QVERIFY(window.isVisible());
    }

    // Escape does not hide a wizard window: it asks the exit question, and
    // "No" keeps the window.
    void escapeKeepsTheWindow() {
        LmBaseWindow window(nullptr, false);
        window.show();
        // Waits until the window is on screen so that the Escape key reaches a real window.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Here the answer is given to the constructor; it answers the exit question with Cancel,
        // that is "No".
        BoxAnswerer boxes(BoxAnswerer::Cancel);
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("Exit the program?"));
        QVERIFY(window.isVisible());
    }

    // The user closes the loading box while the request is pending: the wait
    // ends at once, and the reply still reaches the screen afterwards.
    void loadingBoxClosedEarly() {
        HeldServer server;
        ProbeWindow window;
        window.show();
        QString url = server.url();
        QByteArray body = "mch_id=12345678";
        // Posted before showLoadingMsg, so the request is already in flight, and held by the
        // server, when the box starts waiting.
        KrNetWorker::instance()->post(url, body, &window);

        BoxAnswerer boxes;
        // The queued answer closes the box the way a user would, without any reply having arrived.
        boxes.enqueue(BoxAnswerer::Close);
        window.showLoadingMsg();
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("Acquiring...Please wait"));
        QVERIFY(boxes.boxes().first().buttons.isEmpty());
        // No reply yet: the wait ended through the close, not through response().
        QVERIFY(window.responses.isEmpty());
        QVERIFY(!window.loadingBox()->isVisible());

        // QTRY_VERIFY keeps events running until the whole request has arrived; answering earlier
        // would give answer() no socket to write to.
        QTRY_VERIFY(server.requestComplete());
        server.answer(R"({"data":{"mch_cert":"x"}})");
        // The reply still reaches the window after its loading box was closed.
        QTRY_COMPARE(window.responses, QStringList{R"({"data":{"mch_cert":"x"}})"});
        QCOMPARE(window.timeouts, 0);
    }

    // Normally the reply handler hides the loading box and ends the wait.
    void loadingBoxHiddenByTheReply() {
        HeldServer server;
        ProbeWindow window;
        window.show();
        QString url = server.url();
        QByteArray body = "mch_id=12345678";
        KrNetWorker::instance()->post(url, body, &window);

        // LeaveOpen keeps the box up, so only the window's own handlers can hide it.
        BoxAnswerer boxes(BoxAnswerer::LeaveOpen);
        QTimer answerLater;
        // Polls every 10 ms during showLoadingMsg's wait and answers only when the request is
        // complete and the box is visible, so the reply cannot arrive before the box is shown.
        connect(&answerLater, &QTimer::timeout, &window, [&] {
            if (server.requestComplete() && window.loadingBox()->isVisible()) {
                answerLater.stop();
                server.answer("{}");
            }
        });
        answerLater.start(10);
        window.showLoadingMsg();
        // By now showLoadingMsg has returned, which needed response() to hide the box.
        QCOMPARE(window.responses, QStringList{"{}"});
        // Zero forced closes: the answerer never had to close the box itself.
        QCOMPARE(boxes.forcedCloses(), 0);

        // the same box again, for a second request
        KrNetWorker::instance()->post(url, body, &window);
        // The poll timer stopped after the first answer, so this request gets no reply and only
        // requestTimeout() can end the wait.
        window.showLoadingMsg(); // nothing answers now: the time-out hides it
        QCOMPARE(window.timeouts, 1);
        // One box record per showLoadingMsg call.
        QCOMPARE(boxes.boxes().size(), 2);
    }
};

QTEST_MAIN(LmBaseWindowTest)
#include "tst_lmbasewindow.moc"
