/*
 * Runs an add on a worker thread under a modal dialog that polls it on a timer. exec puts the disk
 * run in place as the disk-add services, starts the worker, starts the timer and enters the modal
 * loop. Each Tick reads done_, calls collect and shows the published counts. When done_ is seen,
 * Finish joins the worker, puts the earlier services back, shows the final counts and ends the
 * loop. Cancel goes through reject, which brackets a yes/no question with BeginCancelQuestion and
 * EndCancelQuestion. asking_ holds the ticks back meanwhile, and the destructor joins any worker
 * still running.
 */
#include "foundation/operation_status.h"
#include "window/dialogs/add_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <system_error>
#include <utility>

#include "app/document_lifecycle.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/sizes.h"
#include "image/build/disk_add_services.h"
#include "platform/format.h"
#include "window/dialogs/image_button.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

// "Please wait" moves every fifth tick (half a second).
constexpr int kTicksPerDot = 5;

}  // namespace

// The dialog owns this run and run_ refers to it; diskRun_ is declared before run_, so it already
// exists when run_ is bound.
CAddProgressDlg::CAddProgressDlg(image::ImageFolder* target, std::vector<std::u16string> paths,
                                 app::IDiskAddView* view, int64_t shownRows, QWidget* parent,
                                 app::DiskAddPacing pacing)
    : CAppDialog(kTemplateId, parent),
      diskRun_(std::make_unique<app::DiskAddRun>(target, std::move(paths), view, shownRows, pacing)),
      run_(*diskRun_) {
    Build();
}

// The caller owns this run, and it must outlive the dialog. diskRun_ stays null here, so no
// disk-add services are swapped.
CAddProgressDlg::CAddProgressDlg(app::IAddRun& run, std::function<void()> collect, QWidget* parent)
    : CAppDialog(kTemplateId, parent), run_(run), collect_(std::move(collect)) {
    Build();
}

void CAddProgressDlg::Build() {
    setWindowTitle(QStringLiteral("Adding to the archive ..."));
    setModal(true);
    counts_ = new QLabel;
    SetControlId(counts_, kCountsText);
    bytes_ = new QLabel;
    SetControlId(bytes_, kBytesText);
    wait_ = new QLabel(Lang(580, u"Please wait"));
    SetControlId(wait_, kWaitText);
    for (QLabel* label : {counts_, bytes_, wait_}) label->setMinimumWidth(300);
    // Starts at zero, shown as "0 Folder(s), 0 File(s)" and zero bytes.
    ShowCounts({});

    auto* cancel = new CImageButton(QStringLiteral("Cancel"));
    cancel->SetIconImage(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // Enter does nothing: only a deliberate click or Escape asks to stop.
    cancel->setAutoDefault(false);
    // Turning off both default and autoDefault keeps Enter from reaching Cancel.
    cancel->setDefault(false);
    SetControlId(cancel, 2);
    connect(cancel, &QPushButton::clicked, this, &CAddProgressDlg::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(counts_);
    layout->addWidget(bytes_);
    layout->addWidget(wait_);
    layout->addLayout(buttons);

    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &CAddProgressDlg::Tick);
}

CAddProgressDlg::~CAddProgressDlg() {
    // Never detached: a worker still running is waited for before its run goes.
    if (worker_.joinable()) {
        // Answers any pending question with a stop, so the join below waits on a run that has been
        // told to end.
        run_.EndCancelQuestion(true);
        worker_.join();
        // Only a worker that was never joined gets here, and neither Finish nor the failed start
        // has put the services back in that case.
        if (diskRun_) image::SetDiskAddServices(previousServices_);
    }
}

int CAddProgressDlg::exec() {
    // The services in place are kept so that Finish, the destructor or the failed start can
    // restore them.
    if (diskRun_) previousServices_ = image::SetDiskAddServices(diskRun_.get());
    try {
        worker_ = std::thread(foundation::CarryOperation([this] {
            // The dialog comes up before the first item goes in.
            std::this_thread::sleep_for(std::chrono::milliseconds(kStartDelayMs));
            run_.Run();
            // done_ is set only after Run returns, and Tick reads it atomically on the window
            // thread.
            done_ = true;
        }));
    } catch (const std::system_error&) {
        if (diskRun_) image::SetDiskAddServices(previousServices_);
        return 0;
    }
    // The timer starts before the modal loop so that its ticks run inside it.
    timer_->start();
    CAppDialog::exec();
    // Returns 1 whatever the loop returned, so a finished add and a stopped add look the same
    // here; Cancelled tells them apart.
    return 1;
}

void CAddProgressDlg::ShowCounts(const app::DiskAddCounts& counts) {
    counts_->setText(QString::fromStdU16String(platform::Format(
        foundation::GetLangString(570, u"%d Folder(s), %d File(s)"), int(counts.folders), int(counts.files))));
    // Shows the size in KB or MB, then the exact byte count with thousands separators in brackets.
    bytes_->setText(QString::fromStdU16String(foundation::FormatSizeKbMb(counts.bytes) + u" (" +
                                              foundation::FormatThousands(counts.bytes) + u" " +
                                              foundation::GetLangString(1470, u"bytes") + u")"));
}

void CAddProgressDlg::Tick() {
    // While the cancel question is up, ticks do nothing, so Finish cannot end the dialog under the
    // box; the first tick after the answer catches up.
    if (asking_) return;
    if (done_.load()) {
        Finish();
        return;
    }
    if (collect_) collect_();
    ShowCounts(run_.PublishedCounts());
    // The dots move on every fifth tick. dots_ runs 0, 1, 2, 3 and back to 0, so on tick 20 the
    // text returns to plain "Please wait".
    if (++ticks_ % kTicksPerDot != 0) return;
    dots_ = (dots_ + 1) % 4;
    wait_->setText(Lang(580, u"Please wait") + QString(dots_, QLatin1Char('.')));
}

void CAddProgressDlg::Finish() {
    timer_->stop();
    // done_ is true, so Run has returned and this join ends promptly.
    if (worker_.joinable()) worker_.join();
    if (diskRun_) image::SetDiskAddServices(previousServices_);
    if (collect_) collect_();
    ShowCounts(run_.FinalCounts());
    // done(1) ends the modal loop that exec entered.
    done(1);
}

void CAddProgressDlg::reject() {
    // The add ends the dialog itself; Cancel only asks to stop it.
    if (asking_ || done_.load() || run_.CancelRequested()) return;
    // A program being ended from outside has nobody to ask.
    if (app::ProgramEnding()) {
        run_.EndCancelQuestion(true);
        return;
    }
    asking_ = true;
    // The run is told a question is pending before the box opens, and the answer settles it: Yes
    // asks the run to stop, No lets it go on.
    run_.BeginCancelQuestion();
    const int answer = foundation::AppMessageBox(
        foundation::GetLangString(560, u"Are you sure to cancel?"),
        foundation::kMbYesNo | foundation::kMbIconQuestion | foundation::kMbDefButton2);
    run_.EndCancelQuestion(answer == foundation::kIdYes);
    asking_ = false;
}

void CAddProgressDlg::closeEvent(QCloseEvent* event) {
    // The close is ignored so the window stays open, and it is treated like Cancel.
    event->ignore();
    reject();
}

}  // namespace window::dialogs
