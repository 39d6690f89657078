/*
 * Runs an operation's worker routine on a thread of its own behind an application-modal progress
 * dialog, and mirrors what the worker reports into the dialog's controls. Run shows the dialog,
 * and the first showEvent calls StartWorker. StartWorker fills callbacks_ with lambdas that the
 * worker calls from its thread: they update estimate_ and post each visible change to the window
 * thread as a queued call. ThreadMain posts OnWorkerReturned last. That call either ends the
 * dialog or, when the log has lines, turns Cancel into Close. EndDialog is the single exit; the
 * atomic ended_ guards it, and every worker-side callback checks ended_ first.
 */
#include "window/dialogs/progress_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "window/dialogs/progress_prompts.h"
#include "window/faces/lang_text.h"
#include "foundation/language.h"
#include "foundation/operation_status.h"
#include "foundation/window_faces.h"

namespace window::dialogs {

namespace {

// One-shot switch: StartWorker exchanges it back to false, so only the next start is made to fail.
std::atomic<bool> g_failNextThreadStart{false};

// Copies the strip into an opaque 32-bit image; strip.pixels must hold at least width*height
// entries, read row by row, so pixel (2,1) of a 4-wide strip is entry 6.
QImage StripImage(const window::dialogs::BmpImage& strip) {
    QImage image(strip.width, strip.height, QImage::Format_RGB32);
    for (int y = 0; y < strip.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // The top byte is forced to 0xFF so every pixel is fully opaque whatever the strip holds
        // there; the size_t cast keeps y*width from overflowing int.
        for (int x = 0; x < strip.width; ++x) row[x] = 0xFF000000u | strip.pixels[size_t(y) * strip.width + x];
    }
    return image;
}

QPushButton* MakeButton(const QString& text, int id) {
    auto* button = new QPushButton(text);
    // Enter must never press a button of this dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    CAppDialog::SetControlId(button, id);
    return button;
}

QLabel* MakeLabel(const QString& text, int id) {
    auto* label = new QLabel(text);
    CAppDialog::SetControlId(label, id);
    return label;
}

}  // namespace

// Controls exist from construction, but nothing runs until the first show.
CProgressDlg::CProgressDlg(QWidget* parent) : CAppDialog(kTemplateId, parent), estimate_(window::dialogs::CoarseSteadyMs) {
    BuildControls();
}

CProgressDlg::~CProgressDlg() {
    // A dialog torn down while its worker still runs: the worker is told to
    // stop, every question it waits for is answered with cancel, and it is
    // waited for before the record it uses goes away.
    ended_ = true;
    // Set before the join so a worker blocked on the cancel event wakes up, and StopTakingPrompts
    // releases a worker blocked on a queued question; without both, the join could wait forever.
    callbacks_.cancelEvent.Set();
    detail::StopTakingPrompts(this);
    if (thread_.joinable()) thread_.join();
    detail::UnregisterProgressDialog(this);
    // The priority was lowered only by GoToBackground, so it is restored only while the dialog
    // still sits in the notification area.
    if (inBackground_) RestoreThreadPriority(savedPriority_);
    if (tray_) tray_->hide();
}

void CProgressDlg::FailNextThreadStartForTests() { g_failNextThreadStart = true; }

CProgressDlg* CProgressDlg::Current() { return detail::CurrentProgressDialog(); }

void CProgressDlg::BuildControls() {
    animationLabel_ = new QLabel;
    animationLabel_->setFixedSize(kAnimationFrameSide, kAnimationFrameSide);
    animation_.Load(MakeAnimationStrip());

    auto* group = new QGroupBox;
    SetControlId(group, 1431);
    auto* grid = new QGridLayout(group);
    operationLabel_ = MakeLabel(QString(), 1426);
    operationText_ = MakeLabel(QString(), 1427);
    itemLabel_ = MakeLabel(QString(), 1428);
    itemText_ = MakeLabel(QString(), 1429);
    // Lets the user select the target folder or file name shown in the operation row.
    operationText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    itemText_->setMinimumWidth(260);
    timeLeft_ = MakeLabel(QString(), 1008);
    elapsed_ = MakeLabel(QString(), 1009);
    grid->addWidget(operationLabel_, 0, 0);
    grid->addWidget(operationText_, 0, 1, 1, 3);
    grid->addWidget(itemLabel_, 1, 0);
    grid->addWidget(itemText_, 1, 1, 1, 3);
    grid->addWidget(new QLabel(Lang(1850, u"Time left:")), 2, 0);
    grid->addWidget(timeLeft_, 2, 1);
    grid->addWidget(new QLabel(Plain(u"Time elapsed:")), 2, 2);
    grid->addWidget(elapsed_, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(animationLabel_, 0, Qt::AlignTop);
    top->addWidget(group, 1);

    bar_ = new QProgressBar;
    SetControlId(bar_, 1043);
    bar_->setTextVisible(false);
    // A 0..1 range at 0 shows an empty bar until ApplyView receives a positive maximum;
    // lastBarMaximum_ starts at -1, so that first maximum always sets the range.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    percent_ = MakeLabel(QStringLiteral("0%"), 1423);
    percent_->setMinimumWidth(40);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(bar_, 1);
    barRow->addWidget(percent_);

    background_ = MakeButton(Plain(u"&Background"), 1146);
    pause_ = MakeButton(Lang(1250, u"Pause"), 1421);
    cancel_ = MakeButton(Plain(u"Cancel"), 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(background_);
    buttons->addWidget(pause_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);

    logGroup_ = new QGroupBox(Plain(u"Error Message:"));
    SetControlId(logGroup_, 1441);
    auto* logLayout = new QVBoxLayout(logGroup_);
    log_ = new QListWidget;
    SetControlId(log_, 1458);
    log_->setMinimumHeight(110);
    copy_ = MakeButton(Plain(u"Copy to Clipboard"), 1442);
    logLayout->addWidget(log_);
    logLayout->addWidget(copy_, 0, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(barRow);
    layout->addLayout(buttons);
    layout->addWidget(logGroup_);
    // With a fixed-size constraint, the window grows and shrinks as the log group is shown or
    // hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // logShown_ starts true, so this call really hides the group; ShowLogArea does nothing when
    // the state is unchanged.
    ShowLogArea(false);

    connect(background_, &QPushButton::clicked, this, &CProgressDlg::GoToBackground);
    connect(pause_, &QPushButton::clicked, this, &CProgressDlg::TogglePause);
    // Cancel only signals the worker through reject; the dialog ends when the worker returns.
    connect(cancel_, &QPushButton::clicked, this, &CProgressDlg::reject);
    connect(copy_, &QPushButton::clicked, this, &CProgressDlg::CopyLogToClipboard);

    timer_ = new QTimer(this);
    timer_->setInterval(kAnimationTickMs);
    connect(timer_, &QTimer::timeout, this, &CProgressDlg::TimerTick);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a notification area the window could not come back.
        background_->setEnabled(false);
        background_->setToolTip(Plain(u"The desktop has no notification area."));
    }
}

// Empty for ProgressKind::None, which SetTrayTipForm takes as "no tip".
QString CProgressDlg::KindWord() const {
    switch (kind_) {
    case ProgressKind::Extract: return Lang(1840, u"Extracting archive");
    case ProgressKind::CreateArchive: return Lang(1370, u"Creating archive");
    case ProgressKind::Compress: return Lang(2310, u"Compressing");
    case ProgressKind::Decompress: return Lang(2320, u"Decompressing");
    case ProgressKind::Convert: return Lang(2330, u"Converting");
    case ProgressKind::MakeImage: return Lang(2340, u"Making image");
    case ProgressKind::None: break;
    }
    return {};
}

QString CProgressDlg::FileName() const {
    // lastIndexOf gives -1 when a separator is missing, so the larger index is the last separator
    // of either kind: "a/b\\c.iso" gives 3, and mid(4) is "c.iso"; with no separator, mid(0) is
    // the whole path.
    const int cut = std::max(itemPath_.lastIndexOf(QLatin1Char('/')), itemPath_.lastIndexOf(QLatin1Char('\\')));
    return itemPath_.mid(cut + 1);
}

void CProgressDlg::ApplyOperationTexts() {
    const QString name = FileName();
    // A default title is made only for Extract and CreateArchive, and only when the caller set
    // none; with the default texts, Extract of "/d/x.zip" gives "Extracting x.zip ...".
    if (kind_ == ProgressKind::Extract && title_.isEmpty())
        title_ = QStringLiteral("%1 %2 ...").arg(Lang(1270, u"Extracting"), name);
    if (kind_ == ProgressKind::CreateArchive && title_.isEmpty())
        title_ = QStringLiteral("%1... ").arg(Lang(1370, u"Creating archive"));
    setWindowTitle(title_);
    // With no kind or no item path, the operation row stays blank, even when a target folder was
    // set.
    if (kind_ == ProgressKind::None || itemPath_.isEmpty()) {
        operationLabel_->clear();
        operationText_->clear();
        return;
    }
    if (kind_ == ProgressKind::Extract) {
        operationLabel_->setText(Lang(1020, u"Extracting archive to:"));
        operationText_->setText(targetFolder_);
    } else {
        operationLabel_->setText(KindWord() + QLatin1Char(':'));
        operationText_->setText(name);
    }
}

void CProgressDlg::showEvent(QShowEvent* event) {
    CAppDialog::showEvent(event);
    // show() runs again when the dialog comes back from the notification area, so started_ keeps
    // the worker from starting twice.
    if (!started_) {
        started_ = true;
        StartWorker();
    }
}

int CProgressDlg::Run() {
    setWindowModality(Qt::ApplicationModal);
    // A local loop rather than exec(): hiding the dialog into the notification
    // area must not end it.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    // If the dialog already ended inside show(), finished has already fired, and exec() would
    // never return.
    if (!ended_) loop.exec();
    return result();
}

void CProgressDlg::StartWorker() {
    ApplyOperationTexts();
    estimate_.Start(title_.toStdU16String());

    // The record is reset before the thread exists, so the worker never sees values left from an
    // earlier run.
    callbacks_.paused = 0;
    callbacks_.finished = 0;
    callbacks_.cancelEvent.Reset();
    callbacks_.dialogWindow = this;
    callbacks_.SetTotal = [this](int64_t total) {
        // Every callback below runs on the worker thread and touches the controls only through
        // queued calls; the ended_ checks stop anything being posted once the dialog has ended.
        if (ended_) return;
        // Negative counts are clamped to zero before reaching the unsigned estimate, so
        // SetTotal(-5) records 0.
        estimate_.SetTotal(total < 0 ? 0 : uint64_t(total));
        PostView();
    };
    callbacks_.AddDone = [this](int64_t delta) {
        if (ended_) return;
        if (estimate_.AddDone(delta < 0 ? 0 : uint64_t(delta))) PostView();
    };
    callbacks_.SetDone = [this](int64_t done) {
        if (ended_) return;
        if (estimate_.SetDone(done < 0 ? 0 : uint64_t(done))) PostView();
    };
    // Only sets a flag, so calling it any number of times is harmless.
    callbacks_.Finish = [this] { callbacks_.finished.store(1); };
    callbacks_.SetCurrentItem = [this](std::u16string_view name) {
        if (ended_ || kind_ == ProgressKind::None) return;
        if (name == lastItemName_) return;   // no control touched for the same name
        lastItemName_.assign(name);
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdU16String(lastItemName_)] { ApplyCurrentItem(text); },
            Qt::QueuedConnection);
    };
    // Each call narrows the item label by 20 more pixels below its size hint, and WidenStatus
    // undoes 20 at a time: with a hint of 80, two narrows leave 40, one widen gives 60, and the
    // next lifts the limit.
    callbacks_.NarrowStatus = [this] {
        QMetaObject::invokeMethod(this, [this] {
            statusShift_ += 20;
            itemLabel_->setMaximumWidth(std::max(0, itemLabel_->sizeHint().width() - statusShift_));
        }, Qt::QueuedConnection);
    };
    callbacks_.WidenStatus = [this] {
        QMetaObject::invokeMethod(this, [this] {
            statusShift_ = std::max(0, statusShift_ - 20);
            itemLabel_->setMaximumWidth(statusShift_ == 0 ? QWIDGETSIZE_MAX
                                                          : itemLabel_->sizeHint().width() - statusShift_);
        }, Qt::QueuedConnection);
    };
    callbacks_.ShowOptimizing = [this](std::u16string_view text) {
        if (ended_) return;
        QMetaObject::invokeMethod(
            this, [this, detail = QString::fromStdU16String(std::u16string(text))] { ApplyOptimizing(detail); },
            Qt::QueuedConnection);
    };
    callbacks_.Reset = [this] {
        if (ended_) return;
        // The estimate is told whether a prompt or message box is holding the operation right now.
        estimate_.Reset(Held());
        PostView();
    };

    // Registered before the thread starts, so the worker's first question or log line already
    // finds this dialog.
    detail::RegisterProgressDialog(this);
    timer_->start();

    bool started = !g_failNextThreadStart.exchange(false);
    if (started) {
        try {
            // The worker shares the window's record: Cancel reaches it, and
            // its result is read here once it returns.
            thread_ = std::thread(foundation::CarryOperation([this] { ThreadMain(); }));
        } catch (const std::system_error&) {
            // std::thread reports a thread it cannot create by throwing std::system_error.
            started = false;
        }
    }
    if (!started) {
        // Nothing will ever finish: end at once, as a failed operation.
        foundation::OperationStatus = foundation::kStatusFailed;
        foundation::SetLastErrorText(u"The operation could not be started.");
        // Queued rather than called, because StartWorker runs inside show(); the ending then
        // happens from the event loop, after Run has checked ended_.
        QMetaObject::invokeMethod(this, [this] { EndDialog(QDialog::Rejected); }, Qt::QueuedConnection);
    }
}

void CProgressDlg::ThreadMain() {
    // The kernel thread id of the worker, which GoToBackground needs to lower its priority; it
    // stays 0 until the worker is running.
    workerTid_ = static_cast<int>(syscall(SYS_gettid));
    QMetaObject::invokeMethod(this, [this] { SetTrayTipForm(1); }, Qt::QueuedConnection);
    int32_t result = -1;
    // Without a worker routine, the result stays -1, the "never ran" value.
    if (worker_) result = worker_(&callbacks_);
    // Stored before OnWorkerReturned is posted, so the window thread reads the final value there.
    workerResult_ = result;
    callbacks_.finished.store(1);
    // Queued behind every view, item and log line the worker posted.
    QMetaObject::invokeMethod(this, [this] { OnWorkerReturned(); }, Qt::QueuedConnection);
}

void CProgressDlg::OnWorkerReturned() {
    // A second call does nothing; the join below only waits for ThreadMain to leave after its last
    // post.
    if (workerReturned_) return;
    if (thread_.joinable()) thread_.join();
    workerReturned_ = true;
    // The last counts may have come between two refreshes: the bar ends where
    // the work ended, also after a cancel or a failure.
    ApplyView(estimate_.Settle());
    FlushLog();
    QApplication::beep();
    // Either way, Run returns Accepted after a finished worker; with log lines, the result waits
    // for the user's Close, which reject turns into EndDialog(Accepted).
    if (logLines_ == 0) {
        EndDialog(QDialog::Accepted);
        return;
    }
    // Lines to read: the dialog stays until the user closes it.
    closing_ = true;
    background_->setEnabled(false);
    pause_->setEnabled(false);
    cancel_->setEnabled(true);
    cancel_->setText(Lang(1790, u"Close"));
    // Brings the window back from the notification area so the log can be read.
    if (inBackground_) RestoreFromBackground();
}

void CProgressDlg::EndDialog(int code) {
    // exchange makes EndDialog run at most once, whichever path (worker return, Close, failed
    // start) calls it first.
    if (ended_.exchange(true)) return;
    timer_->stop();
    detail::StopTakingPrompts(this);
    // ended_ is already true here, so RestoreFromBackground shows the main window again but not
    // this dialog.
    if (inBackground_) RestoreFromBackground();
    if (tray_) {
        tray_->hide();
        tray_->deleteLater();
        tray_ = nullptr;
    }
    detail::UnregisterProgressDialog(this);
    // done() emits finished, which quits the local loop in Run.
    done(code);
}

void CProgressDlg::TimerTick() {
    if (closing_ || ended_) return;
    // The animation stops once the worker has returned and its return has been handled.
    if (callbacks_.finished.load() && workerReturned_) return;
    if (animation_.Step(Held())) estimate_.DiscardNextSample();
    const FrameCell cell = AnimationFrameCell(animation_.Frame(), animation_.Strip().width);
    if (animation_.HasStrip() && cell.width > 0) {
        // A function-level static: it is built from the first strip seen and reused by every later
        // tick and dialog.
        static const QImage strip = StripImage(animation_.Strip());
        // Cuts one frame cell, full strip height, out of the strip at the cell's x offset.
        animationLabel_->setPixmap(QPixmap::fromImage(strip.copy(cell.x, 0, cell.width, strip.height())));
    }
}

// True while a queued question is on screen or a message box is open.
bool CProgressDlg::Held() const { return PromptsShowing() > 0 || foundation::MessageBoxOpen.load(); }

void CProgressDlg::PostView() {
    // The view is taken on the calling thread and carried by value, so the window thread applies
    // that snapshot later.
    QMetaObject::invokeMethod(this, [this, view = estimate_.View()] { ApplyView(view); }, Qt::QueuedConnection);
}

void CProgressDlg::ApplyView(const window::dialogs::ProgressView& view) {
    // A zero maximum leaves the bar untouched, and the position is clamped into range: with a
    // maximum of 1000, a position of 1200 shows as 1000.
    if (view.barMaximum > 0 && view.barMaximum != lastBarMaximum_) {
        bar_->setRange(0, view.barMaximum);
        lastBarMaximum_ = view.barMaximum;
    }
    if (view.barMaximum > 0) bar_->setValue(std::clamp(view.barPosition, 0, view.barMaximum));
    const QString left = QString::fromStdU16String(view.timeLeftText);
    const QString percent = QString::fromStdU16String(view.percentText);
    // Worked out before the labels change, and an empty percent never counts; the tray tip is
    // rebuilt only in the background and only when time left or percent really changed.
    const bool changed = left != timeLeft_->text() || (!percent.isEmpty() && percent != percent_->text());
    if (left != timeLeft_->text()) timeLeft_->setText(left);
    const QString elapsed = QString::fromStdU16String(view.elapsedText);
    if (elapsed != elapsed_->text()) elapsed_->setText(elapsed);
    if (!percent.isEmpty() && percent != percent_->text()) percent_->setText(percent);
    const QString caption = QString::fromStdU16String(view.caption);
    if (!caption.isEmpty() && caption != windowTitle()) setWindowTitle(caption);
    if (changed && inBackground_) SetTrayTipForm(2);
}

void CProgressDlg::ApplyCurrentItem(const QString& name) {
    // The label test means the first call sets the label even when the text already matches.
    if (itemText_->text() == name && !itemLabel_->text().isEmpty()) return;
    switch (kind_) {
    case ProgressKind::Extract:
        itemLabel_->setText(Lang(1300, u"Extracting: "));
        itemText_->setText(name);
        break;
    case ProgressKind::CreateArchive:
        itemLabel_->setText(Lang(1310, u"Adding: "));
        itemText_->setText(name);
        break;
    case ProgressKind::None:
        break;
    // For other kinds, only the last path component is shown: "x/y\\z.bin" shows "z.bin".
    default: {
        itemLabel_->setText(Lang(2350, u"Writing") + QLatin1Char(':'));
        const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
        itemText_->setText(name.mid(cut + 1));
        break;
    }
    }
}

void CProgressDlg::ApplyOptimizing(const QString& text) {
    if (itemText_->text() != text) itemText_->setText(text);
    const QString label = Lang(650, u"Optimizing files...");
    if (itemLabel_->text() != label) itemLabel_->setText(label);
    SetTrayTipForm(3, text);
}

void CProgressDlg::QueueLogLine(std::u16string_view text) {
    std::lock_guard<std::mutex> guard(logLock_);
    // The lock covers both the pending list and the posted flag, because any thread may append.
    pendingLog_.push_back(QString::fromStdU16String(std::u16string(text)));
    if (logFlushPosted_) return;   // lines arriving in a burst are shown together
    logFlushPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { FlushLog(); }, Qt::QueuedConnection);
}

