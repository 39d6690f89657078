// Time from creating the main frame to the end of its first paint, beside a
// minimal Qt main window (a menu bar and a tree view) timed the same way in the
// same run. Offscreen, so no display is needed; the frame is made with its
// menus, bars, panes, status bar and default document, as the program makes
// it (what the frame leaves for after its first paint, such as the automation
// socket, runs after the clock stops, as in the program). Both clocks stop
// when the window's first expose has been painted into its backing store and
// flushed; tearing the windows down is not timed, and Qt's own one-time set-up
// (platform plugin, fonts, style) is paid by a window shown before any clock.

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>

#include <time.h>
#include <unistd.h>

#include "app/document_lifecycle.h"
#include "window/faces/program_application.h"
#include "window/frame/main_frame.h"

namespace {

QApplication& Application() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static window::ProgramApplication* made = new window::ProgramApplication("window_startup_ui_bench");
    (void)made;
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A private config and runtime folder, so the bench never reads the user's.
void PrivateFolders() {
    static const std::string root = [] {
        const std::string made = qvbench::MakeBenchFolder();
        return made.empty() ? std::string("/tmp") : made;
    }();
    setenv("QV_CONFIG_DIR", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
}

// Stops a clock when a window's first paint is over. The window's expose and
// update events are sent on from here (after this filter steps aside), so the
// time read once they return covers every widget painted and the flush.
class FirstPaintClock : public QObject {
public:
    FirstPaintClock() {
        QApplication::instance()->installEventFilter(this);
        cpuStart_ = ThreadCpuSeconds();
        timer_.start();
    }
    ~FirstPaintClock() override { QApplication::instance()->removeEventFilter(this); }

    // The window to watch; call before it is shown.
    void Watch(QWidget* window) { window_ = window; }

    // Runs the loop until the first paint is over; its time in seconds, or
    // negative when the window has not painted within ten seconds.
    double Wait() {
        QTimer wake;   // so the wait below cannot sleep past the limit
        wake.start(50);
        while (!done_ && timer_.elapsed() < 10000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done_ ? seconds_ : -1;
    }
    // The processor time this thread spent until then (less noisy on a busy machine).
    double CpuSeconds() const { return cpuSeconds_; }
    // The time so far: read when the window is built, before it is shown.
    double SecondsSoFar() const { return static_cast<double>(timer_.nsecsElapsed()) / 1e9; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_ || !window_) return false;
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == window_) painted_ = true;
            return false;
        }
        if (forwarding_) return false;
        if (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest) return false;
        if (watched != window_->windowHandle()) return false;
        forwarding_ = true;
        QCoreApplication::sendEvent(watched, event);
        forwarding_ = false;
        if (painted_) {
            seconds_ = static_cast<double>(timer_.nsecsElapsed()) / 1e9;
            cpuSeconds_ = ThreadCpuSeconds() - cpuStart_;
            done_ = true;
        }
        return true;
    }

private:
    QElapsedTimer timer_;
    QWidget* window_ = nullptr;
    bool forwarding_ = false;
    bool painted_ = false;
    bool done_ = false;
    double seconds_ = 0;
    double cpuStart_ = 0;
    double cpuSeconds_ = 0;

    static double ThreadCpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
};

struct FirstPaint {
    double seconds = -1;
    double cpuSeconds = 0;
    double builtSeconds = 0;   // of which the window was being built (the rest shows and paints it)
};

std::unique_ptr<QMainWindow> MakeMinimal(FirstPaintClock& clock, double& builtSeconds) {
    auto window = std::make_unique<QMainWindow>();
    clock.Watch(window.get());
    for (const char* title : {"&File", "&View", "&Action", "&Tools", "&Options", "&Help"})
        window->menuBar()->addMenu(QString::fromLatin1(title))->addAction(QStringLiteral("Item"));
    window->setCentralWidget(new QTreeView);
    window->resize(900, 600);
    builtSeconds = clock.SecondsSoFar();
    window->show();
    return window;
}

