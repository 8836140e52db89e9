/*
 * Shows progress steps on stderr: on a terminal a redrawn spinner line driven by a timer,
 * otherwise plain lines, and nothing when quiet.
 */
#include "programs/lmcert/Progress.h"

#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const char kFrames[] = "|/-\\";
constexpr int kFrameMs = 120;

} // namespace

Progress::Progress(bool quiet, QObject* parent)
    : QObject(parent), m_quiet(quiet), m_terminal(::isatty(STDERR_FILENO) == 1) {
    if (!m_quiet && m_terminal) {
        m_timer = new QTimer(this);
        m_timer->setInterval(kFrameMs);
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_frame = (m_frame + 1) % 4;
            draw();
        });
    }
}

Progress::~Progress() {
    finish();
}

void Progress::step(const QString& text) {
    if (m_quiet) {
        return;
    }
    m_text = text;
    if (!m_terminal) {
        std::fprintf(stderr, "lmcert: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    m_frame = 0;
    draw();
    m_timer->start();
}

void Progress::finish() {
    // This guard also keeps finish off the timer when none was created.
    if (m_quiet || !m_terminal || m_text.isEmpty()) {
        return;
    }
    m_timer->stop();
    m_text.clear();
    // Back to the start of the line and clear it.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void Progress::draw() {
    // "\r\033[K" returns to column 0 and erases the line before each redraw.
    std::fprintf(stderr, "\r\033[K%c %s", kFrames[m_frame], m_text.toLocal8Bit().constData());
    std::fflush(stderr);
}
