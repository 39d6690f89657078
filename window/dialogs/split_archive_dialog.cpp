/*
 * Edits the current document's splitting. The volume group is loaded from the document's split
 * settings, and OK writes them back into the document.
 */
#include "window/dialogs/split_archive_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "window/dialogs/volume_group.h"
#include "window/models/volume_size.h"

namespace window::dialogs {

CSplitArchiveDlg::CSplitArchiveDlg(image::ImageContext& ctx, QWidget* parent)
    : CAppDialog(kTemplateId, parent), ctx_(ctx) {
    setWindowTitle(QStringLiteral("Split Archive"));
    auto* layout = new QVBoxLayout(this);
    volumes_ = new CVolumeGroup(this);
    volumes_->Load(ctx.splitOutput, ctx.volumeSize, ctx.pauseAfterVolume);
    layout->addWidget(volumes_);
    layout->addWidget(MakeOkCancelButtons());
}

void CSplitArchiveDlg::accept() {
    if (volumes_->Split()) {
        int64_t size = 0;
        // A size that cannot be read keeps the dialog open; ReadSize has already told the user
        // why.
        if (!volumes_->ReadSize(size)) return;
        ctx_.splitOutput = true;
        // An autodetected size always turns the pause on, whatever the pause box shows.
        ctx_.pauseAfterVolume = volumes_->Pause() || size == kAutodetectVolumeSize;
        ctx_.volumeSize = size;
    }
    CAppDialog::accept();
}

bool RunSplitArchiveDialog(QWidget* parent) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx) return false;
    CSplitArchiveDlg dlg(*ctx, parent);
    // The dialog's outcome is ignored; true only means a document existed.
    dlg.exec();
    return true;
}

}  // namespace window::dialogs
