// Message boxes, the help box and the toast.

#include "BoxAnswerer.h"
#include "tests/support_ui/PrivateHome.h"
#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/LmToast.h"
#include "ui/UIUtil.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {

// Family, pixel size and weight (style sheets may touch other font fields).
QString fontKey(const QFont& f) {
    // Only family, pixel size and weight enter the key; a font sized in points has pixelSize() -1,
    // so its size would not be told apart.
    return QStringLiteral("%1/%2px/%3").arg(f.family()).arg(f.pixelSize()).arg(f.weight());
}

} // namespace

class LmMessageBoxTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.activate()); }

    void geometry_data() {
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<bool>("twoText");
        QTest::addColumn<QRect>("text");
        QTest::addColumn<QRect>("ok");
        QTest::addColumn<QRect>("cancel");
        // A null QRect marks a button that must not exist; a null and an empty cancel text both
        // give one button.
        QTest::newRow("one button")
            << QString() << false << QRect(20, 69, 284, 55) << QRect(109, 143, 115, 40) << QRect();
        QTest::newRow("empty cancel text") << QString("") << false << QRect(20, 69, 284, 55)
                                           << QRect(109, 143, 115, 40) << QRect();
        // One button is centred: (334 - 115) / 2 = 109. Two buttons with a 15-pixel gap span 245:
        // (334 - 245) / 2 = 44, so cancel is at 44 + 115 + 15 = 174.
        QTest::newRow("two buttons") << QString("No") << false << QRect(20, 69, 284, 55)
                                     << QRect(44, 143, 115, 40) << QRect(174, 143, 115, 40);
        // The two-text constructor gives a shorter text label, 45 high, and no buttons at all.
        QTest::newRow("two-text box")
            << QString() << true << QRect(20, 69, 284, 45) << QRect() << QRect();
    }
    void geometry() {
        QFETCH(QString, cancelText);
        QFETCH(bool, twoText);
        QFETCH(QRect, text);
        QFETCH(QRect, ok);
        QFETCH(QRect, cancel);
        // The box has no parent, so unique_ptr owns it and deletes it at the end of the test.
        std::unique_ptr<LmMessageBox> box(
            twoText ? new LmMessageBox(QString("Note"), QString("Acquiring...Please wait"))
                    : new LmMessageBox("Note", "Exit the program?", "Yes", cancelText));
        QVERIFY(box->parent() == nullptr);
        QCOMPARE(box->size(), QSize(342, 205));
        QCOMPARE(box->minimumSize(), QSize(342, 205));
        QCOMPARE(box->maximumSize(), QSize(342, 205));
        // Masking off the window-type bits leaves only the hints; the equality requires the
        // frameless hint to be the only one.
        QCOMPARE(box->windowFlags() & ~Qt::WindowType_Mask,
                 Qt::WindowFlags(Qt::FramelessWindowHint));
        // The 4-pixel inset: 342 - 8 = 334 and 205 - 8 = 197.
        QCOMPARE(box->mainWidget()->geometry(), QRect(4, 4, 334, 197));

        auto* strip = box->mainWidget()->findChild<QWidget*>("topWidget");
        QVERIFY(strip != nullptr);
        QCOMPARE(strip->geometry(), QRect(0, 0, 334, 50));
        QCOMPARE(strip->styleSheet(), QStringLiteral("#topWidget{background: #f8f8f8;}"));

        QCOMPARE(box->titleLabel()->parentWidget(), strip);
        QCOMPARE(box->titleLabel()->geometry(), QRect(20, 0, 200, 50));
        QCOMPARE(box->titleLabel()->text(), QStringLiteral("Note"));
        QCOMPARE(fontKey(box->titleLabel()->font()), fontKey(UIUtil_CommFont(18, QFont::Normal)));
        QCOMPARE(box->titleLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);

        QCOMPARE(box->closeButton()->parentWidget(), strip);
        // 334 - 15 - 302 = 17 pixels to the right edge, matching the 17-pixel top offset.
        QCOMPARE(box->closeButton()->geometry(), QRect(302, 17, 15, 15));
        QCOMPARE(box->closeButton()->styleSheet(), QStringLiteral("background: transparent"));
        QVERIFY(!box->closeButton()->icon().isNull());

        QCOMPARE(box->textLabel()->parentWidget(), box->mainWidget());
        QCOMPARE(box->textLabel()->geometry(), text);
        QCOMPARE(fontKey(box->textLabel()->font()), fontKey(UIUtil_CommFont(12, QFont::Normal)));
        QCOMPARE(box->textLabel()->alignment(), Qt::AlignCenter);
        QVERIFY(box->textLabel()->wordWrap());

        if (ok.isNull()) {
            QVERIFY(box->okButton() == nullptr);
        } else {
            QCOMPARE(box->okButton()->geometry(), ok);
            QCOMPARE(box->okButton()->text(), QStringLiteral("Yes"));
            QCOMPARE(box->okButton()->styleSheet(), UIUtil_CommButtonStyle(CommBtnTypeGreen));
            QCOMPARE(fontKey(box->okButton()->font()), fontKey(UIUtil_CommFont(18, QFont::Normal)));
        }
        if (cancel.isNull()) {
            QVERIFY(box->cancelButton() == nullptr);
        } else {
            QCOMPARE(box->cancelButton()->geometry(), cancel);
            QCOMPARE(box->cancelButton()->text(), cancelText);
            QCOMPARE(box->cancelButton()->styleSheet(), UIUtil_CommButtonStyle(CommBtnTypeWhite));
        }
    }

    // A long text wraps within the 284-pixel label.
    void longTextWraps() {
        // Sixty repetitions give 300 characters, far more than fit on one 284-pixel line.
        LmMessageBox box("Note", QString("word ").repeated(60), "Yes", QString());
        QLabel* label = box.textLabel();
        QCOMPARE(label->width(), 284);
        // A height for that width greater than one line's height means the text wraps onto more
        // than one line.
        QVERIFY(label->heightForWidth(284) > label->fontMetrics().height());
    }

    void answers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<bool>("expected");
        // Only Ok gives true; Cancel and the close button both give false, with or without a
        // second button.
        QTest::newRow("ok") << int(BoxAnswerer::Ok) << "No" << true;
        QTest::newRow("cancel") << int(BoxAnswerer::Cancel) << "No" << false;
        QTest::newRow("close button") << int(BoxAnswerer::Close) << "No" << false;
        QTest::newRow("ok alone") << int(BoxAnswerer::Ok) << QString() << true;
        QTest::newRow("close, one button") << int(BoxAnswerer::Close) << QString() << false;
    }
    void answers() {
        QFETCH(int, answer);
        QFETCH(QString, cancelText);
        QFETCH(bool, expected);
        BoxAnswerer boxes;
        boxes.enqueue(BoxAnswerer::Answer(answer));
        LmMessageBox box("Note", "Exit the program?", "Yes", cancelText);
        // showInView blocks until the box is answered and returns that answer; the box is hidden
        // afterwards.
        QCOMPARE(box.showInView(nullptr), expected);
        QVERIFY(!box.isVisible());
        QCOMPARE(boxes.boxes().size(), 1);
        const BoxAnswerer::Seen seen = boxes.boxes().first();
        QCOMPARE(seen.kind, QStringLiteral("LmMessageBox"));
        QCOMPARE(seen.title, QStringLiteral("Note"));
        QCOMPARE(seen.text, QStringLiteral("Exit the program?"));
        const QStringList buttons =
            cancelText.isEmpty() ? QStringList{"Yes"} : QStringList{"Yes", cancelText};
        QCOMPARE(seen.buttons, buttons);
    }

    // Enter in a Yes/No box presses the button that changes nothing; in a
    // one-button box it presses that button.
    void enterPressesTheSafeButton_data() {
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Yes/No") << "No" << false;
        QTest::newRow("Yes alone") << QString() << true;
    }
    void enterPressesTheSafeButton() {
        QFETCH(QString, cancelText);
        QFETCH(bool, expected);
        // With LeaveOpen only the simulated key can close the box; zero forced closes shows that
        // the key did it.
        BoxAnswerer boxes(BoxAnswerer::LeaveOpen);
        LmMessageBox box("Note", "Exit the program?", "Yes", cancelText);
        // The 50 ms timer fires inside showInView's wait, while the box is up.
        QTimer::singleShot(50, &box, [&box] {
            // Where the keyboard is: the focused button, else the box.
            QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
            QTest::keyClick(target, Qt::Key_Return);
        });
        // Yes/No gives false, so Return pressed "No"; a box with only Yes gives true.
        QCOMPARE(box.showInView(nullptr), expected);
        QCOMPARE(boxes.forcedCloses(), 0);
    }

    // The answer is reset at every showInView.
    void resultResetPerShow() {
        BoxAnswerer boxes;
        // The two answers are used in order, one per showInView call.
        boxes.enqueue({BoxAnswerer::Ok, BoxAnswerer::Close});
        LmMessageBox box("Note", "Exit the program?", "Yes", "No");
        QVERIFY(box.showInView(nullptr));
        // Returns false after a first Ok, so the earlier answer does not carry over.
        QVERIFY(!box.showInView(nullptr));
        QCOMPARE(boxes.boxes().size(), 2);
    }

    void centredOnThePrimaryScreen() {
        BoxAnswerer boxes;
        LmMessageBox box("Note", "text", "Yes", QString());
        box.showInView(nullptr);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the primary screen's geometry when no view is given.
        const QPoint expected(screen.left() + (screen.width() - 342) / 2,
                              screen.top() + (screen.height() - 205) / 2);
        QCOMPARE(boxes.boxes().first().pos, expected);
        QCOMPARE(box.pos(), expected);
    }

    void centredOnTheView() {
        BoxAnswerer boxes;
        QWidget view;
        view.setGeometry(101, 57, 690, 460);
        LmMessageBox box("Note", "text", "Yes", QString());
        box.showInView(&view);
        // (101 + 174, 57 + 127) = (275, 184), centred on the view.
        QCOMPARE(boxes.boxes().first().pos, QPoint(101 + (690 - 342) / 2, 57 + (460 - 205) / 2));
    }

    void helpBox_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("opened");
        QTest::newRow("view help") << int(BoxAnswerer::Ok) << true << true;
        QTest::newRow("close button") << int(BoxAnswerer::Close) << false << false;
    }
    void helpBox() {
        QFETCH(int, answer);
        QFETCH(bool, expected);
        QFETCH(bool, opened);
        QList<QUrl> urls;
        // The recorder captures `urls` by reference; the opener is cleared before `urls` goes out
        // of scope.
        LmHelpMessageBox::setUrlOpener([&](const QUrl& url) {
            urls << url;
            return true;
        });
        BoxAnswerer boxes;
        boxes.enqueue(BoxAnswerer::Answer(answer));
        const QString page = "https://localhost:8443/files/cert/"
                             "help?type=4&errorcode=20063&version=1.4&lang=en&os=mac";
        LmHelpMessageBox box(page, "Note", "Error", "View Help", QString());
        QCOMPARE(box.showInView(nullptr), expected);
        LmHelpMessageBox::setUrlOpener({});
        QVERIFY(!box.isVisible());
        QCOMPARE(boxes.boxes().first().kind, QStringLiteral("LmHelpMessageBox"));
        QCOMPARE(boxes.boxes().first().helpUrl, page);
        QCOMPARE(boxes.boxes().first().buttons, QStringList{"View Help"});
        if (opened) {
            QCOMPARE(urls.size(), 1);
            QCOMPARE(urls.first(), QUrl(page));
            // The query reaches the opener unchanged through the QUrl conversion.
            QCOMPARE(urls.first().query(),
                     QStringLiteral("type=4&errorcode=20063&version=1.4&lang=en&os=mac"));
        } else {
            QVERIFY(urls.isEmpty());
        }
    }

    // A page the desktop cannot open still closes the box.
    void helpBoxClosesWhenTheBrowserFails() {
        // The opener reports failure; showInView still returns true and the box closes.
        LmHelpMessageBox::setUrlOpener([](const QUrl&) { return false; });
        BoxAnswerer boxes;
        LmHelpMessageBox box("https://localhost/files/cert/help?type=5", "Note", "Error",
                             "View Help", QString());
        QVERIFY(box.showInView(nullptr));
        LmHelpMessageBox::setUrlOpener({});
        QVERIFY(!box.isVisible());
    }

    void toastLayout_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << "Copied";
        QTest::newRow("catalogue") << "Copied successfully";
        QTest::newRow("long") << "Copied successfully, paste it into the merchant platform now";
    }
    void toastLayout() {
        QFETCH(QString, text);
        QWidget parent;
        parent.resize(690, 460);
        // Created with a parent, which owns it and deletes it along with itself.
        LmToast* toast = new LmToast(&parent, text);
        QVERIFY(!toast->isWindow());
        QVERIFY(!toast->dragEnabled());
        const int tw = toast->textLabel()->width();
        QLabel probe;
        probe.setFont(UIUtil_CommFont(18, QFont::Normal));
        probe.setText(text);
        probe.adjustSize();
        // The text label is exactly as wide as a plain label with the same 18-pixel font after
        // adjustSize.
        QCOMPARE(tw, probe.width());
        // With text width tw: width tw + 133 and inset 4 give tw + 125 for the main widget; the
        // text starts at 94 (30 + 50 + 14) and leaves 31 on the right; height 98 - 8 = 90, with
        // the 50-high icon at y 20.
        QCOMPARE(toast->size(), QSize(tw + 133, 98));
        QCOMPARE(toast->mainWidget()->geometry(), QRect(4, 4, tw + 125, 90));
        QCOMPARE(toast->mainWidget()->styleSheet(),
                 QStringLiteral("#mainWidget{background: white; border-radius: 8px;}"));
        QCOMPARE(toast->iconLabel()->geometry(), QRect(30, 20, 50, 50));
        QCOMPARE(toast->textLabel()->geometry(), QRect(94, 20, tw, 50));
        QCOMPARE(toast->textLabel()->alignment(), Qt::AlignCenter);
        QCOMPARE(toast->textLabel()->text(), text);
    }

    void shortToastIsNarrower() {
        QWidget parent;
        LmToast shortToast(&parent, "Copied");
        LmToast longToast(&parent, "Copied successfully to the clipboard");
        // The toast's width grows with its text.
        QVERIFY(shortToast.width() < longToast.width());
    }

    // The toast appears centred on its parent and closes itself after one
    // second; no answer needed.
    void toastClosesItself() {
        QWidget parent;
        parent.setGeometry(50, 50, 690, 460);
        parent.show();
        LmToast toast(&parent, "Copied successfully");
        BoxAnswerer boxes;
        // The answerer leaves the toast open, so it closes through its own one-second timer.
        boxes.setCloseToastsAtOnce(false);
        QElapsedTimer clock;
        clock.start();
        toast.showToast();
        const qint64 elapsed = clock.elapsed();
        // 950 leaves room for timer slack below one second; 3000 catches a toast that never closes
        // by itself.
        QVERIFY2(elapsed >= 950 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(!toast.isVisible());
        QCOMPARE(boxes.toasts().size(), 1);
        QCOMPARE(boxes.toasts().first().text, QStringLiteral("Copied successfully"));
        // As a child widget, the toast's position is relative to its parent, so the parent's (50,
        // 50) does not enter the expected point.
        QCOMPARE(toast.pos(), QPoint((690 - toast.width()) / 2, (460 - toast.height()) / 2));
    }
};

QTEST_MAIN(LmMessageBoxTest)
#include "tst_lmmessagebox.moc"
