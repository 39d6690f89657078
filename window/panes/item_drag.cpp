/*
 * Builds and serves the drag and clipboard payloads for items of the open document.
 * MakeFolderTransfer and MakeListTransfer filter out what may not leave and wrap the rest in an
 * ItemTransferData. When a receiver asks for the uri list, retrieveData calls Render once: the
 * held items are extracted into a fresh work folder, either by the installed renderer or by the
 * pane's transfer dialog, and the file URLs are cached. Drops inside the program go through
 * AcceptsItemDrop and MoveTransferInto, which pass each held item to the document's CopyFolder or
 * CopyFileItem. The renderer and the receiver wait are function-local statics shared by every
 * transfer.
 */
#include "window/panes/item_drag.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include "app/document_lifecycle.h"
#include "window/panes/pane_dialog_services.h"
#include "window/panes/pane_host.h"
#include "window/faces/qt_text.h"
#include "foundation/messages.h"
#include "foundation/user_prompt.h"
#include "foundation/work_folder.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"

namespace window {

namespace {

// The standard file-list type; its byte form, built in retrieveData, is one encoded URL per line,
// each ended by CRLF.
constexpr const char* kUriList = "text/uri-list";
// Written to the document's overwrite answer before a move, so an answer given during an earlier
// drop does not carry over.
constexpr int32_t kNoAnswerYet = -1;

// One renderer for all transfers, created on first use; while it is empty, Render falls back to
// the pane dialog.
ItemTransferData::Renderer& RendererSlot() {
    static ItemTransferData::Renderer renderer;
    return renderer;
}

// How long a receiver waits for dropped or pasted data before it gives up
// (5 seconds for programs of our toolkit; others wait longer).
std::chrono::milliseconds& ReceiverWait() {
    static std::chrono::milliseconds wait{5000};
    return wait;
}

// Files written after the receiver may have stopped waiting reach nobody, and
// the receiver says nothing: the user is told, once the request has been
// answered, where they are and what to do.
void SayRenderedLate(const std::u16string& folder, qint64 elapsedMs) {
    // Rounds to the nearest second: 4499 ms gives (4499 + 500) / 1000 = 4, and 4500 ms gives 5.
    const std::u16string seconds = QString::number((elapsedMs + 500) / 1000).toStdU16String();
    const std::u16string text =
        folder + u"\r\n\r\nThe files were ready here only after " + seconds +
        u" seconds (a password was asked for, or the items are large). The program they were dropped on or "
        u"pasted into may have stopped waiting for them by then and received nothing: if so, drag or paste "
        u"them again.";
    // Posted with a zero-delay timer, so the message box opens only after retrieveData has
    // returned the URLs to the receiver.
    QTimer::singleShot(0, QCoreApplication::instance(), [text] {
        foundation::AppMessageBox(text, foundation::kMbOk | foundation::kMbIconExclamation);
    });
}

bool IsDraggable(image::ImageContext* ctx, const image::ImageItem* item) {
    // The "." and ".." entries never leave their folder.
    if (!item || image::IsDotOrDotDot(item)) return false;
    // Track files of a Video CD belong to the disc layout, not to a folder.
    return !(ctx->videoCdKind != 0 && image::IsItemFromDiskFile(ctx, item));
}

bool IsDataDocument(const image::ImageContext* ctx) {
    // Only the current document takes part, and an audio CD document is refused even while it is
    // current.
    return ctx && ctx == image::g_CurrentDocument && app::CurrentDocumentKind() != app::DocumentKind::AudioCd;
}

}  // namespace

ItemTransferData::ItemTransferData(Kind kind, image::ImageContext* ctx, image::ImageFolder* sourceFolder,
                                   std::vector<image::ImageItem*> items)
    : kind_(kind), ctx_(ctx), source_(sourceFolder), items_(std::move(items)) {}

// Released entries are null; the copy keeps the held ones in their original order.
std::vector<image::ImageItem*> ItemTransferData::Items() const {
    std::vector<image::ImageItem*> held;
    held.reserve(items_.size());
    for (image::ImageItem* item : items_)
        if (item) held.push_back(item);
    return held;
}

// cutSlot is 1-based: a slot of 3 checks items_[2]. A slot of 0, a slot past the end, or a slot
// pointing at another item falls back to the linear search.
bool ItemTransferData::ReleaseEntry(const image::ImageItem* item) {
    if (!item) return false;
    // The slot the item carries finds it at once; a search covers the rest.
    const size_t slot = size_t(item->cutSlot);
    if (slot >= 1 && slot <= items_.size() && items_[slot - 1] == item) {
        items_[slot - 1] = nullptr;
        return true;
    }
    for (image::ImageItem*& held : items_)
        if (held == item) {
            held = nullptr;
            return true;
        }
    return false;
}

void ItemTransferData::SetRenderer(Renderer renderer) { RendererSlot() = std::move(renderer); }

void ItemTransferData::SetReceiverWait(std::chrono::milliseconds wait) { ReceiverWait() = wait; }

QStringList ItemTransferData::formats() const {
    return {QString::fromLatin1(kItemTransferFormat), QString::fromLatin1(kUriList)};
}

bool ItemTransferData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant ItemTransferData::retrieveData(const QString& mimeType, QMetaType type) const {
    // Any request for the program's own format gets only a token: receivers inside the program
    // read the items from the object itself, through qobject_cast.
    if (mimeType == QLatin1String(kItemTransferFormat)) return QByteArray("1");
    if (mimeType != QLatin1String(kUriList)) return QMimeData::retrieveData(mimeType, type);
    // Files only for the document the items belong to, once, and never while
    // the same transfer is being written.
    if (ctx_ != image::g_CurrentDocument || rendering_ || Items().empty()) return {};
    // Only the first request renders; later ones reuse urls_. A failed render leaves rendered_
    // false, so the next request tries again.
    if (!rendered_ && !Render()) return {};
    if (type.id() == QMetaType::QByteArray) {
        QByteArray list;
        for (const QUrl& url : urls_) list += url.toEncoded() + "\r\n";
        return list;
    }
    QVariantList list;
    for (const QUrl& url : urls_) list.push_back(url);
    return list;
}

bool ItemTransferData::Render() const {
    const std::optional<std::u16string> folder = foundation::PrepareTempWorkFolder();
    if (!folder) return false;
    // Set across the extraction, so a nested request made while the dialog runs returns nothing
    // instead of starting a second extraction.
    rendering_ = true;
    QElapsedTimer clock;
    clock.start();
    app::ExtractRequest request;
    request.destination = *folder;
    request.options.overwriteSilently = true;
    int result = -1;
    std::vector<std::u16string> paths;
    const std::vector<image::ImageItem*> items = Items();
    if (RendererSlot()) {
        result = RendererSlot()(ctx_, source_, items, request);
        // With an installed renderer, the paths are built as the folder followed by each item's
        // name exactly as stored.
        for (const image::ImageItem* item : items) paths.push_back(*folder + std::u16string(item->name.view()));
    } else {
        // A folder's earlier copy is replaced whole; the paths carry the names
        // as written (made safe for the file system).
        IPaneHost* host = PaneHost();
        result = PaneDialogServices().RunTransferRender(host ? host->HostWindow() : nullptr, ctx_, source_, items, paths);
    }
    rendering_ = false;
    // Only a result of 1 counts as success; on any other result urls_ keeps its old contents and
    // rendered_ stays false.
    if (result != 1) return false;
    urls_.clear();
    for (const std::u16string& path : paths) urls_.push_back(QUrl::fromLocalFile(ToQString(path)));
    rendered_ = true;
    // Checked only after a successful render: with the 5000 ms default, a render of 7200 ms
    // prompts the message.
    if (clock.elapsed() >= ReceiverWait().count()) SayRenderedLate(*folder, clock.elapsed());
    return true;
}

std::vector<image::ImageItem*> FolderTransferItems(image::ImageContext* ctx, image::ImageFolder* folder,
                                                   image::ImageFolder** source) {
    std::vector<image::ImageItem*> items;
    // A folder without its own item yields an empty list, and so does a document that is not the
    // current data document.
    if (!IsDataDocument(ctx) || !folder || !folder->ownItem) return items;
    // For the root, its top-level items that are draggable and not excluded go instead; the root
    // itself becomes the source, so AcceptsItemDrop refuses a drop back onto it.
    if (folder == ctx->rootFolder) {
        // The root cannot leave its document: its contents go instead.
        for (image::ImageItem* item = folder->firstItem; item; item = item->next)
            if (IsDraggable(ctx, item) && (item->flags & image::item_flag::kExcluded) == 0) items.push_back(item);
        *source = folder;
    } else if (IsDraggable(ctx, folder->ownItem)) {
        // Any other folder goes as its own single item, leaving its parent.
        items.push_back(folder->ownItem);
        *source = folder->parent;
    }
    return items;
}

ItemTransferData* MakeFolderTransfer(image::ImageContext* ctx, image::ImageFolder* folder) {
    image::ImageFolder* source = nullptr;
    std::vector<image::ImageItem*> items = FolderTransferItems(ctx, folder, &source);
    // Null when nothing may be dragged; otherwise a new object goes to the caller.
    if (items.empty()) return nullptr;
    return new ItemTransferData(ItemTransferData::Kind::TreeFolder, ctx, source, std::move(items));
}

ItemTransferData* MakeListTransfer(image::ImageContext* ctx, image::ImageFolder* shown,
                                   std::vector<image::ImageItem*> items) {
    if (!IsDataDocument(ctx) || !shown || items.empty()) return nullptr;
    // One item that may not be dragged refuses the whole selection.
    for (const image::ImageItem* item : items)
        if (!IsDraggable(ctx, item)) return nullptr;
    return new ItemTransferData(ItemTransferData::Kind::ListSelection, ctx, shown, std::move(items));
}

bool IsShownCut(const image::ImageItem* item) {
    // Only items a transfer numbered carry a slot: the clipboard is asked
    // about those alone.
    if (!item || item->cutSlot <= 0) return false;
    // The clipboard's transfer is not searched for the item: a positive slot together with a cut
    // transfer on the clipboard is enough.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto* transfer =
        clipboard ? qobject_cast<const ItemTransferData*>(clipboard->mimeData(QClipboard::Clipboard)) : nullptr;
    return transfer && transfer->Cut();
}

bool IsShownCut(const image::ImageFolder* folder) {
    // Both the folder and its own item must carry a slot.
    return folder && folder->cutSlot > 0 && IsShownCut(folder->ownItem);
}

QIcon CutIcon(const QIcon& icon) {
    QIcon faded;
    // Sizes the icon cannot supply are skipped, so an icon with no pixmaps gives an empty result.
    for (const int side : {16, 22, 32, 48}) {
        const QPixmap source = icon.pixmap(side, side);
        if (source.isNull()) continue;
        QPixmap pixmap(source.size());
        // Keeping the source's device pixel ratio makes the faded copy show at the same logical
        // size on high-DPI screens.
        pixmap.setDevicePixelRatio(source.devicePixelRatio());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(0.45);
        painter.drawPixmap(0, 0, source);
        painter.end();
        faded.addPixmap(pixmap);
    }
    return faded;
}

bool AcceptsItemDrop(const QMimeData* data, image::ImageFolder* target) {
    const auto* transfer = qobject_cast<const ItemTransferData*>(data);
    if (!transfer || !target || !IsDataDocument(transfer->Document())) return false;
    if (transfer->Document()->readOnly || image::IsCurrentDocumentReadOnly()) return false;
    // A drop onto the folder the items came from would change nothing.
    if (target == transfer->SourceFolder()) return false;
    for (const image::ImageItem* item : transfer->Items())
        if (item->ownFolder == target) return false;
    return true;
}

bool MoveTransferInto(const QMimeData* data, image::ImageFolder* target) {
    if (!AcceptsItemDrop(data, target)) return false;
    const auto* transfer = qobject_cast<const ItemTransferData*>(data);
    image::ImageContext* ctx = transfer->Document();
    image::SetOverwriteAnswer(kNoAnswerYet);
    bool changed = false;
    for (image::ImageItem* item : transfer->Items()) {
        // A Cancel given at an overwrite prompt stops the remaining items; items already handled
        // stay where they went.
        if (image::GetOverwriteAnswer() == foundation::overwrite_answer::kCancel) break;
        if (item->ownFolder) {
            changed |= image::CopyFolder(ctx, item->ownFolder, target, true, false) != nullptr;
        } else {
            changed |= image::CopyFileItem(ctx, target, item, true, false) != nullptr;
        }
    }
    if (changed) {
        // The document is marked modified and the window title refreshed only when at least one
        // copy returned a result.
        ctx->modified |= 2;
        if (IPaneHost* host = PaneHost()) host->UpdateTitle();
    }
    return changed;
}

}  // namespace window
