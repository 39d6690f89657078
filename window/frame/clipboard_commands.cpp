#include "window/frame/clipboard_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QListView>
#include <QTreeView>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "app/document_edits.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "window/faces/qt_text.h"
#include "window/frame/add_with_progress.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/frame/music_add_command.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_drag.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeList = "x-special/gnome-copied-files";
constexpr const char* kPlainText = "text/plain";
// A pasted list longer than this is not a list a user copied.
constexpr qsizetype kMaxPastedPaths = 1000000;

// The program's own transfer, offered to file managers in their formats too.
class ClipboardTransfer final : public ItemTransferData {
public:
    // cut: the items move when pasted (file managers are told "cut" too).
    // Every entry's item carries its 1-based entry number, so that an item
    // moved or deleted while the transfer waits lets go of its entry first.
    ClipboardTransfer(Kind kind, image::ImageContext* ctx, image::ImageFolder* source,
                      std::vector<image::ImageItem*> items, bool cut)
        : ItemTransferData(kind, ctx, source, std::move(items)) {
        SetCut(cut);
        int32_t slot = 0;
        for (image::ImageItem* item : Entries()) Mark(item, ++slot);
    }
    // Qt frees the transfer when the clipboard changes hands: the items it
    // still holds are alive (a freed item lets go of its entry before).
    ~ClipboardTransfer() override {
        for (image::ImageItem* item : Entries()) Mark(item, 0);
    }

    static void Mark(image::ImageItem* item, int32_t slot) {
        if (!item) return;
        item->cutSlot = slot;
        if (item->ownFolder) item->ownFolder->cutSlot = slot;
    }

    QStringList formats() const override {
        QStringList list = ItemTransferData::formats();
        list << QString::fromLatin1(kGnomeList) << QString::fromLatin1(kPlainText);
        return list;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        const bool gnome = mimeType == QLatin1String(kGnomeList);
        const bool plain = mimeType == QLatin1String(kPlainText);
        if (!gnome && !plain) return ItemTransferData::retrieveData(mimeType, type);
        const QVariant uris = ItemTransferData::retrieveData(QString::fromLatin1(kUriList), QMetaType(QMetaType::QByteArray));
        QStringList lines;
        for (const QByteArray& line : uris.toByteArray().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            lines << (plain ? QUrl::fromEncoded(trimmed).toLocalFile() : QString::fromLatin1(trimmed));
        }
        if (lines.isEmpty()) return {};
        // A file manager is always told "copy": the files it gets are our
        // extracted copies, which a move would take from the work folder.
        if (gnome) return (QStringLiteral("copy\n") + lines.join(u'\n')).toUtf8();
        return lines.join(u'\n');
    }
};

// The transfer this program put on the clipboard; Qt frees it when the
// clipboard changes hands, which clears the pointer.
QPointer<ClipboardTransfer> g_clipboardTransfer;

constexpr uint32_t kStrSameFolder = 1090;
// The views draw cut items dimmed: they are drawn again whenever the
// clipboard changes (a paste, a new copy, another program taking it).
void RedrawViews(CMainFrame* frame) {
    FramePanes* panes = PanesOf(frame);
    if (!panes) return;
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(panes->DetailsView()),
                                    static_cast<QAbstractItemView*>(panes->IconViewIfMade()),
                                    static_cast<QAbstractItemView*>(panes->TreeView())})
        if (view) view->viewport()->update();
}

constexpr int kViewTree = 1;

// What Copy or Cut would take: the tree's folder while the tree has the
// focus (the root: everything in it), else the list's selection.
std::vector<image::ImageItem*> CopiedItems(CMainFrame* frame, image::ImageFolder** source,
                                           ItemTransferData::Kind* kind) {
    FramePanes* panes = PanesOf(frame);
    if (!panes || !image::g_CurrentDocument || app::CurrentDocumentKind() == app::DocumentKind::AudioCd) return {};
    if (frame->GetFocusedView() == kViewTree) {
        *kind = ItemTransferData::Kind::TreeFolder;
        return FolderTransferItems(image::g_CurrentDocument,
                                   panes->TreeModel()->FolderOf(panes->TreeView()->currentIndex()), source);
    }
    *kind = ItemTransferData::Kind::ListSelection;
    *source = image::g_CurrentFolder;
    std::vector<image::ImageItem*> items;
    for (image::ImageItem* item : panes->SelectedItems())
        if (!image::IsDotOrDotDot(item)) items.push_back(item);
    return items;
}

