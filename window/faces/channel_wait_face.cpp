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

void ChannelWaitFace::RunChannelWait(const Send& send) {
    QCoreApplication* application = QCoreApplication::instance();
    std::atomic<bool> abandon{false};
    // Off the window thread (a worker, the console) there is no loop to keep.
    if (!application || QThread::currentThread() != application->thread()) {
        send(abandon);
        return;
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        send(abandon);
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
            busy->setCancelButtonText(ToQString(u"Cancel"));
            busy->setRange(0, 0);
            busy->setMinimumDuration(0);
            busy->setWindowModality(Qt::ApplicationModal);
            // The box closes itself on Cancel; the request ends a moment later.
            busy->setAutoClose(false);
            busy->setAutoReset(false);
            QObject::connect(busy.get(), &QProgressDialog::canceled, &loop, [&] {
                abandon.store(true, std::memory_order_release);
            });
            busy->show();
            // From here the box takes the user's input (Cancel); being modal,
            // it keeps it from the rest of the window.
            loop.quit();
        }
    });
    look.start();
    // Repaints, timers and the request's own message boxes go on; clicks and
    // keys wait until the request has its answer or the box is up.
    if (!done.load(std::memory_order_acquire)) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (busy && !done.load(std::memory_order_acquire) && !abandon.load(std::memory_order_acquire)) loop.exec();
    // The loop also ends when the program is told to end (every loop quits):
    // the request is given up then, or the end would wait for the helper.
    if (!done.load(std::memory_order_acquire)) abandon.store(true, std::memory_order_release);
    look.stop();
    worker.join();
    busy.reset();
}

}  // namespace window