void CProgressDlg::FlushLog() {
    std::vector<QString> lines;
    {
        std::lock_guard<std::mutex> guard(logLock_);
        // Taken out under the lock and added to the list outside it; the flag is cleared in the
        // same locked step, so a line that arrives after the swap posts a new flush.
        lines.swap(pendingLog_);
        logFlushPosted_ = false;
    }
    if (lines.empty()) return;
    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    // Painting is paused while the whole batch is added.
    log_->setUpdatesEnabled(false);
    for (const QString& line : lines) log_->addItem(new QListWidgetItem(icon, line));
    log_->setUpdatesEnabled(true);
    logLines_ += static_cast<int>(lines.size());
    ShowLogArea(true);
}

void CProgressDlg::ShowLogArea(bool show) {
    if (show == logShown_) return;
    logShown_ = show;
    logGroup_->setVisible(show);
}

QString CProgressDlg::LogText() const {
    QString text;
    for (int i = 0; i < log_->count(); ++i) text += log_->item(i)->text() + QStringLiteral("\r\n");
    return text;
}

void CProgressDlg::CopyLogToClipboard() { QApplication::clipboard()->setText(LogText()); }

void CProgressDlg::TogglePause() {
    if (closing_ || ended_) return;
    // paused flips between 0 and 1, and the worker reads it from the record; the button then names
    // the next action.
    const bool nowPaused = callbacks_.paused.load() == 0;
    callbacks_.paused.store(nowPaused ? 1 : 0);
    pause_->setText(nowPaused ? Lang(1260, u"Continue") : Lang(1250, u"Pause"));
}