bool CanCopy(CMainFrame* frame) {
    image::ImageFolder* source = nullptr;
    ItemTransferData::Kind kind{};
    return !CopiedItems(frame, &source, &kind).empty();
}

const QMimeData* ClipboardData() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

bool CanPaste() {
    if (!app::IsWritableDataDocument() || !image::g_CurrentFolder) return false;
    const QMimeData* data = ClipboardData();
    if (!data) return false;
    if (const auto* own = qobject_cast<const ItemTransferData*>(data)) return own->Document() == image::g_CurrentDocument;
    return data->hasFormat(QString::fromLatin1(kUriList)) || data->hasFormat(QString::fromLatin1(kGnomeList)) ||
           data->hasText();
}

bool CanCut(CMainFrame* frame) { return CanCopy(frame) && app::IsWritableDataDocument(); }

void CopyOrCut(CMainFrame* frame, bool cut) {
    if (cut && !app::IsWritableDataDocument()) return;
    image::ImageFolder* source = nullptr;
    ItemTransferData::Kind kind{};
    std::vector<image::ImageItem*> items = CopiedItems(frame, &source, &kind);
    if (items.empty() || !source) return;
    // Qt owns what the clipboard holds and frees the previous one (which
    // clears its marks before the new one sets its own).
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    auto* transfer = new ClipboardTransfer(kind, image::g_CurrentDocument, source, std::move(items), cut);
    g_clipboardTransfer = transfer;
    QGuiApplication::clipboard()->setMimeData(transfer, QClipboard::Clipboard);
}

std::vector<std::u16string> ForeignPaths(const QMimeData* data);

// The folder a paste goes to: with "into the selected folder", the first
// selected row when it is a folder; otherwise the shown folder (which is the
// tree's folder when the tree has the focus).
image::ImageFolder* PasteTarget(CMainFrame* frame, bool intoSelected) {
    if (intoSelected)
        if (FramePanes* panes = PanesOf(frame)) {
            const std::vector<image::ImageItem*> selected = panes->SelectedItems();
            if (!selected.empty() && selected.front()->ownFolder) return selected.front()->ownFolder;
        }
    return image::g_CurrentFolder;
}

// The items a paste made in the shown folder are the list's selection.
void SelectPasted(CMainFrame* frame, image::ImageFolder* target, const std::vector<image::ImageItem*>& before) {
    FramePanes* panes = PanesOf(frame);
    if (!panes || !target) return;
    panes->ShowFolder(target);
    std::vector<image::ImageItem*> added;
    for (image::ImageItem* item = target->firstItem; item; item = item->next)
        if (!image::IsDotOrDotDot(item) && std::find(before.begin(), before.end(), item) == before.end())
            added.push_back(item);
    if (!added.empty()) panes->SelectItems(added);
}

