#include "window/dialogs/burn_dialog.h"

#include "foundation/operation_status.h"
#include "window/faces/drop_guard.h"
#include "window/faces/file_dialog_start.h"
#include "window/models/command_ids.h"
#include "window/models/progress_estimate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/open_document.h"
#include "app/part_choosers.h"
#include "app/save_engine.h"
#include "foundation/drive_device_services.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/settings.h"
#include "foundation/sizes.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/cdtext.h"
#include "image/sheets/track_list.h"
#include "optical/burn/burn_engine.h"
#include "optical/burn/burn_failure_log.h"
#include "optical/burn/burn_log.h"
#include "optical/drive/disc_append.h"
#include "optical/drive/disc_queries.h"
#include "optical/drive/sector_read_state.h"
#include "optical/scsi/scsi_command.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "image/document/item_tree.h"
#include "image/iso/volume_texts.h"
#include "window/dialogs/burn_action_dialog.h"
#include "window/dialogs/burn_event_list.h"
#include "window/dialogs/burn_views.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/pane_host.h"
#include "window/panes/pane_layout.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

constexpr uint32_t kVerifyByDefault = 0x40000;   // a "Status" flag
// What the fill bars measure against: 75 minutes of CD frames, a 4.7 GB DVD.
constexpr int64_t kAudioCdFrames = 75 * 60 * 75;
constexpr int64_t kDataDiscMegabytes = 4700;
constexpr std::u16string_view kNoWriterText =
    u"No CD, DVD or BD writer was found, so Burn and Erase are disabled. A writer this user may open is needed "
    u"(its device, such as /dev/sr0, usually belongs to the \"cdrom\" group).";

// A document the window made that has no image file yet, or a disc in a
// writer that files were added to: built when Burn is pressed.
bool IsProject(const image::ImageContext* doc) {
    if (optical::AppendsSessionToDisc(doc)) return true;
    if (!doc || !doc->imagePath.empty() || doc->discSource) return false;
    if (doc->formatCode == image::format_code::kAudioCd) return true;
    return doc->formatCode == image::format_code::kIso && doc->rootFolder != nullptr;
}

}  // namespace

// The engine's calls come on the burn thread; each is posted to the dialog.
class CBurnDlg::JobFace final : public optical::IBurnJobFace {
public:
    explicit JobFace(CBurnDlg* dialog) : dialog_(dialog) {}
    void BurnCompleted() override {
        QMetaObject::invokeMethod(
            dialog_, [d = dialog_] { d->progress_->setValue(100); }, Qt::QueuedConnection);
    }
    void EraseFinished(bool ok) override {
        QMetaObject::invokeMethod(
            dialog_,
            [d = dialog_, ok] {
                // A failed erase stops the timed bar where it stood: a full
                // bar would tell of an erase that did not happen.
                d->eraseTimer_->stop();
                if (!ok) return;
                d->eraseFinished_ = true;
                d->progress_->setValue(100);
            },
            Qt::QueuedConnection);
    }
    void StartEraseProgress(uint32_t seconds) override {
        QMetaObject::invokeMethod(
            dialog_, [d = dialog_, seconds] { d->StartEraseProgress(seconds); }, Qt::QueuedConnection);
    }

private:
    CBurnDlg* dialog_;
};

CBurnDlg::CBurnDlg(const std::u16string& presetPath, QWidget* parent)
    : CBurnDlg(kImageTemplate, presetPath, nullptr, parent) {}

CBurnDlg::CBurnDlg(int templateId, window::FramePanes* panes, QWidget* parent)
    : CBurnDlg(templateId == kAudioTemplate ? kAudioTemplate : kDataTemplate, std::u16string(), panes, parent) {}

