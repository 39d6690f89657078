#pragma once
// Items of the open document dragged out of the folder tree or the file list.
// A receiver outside the program asks for a file list: the items are then
// extracted once into the work folder and their paths handed over. A drop on
// a folder of the same document moves the items inside the document tree and
// writes no file.

#include <QIcon>
#include <QMimeData>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

#include "app/extract_job.h"

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace window {

// The format that marks this program's own transfers.
inline constexpr const char* kItemTransferFormat = "application/x-quendravine-items";

class ItemTransferData : public QMimeData {
    Q_OBJECT
public:
    // 1 a folder of the tree, 2 the file list's selection.
    enum class Kind : int { TreeFolder = 1, ListSelection = 2 };
    // Extracts items below baseFolder into the destination; the job's result.
    using Renderer = std::function<int(image::ImageContext* ctx, image::ImageFolder* baseFolder,
                                       const std::vector<image::ImageItem*>& items, const app::ExtractRequest& request)>;

    ItemTransferData(Kind kind, image::ImageContext* ctx, image::ImageFolder* sourceFolder,
                     std::vector<image::ImageItem*> items);

    Kind TransferKind() const { return kind_; }
    image::ImageContext* Document() const { return ctx_; }
    image::ImageFolder* SourceFolder() const { return source_; }
    // The entries still held (an entry whose item moved away or went is left out).
    std::vector<image::ImageItem*> Items() const;
    // True for a clipboard transfer that moves its items when pasted.
    bool Cut() const { return cut_; }
    // Lets go of an item that is moving or going away; false when it is not held.
    bool ReleaseEntry(const image::ImageItem* item);
    bool Rendered() const { return rendered_; }
    // Replaces the extraction under the progress dialog (tests run it directly).
    static void SetRenderer(Renderer renderer);
    // How long receivers wait for the files before they give up: a render
    // that took longer is told to the user, as the receiver may have got
    // nothing (tests shorten it).
    static void SetReceiverWait(std::chrono::milliseconds wait);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

protected:
    void SetCut(bool cut) { cut_ = cut; }
    // The held entries as they are, released ones null.
    const std::vector<image::ImageItem*>& Entries() const { return items_; }

private:
    bool Render() const;

    Kind kind_;
    image::ImageContext* ctx_;
    image::ImageFolder* source_;
    std::vector<image::ImageItem*> items_;
    bool cut_ = false;
    mutable bool rendered_ = false;
    mutable bool rendering_ = false;
    mutable QList<QUrl> urls_;
};

// The transfer of the tree's folder (the root: everything in it) or of the
// list's items; null when nothing may be dragged.
ItemTransferData* MakeFolderTransfer(image::ImageContext* ctx, image::ImageFolder* folder);
// What a transfer of the tree's folder holds, and the folder it leaves
// (*source); empty when nothing of it may leave.
std::vector<image::ImageItem*> FolderTransferItems(image::ImageContext* ctx, image::ImageFolder* folder,
                                                   image::ImageFolder** source);
ItemTransferData* MakeListTransfer(image::ImageContext* ctx, image::ImageFolder* shown,
                                   std::vector<image::ImageItem*> items);

// True while the item (or the folder) is cut: on the clipboard as a cut of
// this program, waiting for a paste. The views draw such items dimmed.
bool IsShownCut(const image::ImageItem* item);
bool IsShownCut(const image::ImageFolder* folder);
// An icon as the views draw a cut item: faded to half its strength.
QIcon CutIcon(const QIcon& icon);

// True when a drop of data on target moves something: this program's transfer
// of the current, writable data document to a folder other than its source and
// not one of the dragged folders.
bool AcceptsItemDrop(const QMimeData* data, image::ImageFolder* target);
// Moves the dragged items into target; true when anything changed.
bool MoveTransferInto(const QMimeData* data, image::ImageFolder* target);

}  // namespace window