// Left empty so that Enter, or anything else calling accept, never ends the dialog.
void CProgressDlg::accept() {}

void CProgressDlg::reject() {
    if (ended_) return;
    // In Close mode, or before the worker ever started, there is nothing to cancel, so the dialog
    // simply ends as Accepted.
    if (closing_ || !started_) {
        EndDialog(QDialog::Accepted);
        return;
    }
    // Only the worker ends the operation; it sees the event at its next wait.
    callbacks_.cancelEvent.Set();
}

QStringList CProgressDlg::TrayMenuTexts() {
    // Built once; the action order is fixed, and actions[1] below relies on it being the pause
    // toggle.
    if (!trayMenu_) {
        trayMenu_ = new QMenu(this);
        QAction* restore = trayMenu_->addAction(Plain(u"Restore..."), this, &CProgressDlg::RestoreFromBackground);
        trayMenu_->addAction(QString(), this, &CProgressDlg::TogglePause);
        trayMenu_->addAction(Plain(u"Break Operation"), this, &CProgressDlg::reject);
        trayMenu_->setDefaultAction(restore);
        // Refreshed each time the menu opens, so the pause entry names the current action.
        connect(trayMenu_, &QMenu::aboutToShow, this, [this] { TrayMenuTexts(); });
    }
    const QList<QAction*> actions = trayMenu_->actions();
    actions[1]->setText(callbacks_.paused.load() ? Lang(1260, u"Continue") : Plain(u"Pause"));
    QStringList texts;
    for (QAction* action : actions) texts << action->text();
    return texts;
}