CBurnDlg::CBurnDlg(int templateId, const std::u16string& presetPath, window::FramePanes* panes, QWidget* parent)
    : CAppDialog(templateId, parent), face_(std::make_unique<JobFace>(this)), panes_(panes) {
    const bool project = templateId != kImageTemplate;
    setWindowTitle(templateId == kAudioTemplate  ? QStringLiteral("Burn Audio CD")
                   : templateId == kDataTemplate ? QStringLiteral("Burn Data Disc -- CD, DVD, BD")
                                                 : QStringLiteral("Burn Disc Image File"));
    setMinimumSize(450, project ? 564 : 400);
    if (project) resize(640, 620);   // room for the project's panes at once

    // A project has no image path to show or browse for; the controls stay
    // (hidden) so the source checks read the same way for every dialog.
    path_ = new QLineEdit(this);
    SetControlId(path_, 1019);
    path_->setReadOnly(true);
    browse_ = new QPushButton(QStringLiteral("..."), this);
    browse_->setFixedWidth(36);
    SetControlId(browse_, 1001);
    connect(browse_, &QPushButton::clicked, this, &CBurnDlg::Browse);
    drive_ = new QComboBox;
    SetControlId(drive_, 1173);
    noWriter_ = new QLabel(QString::fromStdU16String(std::u16string(kNoWriterText)));
    noWriter_->setWordWrap(true);
    noWriter_->hide();
    SetControlId(noWriter_, 1180);
    speed_ = new QComboBox;
    SetControlId(speed_, 1174);
    verify_ = new QCheckBox(QStringLiteral("Verify written data"));
    SetControlId(verify_, 1256);
    eject_ = new QCheckBox(QStringLiteral("Eject disc after burning"));
    SetControlId(eject_, 1150);
    // Off, the disc is left open: a later burn appends a session to it.
    finalize_ = new QCheckBox(QStringLiteral("Finalize Disc"));
    finalize_->setChecked(true);
    SetControlId(finalize_, 1182);
    events_ = new CBurnEventList;
    eraseTimer_ = new QTimer(this);
    eraseTimer_->setInterval(100);
    connect(eraseTimer_, &QTimer::timeout, this, &CBurnDlg::EraseProgressStep);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    SetControlId(progress_, 1178);
    events_->SetProgressBar(progress_);
    times_ = new QLabel;
    SetControlId(times_, 1181);
    timesTimer_ = new QTimer(this);
    timesTimer_->setInterval(500);
    connect(timesTimer_, &QTimer::timeout, this, &CBurnDlg::ShowTimes);
    burn_ = new QPushButton(QStringLiteral("Burn"));
    SetControlId(burn_, 1179);
    erase_ = new QPushButton(QStringLiteral("Erase"));
    SetControlId(erase_, 1147);
    close_ = new QPushButton(QStringLiteral("Close"));
    SetControlId(close_, 2);
    connect(burn_, &QPushButton::clicked, this, &CBurnDlg::OnBurn);
    connect(erase_, &QPushButton::clicked, this, &CBurnDlg::OnErase);
    connect(close_, &QPushButton::clicked, this, &CBurnDlg::reject);

    auto* grid = new QGridLayout;
    if (!project) {
        grid->addWidget(new QLabel(QStringLiteral("Source disc image file:")), 0, 0, 1, 3);
        grid->addWidget(path_, 1, 0, 1, 2);
        grid->addWidget(browse_, 1, 2);
    } else {
        path_->hide();
        browse_->hide();
    }
    grid->addWidget(new QLabel(project ? QStringLiteral("Drive:") : QStringLiteral("Destination writer:")), 2, 0, 1, 3);
    grid->addWidget(drive_, 3, 0, 1, 3);
    grid->addWidget(noWriter_, 4, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Writing speed:")), 5, 0);
    grid->addWidget(speed_, 5, 1, 1, 2);
    grid->addWidget(verify_, 6, 0, 1, 3);
    grid->addWidget(eject_, 7, 0, 1, 3);
    grid->addWidget(finalize_, 8, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(burn_);
    buttons->addWidget(erase_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    if (project) {
        layout->addWidget(BuildProjectArea(), 3);
        if (templateId == kDataTemplate) {
            label_ = new QLineEdit;
            SetControlId(label_, 1153);
            HoldsNoPath(label_);
            grid->addWidget(new QLabel(QStringLiteral("Label:")), 9, 0);
            grid->addWidget(label_, 9, 1, 1, 2);
            projectEdits_.push_back(label_);
        }
    }
    layout->addLayout(grid);
    layout->addWidget(events_, 1);
    layout->addWidget(progress_);
    layout->addWidget(times_);
    layout->addLayout(buttons);

    previousLog_ = optical::SetBurnLogServices(events_);
    if (foundation::GetStatusFlags() & kVerifyByDefault) verify_->setChecked(true);
    FillDriveCombo();
    connect(drive_, &QComboBox::currentIndexChanged, this, [this] {
        // The same drive again keeps the speeds the user sees.
        if (SelectedDriveLetter() != lastLetter_) FillSpeedCombo();
    });
    FillSpeedCombo();
    SetSourceImage(presetPath);
    if (project) {
        if (label_ && source_) label_->setText(QString::fromStdU16String(image::GetVolumeField(*source_, image::kVolumeLabel)));
        if (treeView_) treeView_->ShowRoot();
        // Edits come through the main window's commands, whatever path they
        // take: the fill is read again now and then rather than per edit.
        auto* refill = new QTimer(this);
        connect(refill, &QTimer::timeout, this, &CBurnDlg::UpdateFill);
        refill->start(1000);
        UpdateFill();
    }
}

QWidget* CBurnDlg::BuildProjectArea() {
    const bool audio = TemplateId() == kAudioTemplate;
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(audio ? QStringLiteral("Source music files(FLAC, APE, MP3, WMA, WAV):")
                                     : QStringLiteral("Source files:")),
                    0, 0, 1, 2);
    viewArea_ = new QSplitter(Qt::Horizontal);
    SetControlId(viewArea_, 1541);
    treeView_ = new CBurnTreeView(panes_, viewArea_);
    fileView_ = new CBurnFileView(panes_, audio, viewArea_);
    viewArea_->addWidget(treeView_);
    viewArea_->addWidget(fileView_);
    viewArea_->setChildrenCollapsible(true);
    // An audio CD has no folders: the tree keeps no width at all.
    if (audio) treeView_->hide();
    viewArea_->setStretchFactor(0, 3);
    viewArea_->setStretchFactor(1, 7);
    grid->addWidget(viewArea_, 1, 0);

    auto* column = new QVBoxLayout;
    const auto button = [&](int id, const QString& text, uint32_t command) {
        auto* b = new QPushButton(text);
        SetControlId(b, id);
        connect(b, &QPushButton::clicked, this, [this, command] { RunMainCommand(command); });
        column->addWidget(b);
        projectEdits_.push_back(b);
    };
    button(1538, QStringLiteral("Add..."), audio ? kCmdAddMusicFiles : kCmdAddFiles);
    button(1149, QStringLiteral("Remove..."), audio ? kCmdDeleteTracks : kCmdDeleteItems);
    if (audio) {
        button(1539, QStringLiteral("Up"), kCmdTrackUp);
        button(1540, QStringLiteral("Down"), kCmdTrackDown);
    }
    column->addStretch(1);
    grid->addLayout(column, 1, 1);
    projectEdits_.push_back(treeView_);
    projectEdits_.push_back(fileView_);

    auto* fillRow = new QHBoxLayout;
    fill_ = new QProgressBar;
    fill_->setRange(0, 1000);
    fill_->setTextVisible(!audio);
    SetControlId(fill_, audio ? 1552 : 1535);
    if (audio) {
        fillText_ = new QLabel(QStringLiteral("00:00  / 75:00"));
        SetControlId(fillText_, 1551);
        fillRow->addWidget(fillText_);
    }
    fillRow->addWidget(fill_, 1);
    grid->addLayout(fillRow, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    return area;
}

void CBurnDlg::RunMainCommand(uint32_t id) {
    if (busy_) return;
    if (window::IPaneHost* host = window::PaneHost()) host->ExecuteCommand(id);
    UpdateFill();
}

void CBurnDlg::UpdateFill() {
    if (!fill_ || busy_) return;
    image::ImageContext* doc = source_;
    if (TemplateId() == kAudioTemplate) {
        const int64_t frames = doc && doc->trackList ? std::max<int64_t>(0, image::GetTrackListEndSector(doc->trackList)) : 0;
        const int64_t seconds = frames / 75;
        fillText_->setText(QString::asprintf("%02lld:%02lld  / 75:00", static_cast<long long>(seconds / 60),
                                             static_cast<long long>(seconds % 60)));
        fill_->setValue(static_cast<int>(std::min<int64_t>(1000, frames * 1000 / kAudioCdFrames)));
        return;
    }
    image::TreeStatistics stats;
    if (doc && doc->rootFolder) image::GetTreeStatistics(doc, doc->rootFolder, &stats, true);
    const int64_t megabytes = stats.fileBytes / (1024 * 1024);
    fill_->setFormat(QString::asprintf("%04lld MB  / 4700MB", static_cast<long long>(megabytes)));
    fill_->setValue(static_cast<int>(std::min<int64_t>(1000, megabytes * 1000 / kDataDiscMegabytes)));
}

CBurnDlg::~CBurnDlg() {
    if (job_) job_->cancel = true;
    if (thread_.joinable()) thread_.join();
    optical::SetBurnLogServices(previousLog_);
    source_ = nullptr;
}

void CBurnDlg::FillDriveCombo() {
    const char16_t chosen = SelectedDriveLetter();
    optical::RebuildOpticalDriveList(drives_, false);
    QSignalBlocker block(drive_);
    drive_->clear();
    for (const optical::OpticalDriveInfo& d : drives_.drives) {
        drive_->addItem(QString::fromStdU16String(d.text), QVariant(int(d.letter)));
        if (d.letter == chosen) drive_->setCurrentIndex(drive_->count() - 1);
    }
    const bool any = drive_->count() > 0;
    burn_->setEnabled(any);
    erase_->setEnabled(any);
    // A disabled Burn says nothing by itself: the reason stands under the
    // empty drive box and on the buttons.
    noWriter_->setVisible(!any);
    const QString why = any ? QString() : noWriter_->text();
    burn_->setToolTip(why);
    erase_->setToolTip(why);
}

void CBurnDlg::FillSpeedCombo() {
    lastLetter_ = SelectedDriveLetter();
    const int chosen = speed_->currentIndex() >= 0 ? speed_->currentData().toInt() : -1;
    speed_->clear();
    const std::vector<optical::SpeedEntry> speeds =
        lastLetter_ ? optical::ListWriteSpeeds(lastLetter_) : std::vector<optical::SpeedEntry>{};
    if (speeds.empty()) speed_->addItem(Lang(optical::kStringMaximumSpeed, u"Maximum"), QVariant(-1));
    for (const optical::SpeedEntry& s : speeds) speed_->addItem(QString::fromStdU16String(s.text), QVariant(s.speed));
    const int at = speed_->findData(QVariant(chosen));
    speed_->setCurrentIndex(at >= 0 ? at : 0);
}

char16_t CBurnDlg::SelectedDriveLetter() const {
    return drive_->currentIndex() >= 0 ? char16_t(drive_->currentData().toInt()) : char16_t(0);
}

void CBurnDlg::SetSourceImage(const std::u16string& path) {
    ownedSource_.reset();
    source_ = nullptr;
    path_->clear();
    if (!path.empty()) {
        // Only a regular file is opened: a folder or a pipe would stall or
        // mislead the image readers.
        struct stat st {};
        const std::string host = platform::Utf16ToUtf8(path);
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            const uint32_t code = ::stat(host.c_str(), &st) != 0 ? platform::kErrorFileNotFound
                                                                  : platform::kErrorAccessDenied;
            foundation::AppMessageBox(path + u"\r\n" + platform::ErrorText(code),
                                      foundation::kMbOk | foundation::kMbIconStop);
            return;
        }
        ownedSource_.reset(app::OpenImageByPath(path, false, true, false));
        if (!ownedSource_) return;
        source_ = ownedSource_.get();
        path_->setText(QString::fromStdU16String(path));
    } else {
        image::ImageContext* doc = image::g_CurrentDocument;
        if (doc && !doc->imagePath.empty() && doc->endSector > 0 && !doc->discSource) {
            source_ = doc;
            path_->setText(QString::fromStdU16String(doc->imagePath));
        } else if (IsProject(doc)) {
            // An audio CD or a new data project of the window: burnt from
            // its tracks or its file tree, built when Burn is pressed.
            source_ = doc;
            path_->setText(doc->formatCode == image::format_code::kAudioCd ? QStringLiteral("Audio CD")
                                                                            : QStringLiteral("Data disc"));
            // The new session goes onto the disc its files came from.
            if (optical::AppendsSessionToDisc(doc)) {
                const int at = drive_->findData(QVariant(int(doc->sourceDriveLetter)));
                if (at >= 0) drive_->setCurrentIndex(at);
            }
            return;
        }
    }
    if (source_ && source_->endSector > 0) {
        const uint64_t sectors = uint64_t(source_->endSector);
        const uint64_t bytes = sectors * 2048;
        optical::BurnLogString(
            false, platform::Format(u"%s %s %s, %s (%s %s)  ", foundation::GetLangString(32101, u"Image file size:"),
                                    foundation::FormatThousands(sectors), foundation::GetLangString(32780, u"sectors"),
                                    foundation::FormatSizeKbMb(bytes), foundation::FormatThousands(bytes),
                                    foundation::GetLangString(1470, u"bytes")));
    }
}

void CBurnDlg::Browse() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), window::FileDialogStart(path_->text()),
        QString::fromStdU16String(foundation::ToQtFilterString(foundation::BuildImageFileFilter())));
    window::NoteFileDialogChoice(chosen);
    if (!chosen.isEmpty()) SetSourceImage(chosen.toStdU16String());
}

