#include "programs/LmCertUtil/FirstExpose.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {

// Handles the first expose event of its window itself, then runs the
// waiting functions and goes away.
class ExposeWatch : public QObject {
public:
    explicit ExposeWatch(QWindow* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

    void add(std::function<void()> done) { m_done.push_back(std::move(done)); }
    bool fired() const { return m_fired; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || event->type() != QEvent::Expose || !m_window->isExposed()) {
            return false;
        }
        m_window->removeEventFilter(this);
        m_fired = true;
        // The window paints and flushes its first frame in its own expose
        // handling; the functions run after that.
        static_cast<QObject*>(m_window)->event(event);
        const std::vector<std::function<void()>> done = std::move(m_done);
        deleteLater();
        for (const auto& f : done) {
            f();
        }
        return true;
    }

private:
    QWindow* m_window;
    std::vector<std::function<void()>> m_done;
    bool m_fired = false;
};

} // namespace

void FirstExpose::whenExposed(QWidget* window, std::function<void()> done) {
    QWindow* handle = window->windowHandle();
    if (handle == nullptr || handle->isExposed()) {
        done();
        return;
    }
    // One watch per window: it handles the expose event itself, so a second
    // filter would never see it.
    ExposeWatch* watch = nullptr;
    for (ExposeWatch* w :
         handle->findChildren<ExposeWatch*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->fired()) {
            watch = w;
        }
    }
    if (watch == nullptr) {
        watch = new ExposeWatch(handle);
    }
    watch->add(std::move(done));
}

void FirstExpose::stampIfAsked(QWidget* window) {
    if (qEnvironmentVariableIsEmpty("LMCERT_FIRST_EXPOSE_STAMP")) {
        return;
    }
    whenExposed(window, [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::fprintf(stderr, "first-expose %lld%09ld %lld%09ld\n",
                     static_cast<long long>(now.tv_sec), now.tv_nsec,
                     static_cast<long long>(cpu.tv_sec), cpu.tv_nsec);
        std::fflush(stderr);
    });
}
