#pragma once

// BoxAnswerer: answers the program's modal boxes in widget tests.
//
// Every message box (LmMessageBox, LmHelpMessageBox, also the loading box)
// and every toast (LmToast) runs a nested event loop (exec()). A test that
// triggers one would block until someone answers it. While a BoxAnswerer is
// alive it watches for these windows being shown, records each appearance
// (kind, title, text, button texts, help address, position) in order, and
// answers it from a queue of answers, falling back to a default answer.
//
//   BoxAnswerer boxes;                       // default answer: Ok
//   boxes.enqueue(BoxAnswerer::Cancel);      // the first box: its cancel button
//   window.showErrorMsg(10007);              // returns once the box is answered
//   QCOMPARE(boxes.seen().size(), 1);
//   QCOMPARE(boxes.seen()[0].text, ...);
//   QCOMPARE(boxes.seen()[0].buttons, QStringList{"Yes"});
//
// Answers (one per message-box appearance, taken from the queue in order,
// the default answer when the queue is empty):
//   Ok        click the OK button (a box without one, the loading box, is
//             closed with its close button instead)
//   Cancel    click the cancel button (a one-button box has none: its close
//             button is clicked, which gives the same "false" answer)
//   Close     click the close button of the top strip
//   LeaveOpen do nothing: the program is expected to hide the box itself (the
//             loading box, hidden by a reply or time-out handler)
//
// Toasts take no answer from the queue: by default they are closed as soon
// as they have been recorded (setCloseToastsAtOnce(false) lets them close by
// themselves after their 1000 ms).
//
// The answerer never lets a test hang: a box left open (LeaveOpen) that is
// still showing after leaveOpenLimitMs() (10 s by default) is closed with its
// close button and counted in forcedCloses(). The answerer polls every 20 ms
// from a timer, so answers happen inside the box's own event loop; nested
// boxes are answered innermost first. Boxes are noticed through their show
// events, so a box that is hidden and shown again (the loading box) counts as
// a new appearance every time.
//
// Test hooks of the program that go with it: LmHelpMessageBox::setUrlOpener()
// captures the help page instead of starting the browser.

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QVector>

class QTimer;
class QWidget;

class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    enum Answer { Ok, Cancel, Close, LeaveOpen };
    Q_ENUM(Answer)

    // One appearance of a box or toast.
    struct Seen {
        QString kind;  // "LmMessageBox", "LmHelpMessageBox" or "LmToast"
        QString title; // empty for a toast
        QString text;
        QStringList buttons; // OK text, then cancel text (where they exist)
        QString helpUrl;     // the page of an LmHelpMessageBox
        QPoint pos;          // top-left corner when shown (screen or parent coordinates)
        Answer answer = LeaveOpen;
        bool answered = false; // the answer has been given (or the box went away)
    };

    explicit BoxAnswerer(Answer defaultAnswer = Ok, QObject* parent = nullptr);
    ~BoxAnswerer() override;

    void enqueue(Answer answer);
    void enqueue(std::initializer_list<Answer> answers);
    void setDefaultAnswer(Answer answer) { m_defaultAnswer = answer; }
    void setCloseToastsAtOnce(bool atOnce) { m_closeToastsAtOnce = atOnce; }
    void setLeaveOpenLimitMs(int ms) { m_leaveOpenLimitMs = ms; }
    int leaveOpenLimitMs() const { return m_leaveOpenLimitMs; }

    // Every appearance so far, in order.
    const QVector<Seen>& seen() const { return m_seen; }
    // Only the message boxes (help boxes included), in order.
    QVector<Seen> boxes() const;
    // Only the toasts, in order.
    QVector<Seen> toasts() const;
    // Answers still queued.
    int pendingAnswers() const { return m_queue.size(); }
    // Boxes closed because they stayed open too long.
    int forcedCloses() const { return m_forcedCloses; }
    void clear();

    // Processes events until count appearances have been recorded, or
    // timeoutMs has passed; true if they were.
    bool waitForSeen(int count, int timeoutMs = 5000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void poll();

private:
    struct Open {
        QPointer<QWidget> widget;
        int index = -1; // into m_seen
        bool chosen = false;
        QElapsedTimer shownFor;
    };

    void record(QWidget* widget);
    bool answer(Open& open);

    Answer m_defaultAnswer;
    bool m_closeToastsAtOnce = true;
    int m_leaveOpenLimitMs = 10000;
    int m_forcedCloses = 0;
    QQueue<Answer> m_queue;
    QVector<Seen> m_seen;
    QVector<Open> m_open; // shown and not yet answered or hidden, oldest first
    QTimer* m_timer = nullptr;
};
