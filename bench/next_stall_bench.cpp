// The longest stall of the GUI thread while the merchant step's "Next" runs
// against the local certificate service: from the click to the result step
// (key, CSR, signed request, reply, package on disk). A 1 ms timer records
// the largest gap between two turns of the event loop (nested loops of the
// modal boxes count as turns: the window is responsive there).
//
// Needs the local certificate service of the build (scripts/certservice.sh
// starts it; this program does so itself if it is not running). Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   NextStall/key_ready    Next after the key made in the background is ready
//                          (a person takes longer to fill in the step)
//   NextStall/key_pending  Next at once: the key is still being made and is
//                          waited for in the loading box
//   KeyGenOnGuiThread      one RSA-2048 key generation: what Next blocked the
//                          window for when the key was made on the GUI thread

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "flow/SpareKeyPool.h"
#include "flow/net/TlsSetup.h"
#include "tests/support/TestProcess.h"
#include "tests/support_ui/WizardWindows.h"
#include "ui/ProgressManager.h"
#include "ui/screens/LmDialogApplyCertInfo.h"
#include "ui/screens/LmDialogImportCertResult.h"
#include "ui/screens/LmMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Processes events until cond holds or ms pass.
bool waitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The merchant step of a fresh wizard with the merchant filled in, in a
// fresh HOME (so that a new key is needed); null on failure.
LmDialogApplyCertInfo* merchantStep(QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    TestProcess::resetSession();
    auto* main = new LmMainWindow(nullptr);
    main->show();
    QPushButton* request = button(main, QStringLiteral("Request Certificate"));
    if (request == nullptr) {
        return nullptr;
    }
    request->click();
    auto* step = qobject_cast<LmDialogApplyCertInfo*>(ProgressManager::getInstance()->getCurView());
    if (step == nullptr) {
        return nullptr;
    }
    QList<QLineEdit*> edits = step->findChildren<QLineEdit*>();
    std::sort(edits.begin(), edits.end(),
              [](QLineEdit* a, QLineEdit* b) { return a->y() < b->y(); });
    if (edits.size() != 2) {
        return nullptr;
    }
    edits[0]->setText(QStringLiteral("12345678"));
    edits[1]->setText(QStringLiteral("Stall Shop"));
    return step;
}

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The largest gap between two ticks of a 1 ms timer, in milliseconds: on the
// wall clock (what the user sees; on a loaded machine it includes the time
// the thread waits for a CPU), and in CPU time of the GUI thread (the work
// done without returning to the event loop; waits for a child process do
// not count there).
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    double maxGapMs() {
        tick(); // the stretch since the last tick counts too
        return double(m_maxGapNs) / 1e6;
    }
    double maxCpuGapMs() const { return double(m_maxCpuGapNs) / 1e6; }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        m_maxGapNs = std::max(m_maxGapNs, now - m_last);
        m_maxCpuGapNs = std::max(m_maxCpuGapNs, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_maxGapNs = 0;
    qint64 m_maxCpuGapNs = 0;
};

void NextStall(benchmark::State& state) {
    const bool waitForKey = state.range(0) == 0;
    double worst = 0;
    double worstCpu = 0;
    double sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        LmDialogApplyCertInfo* step = merchantStep(home);
        if (step == nullptr) {
            state.SkipWithError("the merchant step did not open");
            break;
        }
        if (waitForKey && !waitFor([] { return SpareKeyPool::instance()->ready(); }, 60000)) {
            state.SkipWithError("no key was made in the background");
            break;
        }
        QPushButton* next = button(step, QStringLiteral("Next"));
        state.ResumeTiming();

        StallMeter meter;
        QTimer::singleShot(0, next, &QPushButton::click);
        const bool done = waitFor(
            [] {
                return qobject_cast<LmDialogImportCertResult*>(
                           ProgressManager::getInstance()->getCurView()) != nullptr;
            },
            20000);
        const double stall = meter.maxGapMs();
        const double cpuStall = meter.maxCpuGapMs();

        state.PauseTiming();
        if (!done) {
            state.SkipWithError("the wizard did not reach the result step");
            break;
        }
        worst = std::max(worst, stall);
        worstCpu = std::max(worstCpu, cpuStall);
        sum += stall;
        WizardWindows::closeAllScreens();
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = worst;
    state.counters["max_stall_cpu_ms"] = worstCpu;
    state.counters["mean_stall_ms"] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
}
BENCHMARK(NextStall)
    ->ArgName("key_pending")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void KeyGenOnGuiThread(benchmark::State& state) {
    for (auto _ : state) {
        EvpPkeyPtr key;
        if (CertManager::makeRsaKey(key) != ErrorCode::Success) {
            state.SkipWithError("key generation failed");
            break;
        }
    }
}
BENCHMARK(KeyGenOnGuiThread)->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir logHome;
    qputenv("HOME", logHome.path().toUtf8());
    Log::getInstance()->init("LmCertUtil.log");
    TlsSetup::installExtraCa();

    // The build's local certificate service (started unless it runs).
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(LMCERT_BENCH_SOURCE_DIR "/scripts/certservice.sh"),
                  {QStringLiteral("start"),
                   QStringLiteral(LMCERT_BENCH_BINARY_DIR "/tools/lmcert-certservice"),
                   QStringLiteral(LMCERT_BENCH_SERVICE_STATE),
                   QString::number(LMCERT_BENCH_SERVICE_PORT)});
    if (!service.waitForFinished(30000) || service.exitCode() != 0) {
        std::fprintf(stderr, "next_stall_bench: the local certificate service did not start\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