void CBurnDlg::OnBurn() {
    if (busy_) return;
    if (!source_ || path_->text().isEmpty()) {
        foundation::AppMessageBox(foundation::GetLangString(32030, u"Please select the file to be burned."),
                                  foundation::kMbOk | foundation::kMbIconStop);
        browse_->setFocus();
        return;
    }
    if (!SelectedDriveLetter()) {
        foundation::AppMessageBox(foundation::GetLangString(32760, u"Please select the burning drive."),
                                  foundation::kMbOk | foundation::kMbIconStop);
        return;
    }
    if (optical::AppendsSessionToDisc(source_) && SelectedDriveLetter() != source_->sourceDriveLetter) {
        // The new session refers to files of the disc it is added to.
        foundation::AppMessageBox(
            platform::Format(u"%s (%C:)", foundation::GetLangString(32760, u"Please select the burning drive."),
                             source_->sourceDriveLetter),
            foundation::kMbOk | foundation::kMbIconStop);
        return;
    }
    if (IsProject(source_) && !PrepareProject()) return;
    StartBurnThread(false);
}

bool CBurnDlg::PrepareProject() {
    image::ImageContext& doc = *source_;
    if (doc.formatCode == image::format_code::kAudioCd) {
        // An audio project without tracks has nothing to burn.
        if (!doc.trackList || doc.trackList->trackCount <= 0) {
            foundation::AppMessageBox(foundation::GetLangString(32030, u"Please select the file to be burned."),
                                      foundation::kMbOk | foundation::kMbIconStop);
            return false;
        }
        doc.endSector = image::GetTrackListEndSector(doc.trackList);
        return true;
    }
    if (!doc.rootFolder || (!doc.rootFolder->firstItem && !doc.rootFolder->firstSubfolder)) {
        // An empty data project is never built into an empty disc.
        foundation::AppMessageBox(foundation::GetLangString(32030, u"Please select the file to be burned."),
                                  foundation::kMbOk | foundation::kMbIconStop);
        return false;
    }
    if (label_) {
        const std::u16string label = label_->text().toStdU16String();
        if (label != image::GetVolumeField(doc, image::kVolumeLabel)) {
            image::SetVolumeField(doc, image::kVolumeLabel, label);
            doc.modified = 1;
            if (panes_) panes_->TreeModel()->RenameNode(doc.rootFolder, label_->text());
        }
    }
    if (app::PrepareDocumentForBurn(doc) == -1) {
        foundation::AppMessageBox(foundation::GetLangString(32770, u"Preparing data failed."),
                                  foundation::kMbOk | foundation::kMbIconStop);
        return false;
    }
    // From now on the project is read through the image just built.
    doc.endSector = int32_t(doc.sectorCount);
    doc.composedImageMode = 1;
    return true;
}