void Paste(CMainFrame* frame, bool intoSelected) {
    if (!CanPaste()) return;
    image::ImageContext* ctx = image::g_CurrentDocument;
    image::ImageFolder* target = PasteTarget(frame, intoSelected);
    std::vector<image::ImageItem*> before;
    for (image::ImageItem* item = target->firstItem; item; item = item->next) before.push_back(item);
    const bool intoShown = target == image::g_CurrentFolder;
    const QMimeData* data = ClipboardData();
    // The program's own items copied or cut from this very folder: pasting
    // them back would make nothing new.
    if (const auto* own = qobject_cast<const ItemTransferData*>(data); own && target == own->SourceFolder()) {
        foundation::AppMessageBox(
            foundation::GetLangString(kStrSameFolder, u"The destination folder is the same as the source folder."),
            foundation::kMbOk | foundation::kMbIconStop);
        return;
    }
    const auto* cut = dynamic_cast<const ClipboardTransfer*>(data);
    if (cut && cut->Cut()) {
        // Cut items move once; the clipboard lets go of them afterwards.
        // A folder is never moved into itself or below itself (the tree
        // refuses that too); the cut stays on the clipboard.
        if (!AcceptsItemDrop(data, target)) return;
        const bool moved = MoveTransferInto(data, target);
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        if (moved) app::SetDocumentModified(2);
    } else if (const auto* own = qobject_cast<const ItemTransferData*>(data)) {
        // Copies inside the document; the originals stay.
        bool changed = false;
        for (image::ImageItem* item : own->Items()) {
            if (item->ownFolder) changed |= image::CopyFolder(ctx, item->ownFolder, target, false, false) != nullptr;
            else changed |= image::CopyFileItem(ctx, target, item, false, false) != nullptr;
        }
        if (changed) app::SetDocumentModified(2);
    } else {
        AddPathsWithProgress(frame, target, ForeignPaths(data));
    }
    if (intoShown) SelectPasted(frame, target, before);
    else if (FramePanes* panes = PanesOf(frame)) panes->ShowFolder(image::g_CurrentFolder);
}

// Paths of a drop or paste from another program into the shown folder; each
// unreadable one named in a message, the others still added.
std::vector<std::u16string> ForeignPaths(const QMimeData* data) {
    const QStringList paths =
        LocalPathsOfTransfer(data->data(QString::fromLatin1(kUriList)), data->data(QString::fromLatin1(kGnomeList)),
                             data->hasText() ? data->text() : QString());
    std::vector<std::u16string> readable;
    for (const QString& path : paths) {
        if (!QFileInfo(path).isReadable()) {
            foundation::AppMessageBox(window::ToU16(path) + u"\r\n\r\nThe file cannot be read.",
                                      foundation::kMbOk | foundation::kMbIconExclamation);
            continue;
        }
        readable.push_back(window::ToU16(path));
    }
    return readable;
}

bool IsForeignFileDrop(const QMimeData* data) {
    return data && !qobject_cast<const ItemTransferData*>(data) && data->hasUrls() && app::IsWritableDataDocument() &&
           image::g_CurrentFolder;
}

// Files from elsewhere over a document that cannot change: the drop is taken
// so that the user learns why nothing is added, instead of a bare refusal.
bool IsForeignDropOnReadOnly(const QMimeData* data) {
    return data && !qobject_cast<const ItemTransferData*>(data) && data->hasUrls() && image::g_CurrentDocument &&
           image::g_CurrentDocument->readOnly;
}

void SayDocumentIsReadOnly(QObject* context) {
    // Shown once the drop has ended, so the dragging program is not kept waiting.
    QTimer::singleShot(0, context, [] {
        foundation::AppMessageBox(u"The document is read-only: files cannot be added to it.",
                                  foundation::kMbOk | foundation::kMbIconExclamation);
    });
}

// Files from elsewhere are added as copies, and the document reads them where
// they are until it is saved: a source that offers only to move them would
// take them away once told the move was done.
bool OffersCopy(const QDropEvent* drag) { return (drag->possibleActions() & Qt::CopyAction) != 0; }

// A drop the document does not take: the dragging program is told that
// nothing was done (not accepted, no action), so it keeps its files.
void RefuseDrop(QDropEvent* drop) {
    drop->setDropAction(Qt::IgnoreAction);
    drop->ignore();
}

// Music from another program over an audio CD project: it becomes tracks,
// as with Paste.
bool IsForeignMusicDrop(const QMimeData* data) {
    return data && !qobject_cast<const ItemTransferData*>(data) && data->hasUrls() && CanAddMusic();
}

