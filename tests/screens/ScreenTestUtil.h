#pragma once

// Helpers shared by the wizard screen tests: a private HOME, the session and
// the windows between test functions, finding widgets by what the user sees,
// running the program's main loop around actions that may quit it, and
// running command-line tools as independent oracles.

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "flow/net/TlsSetup.h"
#include "tests/support/TestProcess.h"
#include "tests/support/ToolRun.h"
#include "tests/support_ui/WizardWindows.h"
#include "ui/LmBaseWindow.h"
#include "ui/ProgressManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace ScreenTest {

// Exit code of runMainLoop when the action did not quit the program.
constexpr int kStillRunning = 77;

// Sets a private HOME (before anything reads it), starts the log there and
// trusts the local certificate service.
inline void initProcess(QTemporaryDir& home) {
    QVERIFY(TestProcess::init(home));
}

inline QString logText() {
    QFile f(QString::fromStdString(Log::getInstance()->filePath()));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// A fresh session, as after a restart of the program (HOME is kept).
using TestProcess::resetSession;

// Deletes every wizard window (the view stack is reset by the next main
// screen).
using WizardWindows::closeAllScreens;

inline QWidget* currentView() {
    return ProgressManager::getInstance()->getCurView();
}

template <typename T> T* currentViewAs() {
    return qobject_cast<T*>(currentView());
}

// The button of window with the text shown on it.
inline QPushButton* button(QWidget* window, const QString& text) {
    if (!window) {
        return nullptr;
    }
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// The line edits of window from top to bottom.
inline QList<QLineEdit*> lineEdits(QWidget* window) {
    QList<QLineEdit*> edits = window->findChildren<QLineEdit*>();
    std::sort(edits.begin(), edits.end(), [](QLineEdit* a, QLineEdit* b) {
        return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    return edits;
}

inline void setClipboard(const QString& text) {
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

inline QString clipboard() {
    return QApplication::clipboard()->text(QClipboard::Clipboard);
}

// True when QCoreApplication::quit() has been called in the running main
// loop: a new event loop then returns at once with -1.
inline bool quitRequested() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
    return probe.exec() == -1;
}

// Runs action inside the application's main loop. Returns 0 when the action
// quit the program (QCoreApplication::quit), kStillRunning otherwise. The
// main loop resets the application's quit state when it returns, so later
// modal boxes work again.
inline int runMainLoop(const std::function<void()>& action) {
    QTimer::singleShot(0, qApp, [&action] {
        action();
        if (!quitRequested()) {
            QCoreApplication::exit(kStillRunning);
        }
    });
    return QCoreApplication::exec();
}

// Processes events until cond holds or ms have passed; true if it held.
inline bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

using Run = ToolRun;

// Runs a command-line tool (no shell) and waits for it.
inline Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return ToolRun::run(program, args, input);
}

// Writes an executable shell script.
inline bool writeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
}

// File mode bits (e.g. 0600) of path, or -1.
inline int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

// The usage and error reports received by the service that start with one
// of the given prefixes ("type=", "errorcode=").
inline QStringList reportsOf(const QStringList& all, const QString& prefix) {
    QStringList out;
    for (const QString& r : all) {
        if (r.startsWith(prefix)) {
            out << r;
        }
    }
    return out;
}

inline QString usageReport(int type) {
    return QStringLiteral("type=%1&version=1.4&lang=en&os=mac").arg(type);
}

inline QString errorReport(int code) {
    return QStringLiteral("errorcode=%1&version=1.4&lang=en&os=mac").arg(code);
}

// The desktop's folder opener replaced for the rest of the test process: an
// xdg-open first on PATH that appends each of its arguments to a record, one
// per line.
class RecordingOpener {
public:
    // Writes the opener and puts its directory first on PATH; false (PATH
    // left as it is) when the script cannot be written.
    bool install() {
        if (!writeScript(m_bin.filePath("xdg-open"),
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + recordPath().toUtf8() +
                             "'; done\n")) {
            return false;
        }
        qputenv("PATH", m_bin.path().toUtf8() + ":" + qgetenv("PATH"));
        return true;
    }
    // What the opener was given since the last clear().
    QString recorded() const {
        QFile f(recordPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void clear() { QFile::remove(recordPath()); }

private:
    QString recordPath() const { return m_bin.filePath("opened.txt"); }

    QTemporaryDir m_bin;
};

// Sets PATH for the archiver and the folder opener, returning the old value.
class PathGuard {
public:
    explicit PathGuard(const QByteArray& path) : m_old(qgetenv("PATH")) { qputenv("PATH", path); }
    ~PathGuard() { qputenv("PATH", m_old); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    QByteArray m_old;
};

} // namespace ScreenTest