void CBurnDlg::OnErase() {
    if (busy_) return;
    StartBurnThread(true);
}

void CBurnDlg::StartBurnThread(bool eraseOnly) {
    // With no drive at all the job still names a letter, and fails on it.
    const char16_t letter = SelectedDriveLetter() ? SelectedDriveLetter() : u'A';
    if (drive_->currentIndex() >= 0) optical::BurnLogString(false, drive_->currentText().toStdU16String());
    // The medium's type is read here; the engine opens and holds the drive itself.
    platform::FileHandle h = optical::OpenOpticalDevice(letter);
    if (!h) {
        optical::BurnLog(true, foundation::GetLangString(32040, u"Error opening device[%C:]."), letter);
        return;
    }
    const uint8_t type = optical::GetDiscMediaType(h);
    optical::CloseOpticalDevice(h);

    job_ = std::make_unique<optical::BurnJob>();
    optical::BurnJob& job = *job_;
    job.driveLetter = letter;
    job.eraseOnly = eraseOnly;
    job.mediaType = type;
    job.overwritableMedia = optical::IsOverwritableMedia(type);
    job.source = eraseOnly ? nullptr : source_;
    job.kind = IsProject(source_)                 ? optical::BurnJobKind::DataDisc
               : source_ && source_->discSource ? optical::BurnJobKind::DiscCopy
                                                : optical::BurnJobKind::ImageFile;
    job.appendSession = !eraseOnly && optical::AppendsSessionToDisc(source_);
    job.verify = verify_->isChecked();
    job.eject = eject_->isChecked();
    job.finalize = finalize_->isChecked();
    job.writeSpeed = speed_->currentIndex() > 0 ? speed_->currentData().toInt() : -1;
    if (!eraseOnly && source_ && source_->trackList && image::HasCdText(source_->trackList) == 1 &&
        foundation::ReadSettingDwordInRange(u"WriteCDText", 1, 0, 1) == 1) {
        // The disc carries the Latin-1 copies of the texts the user typed.
        image::UpdateTrackListCdTextAnsi(source_->trackList);
        image::BuildCdTextSubchannel(source_->trackList);
        job.writeCdText = !source_->trackList->rwSubchannel.empty();
    }
    job.face = face_.get();
    progress_->setValue(0);
    SetBusy(true);
    try {
        thread_ = std::jthread(foundation::CarryOperation([this, &job] {
            optical::ResetBurnLogForJob();
            optical::g_IgnoreAllReadErrors = false;
            optical::BurnSetProgress(0, 100);
            const int ok = optical::BurnMain(job);
            // The writers log their own failure; a bare failure gets one line.
            if (!ok && !job.eraseOnly && !optical::BurnLastLineWarning()) optical::LogBareBurnFailure();
            QMetaObject::invokeMethod(this, [this] { JobEnded(); }, Qt::QueuedConnection);
        }));
    } catch (const std::system_error&) {
        SetBusy(false);
    }
}