// The minimal window from its construction to its first paint.
FirstPaint MinimalFirstPaint() {
    FirstPaintClock clock;
    double built = 0;
    auto window = MakeMinimal(clock, built);
    const double seconds = clock.Wait();
    window.reset();
    QApplication::processEvents();
    return {seconds, clock.CpuSeconds(), built};
}

// The same for the main frame; negative seconds when it could not be made or shown.
FirstPaint FrameFirstPaint() {
    FirstPaintClock clock;
    auto frame = std::make_unique<window::CMainFrame>(0, nullptr);
    clock.Watch(frame.get());
    if (!frame->Create()) return {};
    frame->resize(900, 600);
    const double built = clock.SecondsSoFar();
    frame->show();
    const double seconds = clock.Wait();
    // What the frame leaves for after its first paint runs before it goes.
    QApplication::processEvents();
    app::CloseDocument();
    frame.reset();
    QApplication::processEvents();
    return {seconds, clock.CpuSeconds(), built};
}

// Qt's one-time set-up (fonts, style, platform plugin), paid before any clock.
void WarmUp() {
    static bool done = false;
    if (done) return;
    done = true;
    MinimalFirstPaint();
}

// The two first shown in turn, nine times each, for the table: the median of
// each side, measured under the same load. It runs first, before the frames
// of the benchmarks below have left their state behind.
void BM_FirstShownInterleaved(benchmark::State& state) {
    Application();
    PrivateFolders();
    WarmUp();
    std::vector<double> minimal, frame, minimalCpu, frameCpu, minimalShown, frameShown;
    bool ok = true;
    for (auto _ : state) {
        for (int run = 0; run < 9 && ok; ++run) {
            const FirstPaint bare = MinimalFirstPaint();
            minimal.push_back(bare.seconds);
            minimalCpu.push_back(bare.cpuSeconds);
            minimalShown.push_back(bare.seconds - bare.builtSeconds);
            const FirstPaint ours = FrameFirstPaint();
            ok = ours.seconds >= 0;
            if (!ok) break;
            frame.push_back(ours.seconds);
            frameCpu.push_back(ours.cpuSeconds);
            frameShown.push_back(ours.seconds - ours.builtSeconds);
        }
    }
    if (!ok) state.SkipWithError("the frame could not be made or shown");
    state.counters["frame_s"] = qvbench::Median(frame);
    state.counters["minimal_s"] = qvbench::Median(minimal);
    state.counters["frame_cpu_s"] = qvbench::Median(frameCpu);
    state.counters["minimal_cpu_s"] = qvbench::Median(minimalCpu);
    // Showing and painting alone, the building aside.
    state.counters["frame_show_paint_s"] = qvbench::Median(frameShown);
    state.counters["minimal_show_paint_s"] = qvbench::Median(minimalShown);
    // The first frame of the process, which also fills our own caches.
    state.counters["first_frame_s"] = frame.empty() ? 0 : frame.front();
    qvbench::TableRow("window first shown", qvbench::Median(frame), "minimal Qt window", qvbench::Median(minimal), 1.2);
}
BENCHMARK(BM_FirstShownInterleaved)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MinimalWindowFirstShown(benchmark::State& state) {
    Application();
    WarmUp();
    for (auto _ : state) state.SetIterationTime(MinimalFirstPaint().seconds);
}
BENCHMARK(BM_MinimalWindowFirstShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_MainFrameFirstShown(benchmark::State& state) {
    Application();
    PrivateFolders();
    WarmUp();
    for (auto _ : state) {
        const double seconds = FrameFirstPaint().seconds;
        if (seconds < 0) {
            state.SkipWithError("the frame could not be made or shown");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
// Nine frames, as many as the interleaved pair makes.
BENCHMARK(BM_MainFrameFirstShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);


}  // namespace
