#pragma once
// The small dialog an add of disk files and folders runs under: the add's
// walk runs on a thread of its own while the dialog counts the folders, files
// and bytes added, shows "Please wait" moving, and on Cancel (the button,
// Escape or the close box) asks whether to stop. The dialog ends only after
// the worker has ended; what was added before a stop stays. The same dialog
// runs an add of music files as tracks: then the worker makes the tracks off
// to the side and the window thread takes them in on each tick.

#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/disk_add_run.h"
#include "window/dialogs/app_dialog.h"

class QLabel;
class QTimer;

namespace image {
struct ImageFolder;
}

namespace window::dialogs {

class CAddProgressDlg : public CAppDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 252;
    static constexpr int kCountsText = 1114;
    static constexpr int kBytesText = 1116;
    static constexpr int kWaitText = 1117;
    static constexpr int kTickMs = 100;
    static constexpr int kStartDelayMs = 50;

    // view: refreshes the window's list and status counts while the add runs
    // (may be null); shownRows: the rows the file list holds now.
    CAddProgressDlg(image::ImageFolder* target, std::vector<std::u16string> paths, app::IDiskAddView* view,
                    int64_t shownRows, QWidget* parent = nullptr, app::DiskAddPacing pacing = {});
    // Any other run; collect is called on the window thread on each tick and
    // once after the worker has ended (may be empty).
    CAddProgressDlg(app::IAddRun& run, std::function<void()> collect, QWidget* parent = nullptr);
    ~CAddProgressDlg() override;

    // Starts the worker and runs the dialog until it has ended. 1 when the
    // add ran (finished or stopped), 0 when the worker could not start.
    int exec() override;

    // The add of disk files (only for a dialog made with target and paths).
    const app::DiskAddRun& Run() const { return *diskRun_; }
    bool Cancelled() const { return run_.CancelRequested(); }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void Tick();
    void ShowCounts(const app::DiskAddCounts& counts);
    void Finish();

    std::unique_ptr<app::DiskAddRun> diskRun_;
    app::IAddRun& run_;
    std::function<void()> collect_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    bool asking_ = false;
    int ticks_ = 0;
    int dots_ = 0;
    QLabel* counts_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* wait_ = nullptr;
    QTimer* timer_ = nullptr;
    image::IDiskAddServices* previousServices_ = nullptr;
};

}  // namespace window::dialogs