// Where dropped music goes: before the track of the row under the point of
// the track list, else at the end (-1).
int32_t TrackPositionAt(CMainFrame* frame, const QPoint& global, bool* onTrackList) {
    *onTrackList = false;
    FramePanes* panes = PanesOf(frame);
    if (!panes) return -1;
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(panes->TrackView()),
                                    static_cast<QAbstractItemView*>(panes->TrackIconView())}) {
        if (!view || !view->isVisible()) continue;
        const QPoint local = view->viewport()->mapFromGlobal(global);
        if (!view->viewport()->rect().contains(local)) continue;
        *onTrackList = true;
        const QModelIndex row = view->indexAt(local);
        return row.isValid() ? panes->TracksModel()->TrackAt(row.row()) : -1;
    }
    return -1;
}

// Files dropped by a file manager on the frame or its views are added to the
// shown folder (a copy: the files stay where they are); music dropped on an
// audio CD project becomes tracks where it is dropped. This program's own
// transfers pass on to the views, which move them inside the document.
class ForeignDropFilter final : public QObject {
public:
    explicit ForeignDropFilter(CMainFrame* frame) : QObject(frame), frame_(frame) {
        setObjectName(QString::fromLatin1(kName));
    }
    static constexpr const char* kName = "foreignDrops";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!IsForeignFileDrop(drag->mimeData()) && !IsForeignDropOnReadOnly(drag->mimeData()) &&
                !IsForeignMusicDrop(drag->mimeData()))
                return QObject::eventFilter(watched, event);
            // Only a copy is ever proposed (over a read-only document too, so
            // that the drop comes and the user learns why nothing is added);
            // a source that can only move is refused from the start.
            if (!OffersCopy(drag)) {
                RefuseDrop(drag);
                return true;
            }
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (IsForeignDropOnReadOnly(drop->mimeData())) {
                RefuseDrop(drop);
                SayDocumentIsReadOnly(frame_);
                return true;
            }
            // Refused as it entered; should it come all the same, still no move.
            if ((IsForeignFileDrop(drop->mimeData()) || IsForeignMusicDrop(drop->mimeData())) && !OffersCopy(drop)) {
                RefuseDrop(drop);
                return true;
            }
            const QWidget* at = qobject_cast<QWidget*>(watched);
            bool onTrackList = false;
            const int32_t position = IsForeignMusicDrop(drop->mimeData()) && at
                                         ? TrackPositionAt(frame_, at->mapToGlobal(drop->position().toPoint()),
                                                           &onTrackList)
                                         : -1;
            // On the track list music is music; elsewhere a data document takes files.
            if (IsForeignMusicDrop(drop->mimeData()) && (onTrackList || !IsForeignFileDrop(drop->mimeData()))) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                std::vector<std::u16string> paths = MusicPathsOf(drop->mimeData());
                QPointer<CMainFrame> frame(frame_);
                image::ImageContext* ctx = image::g_CurrentDocument;
                // As for files: added once the dragging program has its answer.
                QTimer::singleShot(0, frame_, [frame, ctx, position, paths = std::move(paths)] {
                    if (frame && image::g_CurrentDocument == ctx) AddMusicPaths(frame, paths, position);
                });
                return true;
            }
            if (!IsForeignFileDrop(drop->mimeData())) return QObject::eventFilter(watched, event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The add runs once the drop has ended: the dragging program is
            // not kept waiting while the adding dialog is up.
            std::vector<std::u16string> paths = ForeignPaths(drop->mimeData());
            QPointer<CMainFrame> frame(frame_);
            image::ImageContext* ctx = image::g_CurrentDocument;
            image::ImageFolder* target = image::g_CurrentFolder;
            QTimer::singleShot(0, frame_, [frame, ctx, target, paths = std::move(paths)]() mutable {
                if (!frame || image::g_CurrentDocument != ctx || image::g_CurrentFolder != target) return;
                AddPathsWithProgress(frame, target, std::move(paths));
                if (FramePanes* panes = PanesOf(frame)) panes->ShowFolder(target);
            });
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    QPointer<CMainFrame> frame_;
};

}  // namespace