void CProgressDlg::GoToBackground() {
    if (inBackground_ || closing_ || ended_) return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!tray_) {
        // Falls back to a standard icon when the window has none.
        tray_ = new QSystemTrayIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveCDIcon) : windowIcon(),
                                    this);
        TrayMenuTexts();
        tray_->setContextMenu(trayMenu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A left click and a right click both open the menu at the cursor.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                TrayMenuTexts();
                trayMenu_->popup(QCursor::pos());
            }
        });
    }
    tray_->setToolTip(QStringLiteral("Quendravine"));
    tray_->show();
    // The worker's previous priority is kept so RestoreFromBackground or the destructor can put it
    // back.
    savedPriority_ = LowerThreadPriority(workerTid_.load());
    inBackground_ = true;
    SetTrayTipForm(2);
    if (mainWindow_) mainWindow_->hide();
    hide();
}

void CProgressDlg::RestoreFromBackground() {
    if (!inBackground_) return;
    if (tray_) tray_->hide();
    RestoreThreadPriority(savedPriority_);
    // Cleared together with inBackground_, so the destructor does not restore the priority a
    // second time.
    savedPriority_ = {};
    inBackground_ = false;
    if (mainWindow_) mainWindow_->showNormal();
    // After the dialog has ended, only the main window comes back.
    if (!ended_) {
        show();
        raise();
        activateWindow();
    }
}