void CBurnDlg::StartEraseProgress(uint32_t seconds) {
    eraseSeconds_ = seconds;
    eraseClock_.start();
    eraseShown_ = 0;
    eraseFinished_ = false;
    progress_->setValue(0);
    eraseTimer_->start();
}

// A blank or format reports no progress of its own: the bar shows the time
// spent against what such an erase took before (or a medium's usual time).
void CBurnDlg::EraseProgressStep() {
    if (!busy_ || !job_ || !job_->eraseOnly || eraseSeconds_ == 0) return;
    const int64_t percent = eraseFinished_ ? 100 : std::min<int64_t>(100, eraseClock_.elapsed() / 10 / eraseSeconds_);
    if (percent == eraseShown_) return;
    eraseShown_ = int(percent);
    // An erase that writes zeros reports its real progress: never shown as less.
    if (percent > progress_->value()) progress_->setValue(int(percent));
}

void CBurnDlg::JobEnded() {
    if (thread_.joinable()) thread_.join();
    eraseTimer_->stop();
    // The project is edited again from its own tree, not the built image.
    if (source_ && source_ == image::g_CurrentDocument && IsProject(source_)) source_->composedImageMode = 0;
    SetBusy(false);
}

// Elapsed time of the running job, and the time left as the bar's share
// done so far foretells it; after the job only the time it took stays.
void CBurnDlg::ShowTimes() {
    const int64_t seconds = jobClock_.isValid() ? jobClock_.elapsed() / 1000 : 0;
    QString text = QStringLiteral("Time elapsed: ") + QString::fromStdU16String(window::dialogs::FormatDuration(seconds));
    const int done = progress_->value() - progress_->minimum();
    const int whole = progress_->maximum() - progress_->minimum();
    if (busy_ && done > 0 && done < whole && seconds > 0)
        text += QStringLiteral("    ") + Lang(1850, u"Time left:") + u' ' +
                QString::fromStdU16String(window::dialogs::FormatDuration(seconds * (whole - done) / done));
    times_->setText(text);
}

