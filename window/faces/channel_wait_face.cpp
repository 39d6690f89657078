#include "window/faces/channel_wait_face.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "window/faces/qt_text.h"

namespace window {
namespace {

int g_channelWaitDialogDelayMs = 1000;

}  // namespace

void SetChannelWaitDialogDelayForTests(int milliseconds) { g_channelWaitDialogDelayMs = milliseconds; }

void ChannelWaitFace::RunChannelWait(const std::function<void()>& send) {
    QCoreApplication* application = QCoreApplication::instance();
    // Off the window thread (a worker, the console) there is no loop to keep.
    if (!application || QThread::currentThread() != application->thread()) {
        send();
        return;
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        send();
        done.store(true, std::memory_order_release);
    });
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<QProgressDialog> busy;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done.load(std::memory_order_acquire)) {
            loop.quit();
            return;
        }
        if (!busy && waited.elapsed() >= g_channelWaitDialogDelayMs) {
            busy = std::make_unique<QProgressDialog>(QApplication::activeWindow());
            busy->setObjectName(QStringLiteral("channelWaitDialog"));
            busy->setWindowTitle(QStringLiteral("Quendravine"));
            busy->setLabelText(ToQString(u"Waiting for the virtual drive helper..."));
            busy->setCancelButton(nullptr);
            busy->setRange(0, 0);
            busy->setMinimumDuration(0);
            busy->setWindowModality(Qt::ApplicationModal);
            busy->show();
        }
    });
    look.start();
    // Repaints, timers and the request's own message boxes go on; clicks and
    // keys wait until the request has its answer.
    if (!done.load(std::memory_order_acquire)) loop.exec(QEventLoop::ExcludeUserInputEvents);
    look.stop();
    worker.join();
    busy.reset();
}

}  // namespace window