// Form 2 adds the time left and percent as the labels read now, form 3 adds the optimizing detail,
// and any other form gives just the kind and file name.
void CProgressDlg::SetTrayTipForm(int form, const QString& detail) {
    const QString word = KindWord();
    if (word.isEmpty()) return;
    // Names are arguments, never the format: a '%' in a file name stays text.
    QString tip = word + QStringLiteral(" '") + FileName() + QLatin1Char('\'');
    if (form == 2) {
        // With the default texts, compressing "/d/a.iso" with "0:12" left at "40%" gives
        // "Compressing 'a.iso'", then "Time left:  0:12", then "40% done", separated by CR LF.
        tip += QStringLiteral("\r\n") + Lang(1850, u"Time left:") + QStringLiteral("  ") + timeLeft_->text() +
               QStringLiteral("\r\n") + Lang(1860, u"%s done").replace(QStringLiteral("%s"), percent_->text());
    } else if (form == 3) {
        tip += QStringLiteral("\r\n") + Lang(650, u"Optimizing files...") + QLatin1Char(' ') + detail;
    }
    // The tip is passed through TrayTipText and kept in trayTip_ even when no tray icon exists
    // yet, so TrayTip() always returns the latest one.
    trayTip_ = QString::fromStdU16String(foundation::TrayTipText(tip.toStdU16String()));
    if (tray_) tray_->setToolTip(trayTip_);
}

}  // namespace window::dialogs