void CBurnDlg::SetBusy(bool on) {
    if (on && !busy_) {
        jobClock_.start();
        timesTimer_->start();
    }
    busy_ = on;
    if (!on) timesTimer_->stop();
    if (jobClock_.isValid()) ShowTimes();
    for (QWidget* w : std::initializer_list<QWidget*>{burn_, erase_, drive_, speed_, browse_, verify_, eject_, finalize_})
        w->setEnabled(!on);
    // The project is being read by the job: it is not edited meanwhile.
    for (QWidget* w : projectEdits_) w->setEnabled(!on);
    if (!on && drive_->count() == 0) {
        burn_->setEnabled(false);
        erase_->setEnabled(false);
    }
    // Close stays usable: during a job it asks the job to stop.
    close_->setText(on ? QStringLiteral("Cancel") : QStringLiteral("Close"));
}

void CBurnDlg::reject() {
    if (busy_) {
        if (job_) job_->cancel = true;
        return;
    }
    CAppDialog::reject();
}

void CBurnDlg::showEvent(QShowEvent* event) {
    CAppDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Asked once the dialog is on the screen, so the question stands over it.
    if (TemplateId() == kDataTemplate) QTimer::singleShot(0, this, &CBurnDlg::AskAction);
}

void CBurnDlg::AskAction() {
    if (busy_ || !isVisible()) return;
    CBurnActionDlg question(drives_, SelectedDriveLetter(), this);
    if (question.exec() != QDialog::Accepted || !question.DriveLetter()) return;
    const int at = drive_->findData(QVariant(int(question.DriveLetter())));
    if (at >= 0) drive_->setCurrentIndex(at);
    if (question.AppendChosen()) AppendToDisc(question.DriveLetter(), question.Session(), question.ImportSession());
}

