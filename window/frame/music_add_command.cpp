#include "window/frame/music_add_command.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include <string>
#include <vector>

#include "app/document_edits.h"
#include "audio/tracks/track_model.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace app::ui {

namespace {

constexpr int32_t kMaxTracksBeforeAdd = 98;

FramePanes* PanesOf(CMainFrame* frame) {
    return frame ? frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool CanAddMusic() {
    const image::ImageContext* doc = image::g_CurrentDocument;
    return doc && !image::IsCurrentDocumentReadOnly() && image::CanDocumentDo(image::document_can::kTrackOperations);
}

std::vector<std::u16string> ChooseMusicFiles(QWidget* parent) {
    QFileDialog dialog(parent, QString::fromStdU16String(foundation::GetLangString(610, u"Add Files")), QDir::homePath());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("Music Files (*.mp3 *.wma *.wav *.ape *.flac)"),
                           QString::fromStdU16String(foundation::GetLangString(30720, u"All Files")) +
                               QStringLiteral(" (*)")});
    std::vector<std::u16string> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& path : dialog.selectedFiles()) chosen.push_back(path.toStdU16String());
    return chosen;
}

void AddMusicFiles(CMainFrame* frame) {
    const std::vector<std::u16string> chosen = ChooseMusicFiles(frame);
    if (chosen.empty() || !CanAddMusic()) return;
    image::ImageContext* doc = image::g_CurrentDocument;
    // The player reads the track list: it lets go before the list changes.
    frame->StopPlayer();
    foundation::ResetOperationStatus();
    bool added = false;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        for (const std::u16string& path : chosen) {
            if (doc->trackList && doc->trackList->trackCount > kMaxTracksBeforeAdd) {
                foundation::AppMessageBox(u"An Audio CD can only contain up to 99 tracks. Please select fewer files, "
                                          u"then try adding them again.",
                                          foundation::kMbOk | foundation::kMbIconInformation);
                break;
            }
            if (audio::AddMusicFile(doc, path, -1, true) == 0) added = true;
            if (foundation::OperationStatus.load() != 0) break;
        }
        QGuiApplication::restoreOverrideCursor();
    }
    if (FramePanes* panes = PanesOf(frame)) {
        TrackListModel* model = panes->TracksModel();
        model->ShowTracks(doc, model->Kind());
    }
    if (added) SetDocumentModified(2);
}

}  // namespace

void InstallMusicAddCommand(CMainFrame* frame) {
    CommandHandler before;
    if (const CommandHandler* installed = HandlerOfGroup(CommandGroup::Editing)) before = *installed;
    QPointer<CMainFrame> owner(frame);
    CommandHandler handler;
    handler.run = [owner, before](uint32_t id) {
        if (id != kCmdAddMusicFiles) {
            if (before.run) before.run(id);
            return;
        }
        if (owner && CanAddMusic()) AddMusicFiles(owner);
    };
    handler.enabled = [before](uint32_t id) {
        if (id == kCmdAddMusicFiles) return CanAddMusic();
        return before.run && (!before.enabled || before.enabled(id));
    };
    handler.checked = before.checked;
    InstallCommandHandler(CommandGroup::Editing, std::move(handler));
    QObject::connect(frame, &QObject::destroyed, [] { InstallCommandHandler(CommandGroup::Editing, {}); });
}

}  // namespace app::ui