QStringList LocalPathsOfTransfer(const QByteArray& uriList, const QByteArray& gnomeList, const QString& plainText) {
    QStringList paths;
    auto addUri = [&paths](const QByteArray& line) {
        const QUrl url = QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return;
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && !path.contains(QChar(u'\0')) && paths.size() < kMaxPastedPaths) paths << path;
    };
    if (!uriList.isEmpty()) {
        for (const QByteArray& line : uriList.split('\n'))
            if (!line.trimmed().isEmpty() && !line.startsWith('#')) addUri(line);
        return paths;
    }
    if (!gnomeList.isEmpty()) {
        const QList<QByteArray> lines = gnomeList.split('\n');
        for (qsizetype n = 1; n < lines.size(); ++n)
            if (!lines[n].trimmed().isEmpty()) addUri(lines[n]);
        return paths;
    }
    for (const QString& line : plainText.split(u'\n')) {
        const QString path = line.trimmed();
        if (path.startsWith(u'/') && !path.contains(QChar(u'\0')) && paths.size() < kMaxPastedPaths) paths << path;
        else if (path.startsWith(QLatin1String("file://"))) addUri(path.toUtf8());
    }
    return paths;
}

void ReleaseClipboardEntry(image::ImageItem* item, image::ImageFolder* folder) {
    if (!item && folder) item = folder->ownItem;
    if (g_clipboardTransfer) g_clipboardTransfer->ReleaseEntry(item);
    ClipboardTransfer::Mark(item, 0);
    if (folder) folder->cutSlot = 0;
}

void ForgetClipboardItemsOf(const image::ImageContext* ctx) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const auto* own = qobject_cast<const ItemTransferData*>(clipboard->mimeData(QClipboard::Clipboard));
    if (own && own->Document() == ctx) clipboard->clear(QClipboard::Clipboard);
}

void ForgetEmptiedClipboardTransfer() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && g_clipboardTransfer && clipboard->mimeData(QClipboard::Clipboard) == g_clipboardTransfer.data() &&
        g_clipboardTransfer->Items().empty())
        clipboard->clear(QClipboard::Clipboard);
}

void TakeFileDropsOn(CMainFrame* frame, QWidget* widget) {
    QObject* drops = frame ? frame->findChild<QObject*>(QString::fromLatin1(ForeignDropFilter::kName),
                                                        Qt::FindDirectChildrenOnly)
                           : nullptr;
    if (drops && widget) widget->installEventFilter(drops);
}

void InstallClipboardCommands(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    const auto mine = [](uint32_t id) {
        return id == kCmdCopyItems || id == kCmdCutItems || id == kCmdPasteItems || id == kCmdPasteIntoFolder;
    };
    CommandHandler handler;
    handler.run = [owner](uint32_t id) {
        if (id == kCmdCopyItems) CopyOrCut(owner, false);
        else if (id == kCmdCutItems) CopyOrCut(owner, true);
        else Paste(owner, id == kCmdPasteIntoFolder);
    };
    handler.enabled = [owner](uint32_t id) {
        return id == kCmdCopyItems ? CanCopy(owner) : id == kCmdCutItems ? CanCut(owner) : CanPaste();
    };
    RegisterCommandsWhile(frame, mine, std::move(handler));
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, frame, [owner] { RedrawViews(owner); });
    auto* drops = new ForeignDropFilter(frame);
    frame->installEventFilter(drops);
    if (FramePanes* panes = PanesOf(frame)) {
        const auto takeDrops = [drops](QAbstractItemView* view) {
            view->setAcceptDrops(true);
            view->viewport()->installEventFilter(drops);
        };
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(panes->DetailsView()),
                                        static_cast<QAbstractItemView*>(panes->TreeView())})
            takeDrops(view);
        // The icon view comes when first chosen.
        if (QListView* icons = panes->IconViewIfMade()) takeDrops(icons);
        else QObject::connect(panes, &FramePanes::IconViewMade, drops, takeDrops);
    }
    QObject::connect(frame, &QObject::destroyed, [] {
        // The clipboard must not keep items of a document that is going.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            if (qobject_cast<const ItemTransferData*>(clipboard->mimeData(QClipboard::Clipboard))) clipboard->clear();
    });
}

}  // namespace window
