/*
 * Answers boxes and toasts by watching application-wide Show events and polling from a timer:
 * eventFilter() passes each shown box or toast to record(), which appends a Seen entry plus an
 * Open entry indexing it, and poll() every 20 ms drops Open entries whose widget is gone or hidden
 * and answers the newest. Since the timer fires inside whichever nested event loop runs, the
 * innermost box is clicked first. m_open indexes into m_seen, so clear() empties both together.
 */
#include "BoxAnswerer.h"

#include "ui/LmHelpMessageBox.h"
#include "ui/LmMessageBox.h"
#include "ui/LmToast.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

BoxAnswerer::BoxAnswerer(Answer defaultAnswer, QObject* parent)
    : QObject(parent), m_defaultAnswer(defaultAnswer), m_timer(new QTimer(this)) {
    // Installed on the application, so the show event of every widget passes through eventFilter()
    // whoever owns it.
    QCoreApplication::instance()->installEventFilter(this);
    m_timer->setInterval(20);
    connect(m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    m_timer->start();
}

BoxAnswerer::~BoxAnswerer() {
    // Checked because the answerer may outlive the application object.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

void BoxAnswerer::enqueue(Answer answer) {
    m_queue.enqueue(answer);
}

void BoxAnswerer::enqueue(std::initializer_list<Answer> answers) {
    for (Answer answer : answers)
        m_queue.enqueue(answer);
}

QVector<BoxAnswerer::Seen> BoxAnswerer::boxes() const {
    QVector<Seen> result;
    for (const Seen& s : m_seen)
        if (s.kind != QLatin1String("LmToast"))
            result.append(s);
    return result;
}

QVector<BoxAnswerer::Seen> BoxAnswerer::toasts() const {
    QVector<Seen> result;
    for (const Seen& s : m_seen)
        if (s.kind == QLatin1String("LmToast"))
            result.append(s);
    return result;
}

void BoxAnswerer::clear() {
    m_seen.clear();
    m_open.clear();
    m_queue.clear();
    m_forcedCloses = 0;
}

bool BoxAnswerer::waitForSeen(int count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Processing events in 10 ms slices lets show events and poll() run while the test waits.
    while (m_seen.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return m_seen.size() >= count;
}

bool BoxAnswerer::eventFilter(QObject* watched, QEvent* event) {
    // Other widgets that show are ignored, and the event is never consumed.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        if (qobject_cast<LmMessageBox*>(watched) != nullptr ||
            qobject_cast<LmToast*>(watched) != nullptr)
            record(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, event);
}

void BoxAnswerer::record(QWidget* widget) {
    Seen seen;
    seen.pos = widget->pos();
    if (auto* toast = qobject_cast<LmToast*>(widget)) {
        seen.kind = QStringLiteral("LmToast");
        seen.text = toast->textLabel()->text();
    } else {
        auto* box = qobject_cast<LmMessageBox*>(widget);
        // The dynamic class name, so a help box is recorded as "LmHelpMessageBox".
        seen.kind = QString::fromLatin1(box->metaObject()->className());
        seen.title = box->titleLabel()->text();
        seen.text = box->textLabel()->text();
        if (box->okButton() != nullptr)
            seen.buttons << box->okButton()->text();
        if (box->cancelButton() != nullptr)
            seen.buttons << box->cancelButton()->text();
        if (auto* help = qobject_cast<LmHelpMessageBox*>(box))
            seen.helpUrl = help->helpUrl();
    }
    m_seen.append(seen);
    Open open;
    open.widget = widget;
    open.index = m_seen.size() - 1;
    open.shownFor.start();
    m_open.append(open);
}

void BoxAnswerer::poll() {
    // Forget what has gone away.
    for (int i = m_open.size() - 1; i >= 0; --i) {
        // Walking from the end keeps the remaining indices valid after removeAt().
        Open& open = m_open[i];
        if (open.widget.isNull() || !open.widget->isVisible()) {
            // A box hidden by the program itself also counts as answered; its answer keeps
            // whatever was chosen.
            m_seen[open.index].answered = true;
            m_open.removeAt(i);
        }
    }
    // Answer the innermost (most recently shown) one; the others wait for
    // their nested event loops to be reached again.
    if (m_open.isEmpty())
        return;
    Open& open = m_open.last();
    // answer() returns false for a toast left to close itself and for a LeaveOpen box within its
    // limit; those are retried on the next tick.
    if (answer(open))
        m_open.removeLast();
}

bool BoxAnswerer::answer(Open& open) {
    Seen& seen = m_seen[open.index];
    QWidget* widget = open.widget.data();

    if (auto* toast = qobject_cast<LmToast*>(widget)) {
        if (!m_closeToastsAtOnce)
            return false; // closes by itself; forgotten once hidden
        seen.answer = Close;
        seen.answered = true;
        toast->close();
        return true;
    }

    auto* box = qobject_cast<LmMessageBox*>(widget);
    // The queue is read once per appearance, so a LeaveOpen box polled many times uses one queue
    // entry.
    if (!open.chosen) {
        open.chosen = true;
        seen.answer = m_queue.isEmpty() ? m_defaultAnswer : m_queue.dequeue();
    }
    if (seen.answer == LeaveOpen) {
        // With the 10000 ms default, a box still open at about 10020 ms is closed on that tick.
        if (open.shownFor.elapsed() < m_leaveOpenLimitMs)
            return false;
        qWarning("BoxAnswerer: box \"%s\" left open for %d ms, closing it", qPrintable(seen.text),
                 m_leaveOpenLimitMs);
        ++m_forcedCloses;
        box->closeButton()->click();
        seen.answered = true;
        return true;
    }

    // The close button is the fallback: Close itself, and Ok or Cancel on a box lacking that
    // button, all click it.
    QPushButton* button = box->closeButton();
    if (seen.answer == Ok && box->okButton() != nullptr)
        button = box->okButton();
    else if (seen.answer == Cancel && box->cancelButton() != nullptr)
        button = box->cancelButton();
    seen.answered = true;
    button->click();
    return true;
}