void CBurnDlg::AppendToDisc(char16_t letter, int session, bool import) {
    const std::u16string device = foundation::DriveDeviceServices().DevicePath(letter);
    const auto refuse = [letter](std::u16string_view why) {
        foundation::AppMessageBox(platform::Format(u"(%C:) %s The files are burnt as a new disc.", letter,
                                                   std::u16string(why)),
                                  foundation::kMbOk | foundation::kMbIconStop);
    };
    if (session < 0 || device.empty()) {
        refuse(u"There is no disc with data in this drive to append to.");
        return;
    }
    // The disc is opened as the window opens a writer's disc for adding
    // files, with the session chosen here instead of being asked again: its
    // document replaces the new, still empty project and is burnt as a new
    // session of that disc.
    source_ = nullptr;
    bool opened = false;
    {
        app::PresetSessionChoice preset(session);
        opened = app::OpenFileCommand(device);
    }
    image::ImageContext* doc = image::g_CurrentDocument;
    if (!optical::AppendsSessionToDisc(doc)) {
        // A failed open was reported by the opener.
        if (opened)
            refuse(u"The disc in this drive cannot take another session: it is finalized or holds audio tracks.");
        if (!IsProject(image::g_CurrentDocument)) app::NewCommand([] { return app::NewImageDocument({}, 1); });
        doc = image::g_CurrentDocument;
    } else if (!import) {
        // Only the files added now go into the new session's tree.
        app::DeleteRootContents();
    }
    source_ = IsProject(doc) ? doc : nullptr;
    if (panes_ && source_ && source_->rootFolder) panes_->ShowFolder(source_->rootFolder);
    if (label_)
        label_->setText(source_ ? QString::fromStdU16String(image::GetVolumeField(*source_, image::kVolumeLabel))
                                : QString());
    if (treeView_) treeView_->ShowRoot();
    UpdateFill();
}

void CBurnDlg::closeEvent(QCloseEvent* event) {
    if (busy_) {
        if (job_) job_->cancel = true;
        event->ignore();
        return;
    }
    CAppDialog::closeEvent(event);
}

}  // namespace window::dialogs
