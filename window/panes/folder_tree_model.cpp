/*
 * Presents the document's folder tree to Qt views as a lazily filled tree of Node records. Each
 * node holds its folder, parent, row and display text, and each folder points back to its node
 * through treeViewHandle. That back-pointer lets IndexOfFolder, FolderRemoved and RenameNode find
 * nodes without searching; ForgetHandles clears it before nodes are freed. Load builds a node's
 * children on the first index, rowCount or path lookup, sorted without regard to case unless the
 * format keeps document order. Folder additions, removals and renames renumber rows and notify the
 * views, and edits, drags and drops are handed to the rename services and item-transfer helpers.
 */
#include "window/panes/folder_tree_model.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

#include <algorithm>

#include "app/document_lifecycle.h"
#include "app/rename_services.h"
#include "window/panes/item_drag.h"
#include "window/panes/list_cells.h"
#include "window/faces/icons.h"
#include "window/faces/qt_text.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/volume_texts.h"

namespace window {


// One tree row. row is its position among its parent's children and must be renumbered after any
// insert, erase or sort, because indexes are created from it. loaded is set before the children
// are built, so an empty folder is never scanned again.
struct FolderTreeModel::Node {
    image::ImageFolder* folder = nullptr;   // null for the "Audio CD" node
    Node* parent = nullptr;
    int row = 0;
    bool loaded = false;
    QString text;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

// The tree's edit box takes at most this many characters.
constexpr qsizetype kMaxLabelEdit = 1024;

// Disk images and WIM images show their folders in the document's own order.
bool KeepsDocumentOrder(const image::ImageContext* ctx) {
    return ctx && (ctx->formatCode == 150 || ctx->formatCode == 152);
}

// A folder is shown only if it has an item of its own, that item is visible, and the folder is not
// flagged as excluded.
bool IsShownFolder(const image::ImageFolder& folder) {
    if (!folder.ownItem) return false;
    if (!IsVisibleItem(*folder.ownItem)) return false;
    return (folder.flags & image::folder_flag::kExcluded) == 0;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The back-pointers are cleared first, so no folder keeps pointing at a node that is about to be
// freed.
FolderTreeModel::~FolderTreeModel() { ForgetHandles(root_.get()); }

// Walks iteratively with an explicit stack, so a deep tree cannot exhaust the call stack. A handle
// is cleared only while it still points at the node being visited.
void FolderTreeModel::ForgetHandles(Node* start) const {
    if (!start) return;
    std::vector<Node*> work{start};
    while (!work.empty()) {
        Node* node = work.back();
        work.pop_back();
        if (node->folder && node->folder->treeViewHandle == node) node->folder->treeViewHandle = nullptr;
        for (auto& child : node->children) work.push_back(child.get());
    }
}

// The whole tree is rebuilt inside a model reset. Format codes 100 and 103, or a document without
// a root folder, get a single folderless "Audio CD" node; it is marked loaded, so it never shows
// children.
void FolderTreeModel::ShowDocument(image::ImageContext* ctx) {
    beginResetModel();
    ForgetHandles(root_.get());
    root_.reset();
    ctx_ = ctx;
    if (ctx) {
        root_ = std::make_unique<Node>();
        if (ctx->formatCode == 100 || ctx->formatCode == 103 || !ctx->rootFolder) {
            root_->text = QStringLiteral("Audio CD");
            root_->loaded = true;
        } else {
            root_->folder = ctx->rootFolder;
            root_->folder->treeViewHandle = root_.get();
            root_->text = ToQString(image::GetVolumeField(*ctx, image::kVolumeLabel));
        }
    }
    endResetModel();
}

void FolderTreeModel::Clear() { ShowDocument(nullptr); }

// Builds a node's children once, on demand, even from const members such as rowCount. Names are
// collected first, and a stable sort over indices keeps names that are equal apart from case in
// document order. For example, "b", "A", "a" sorts to "A", "a", "b".
void FolderTreeModel::Load(Node* node) const {
    if (node->loaded) return;
    node->loaded = true;
    if (!node->folder) return;
    std::vector<image::ImageFolder*> shown;
    for (image::ImageFolder* sub = node->folder->firstSubfolder; sub; sub = sub->next)
        if (IsShownFolder(*sub)) shown.push_back(sub);
    std::vector<QString> names;
    for (image::ImageFolder* sub : shown) names.push_back(ToQString(sub->ownItem->name.view()));
    std::vector<size_t> order(shown.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!KeepsDocumentOrder(ctx_))
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return QString::compare(names[a], names[b], Qt::CaseInsensitive) < 0;
        });
    for (size_t i : order) {
        auto child = std::make_unique<Node>();
        child->folder = shown[i];
        child->parent = node;
        child->row = static_cast<int>(node->children.size());
        child->text = names[i];
        // Each new node takes over its folder's treeViewHandle, replacing any earlier one.
        shown[i]->treeViewHandle = child.get();
        node->children.push_back(std::move(child));
    }
}

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::IndexOfNode(Node* node) const {
    if (!node) return {};
    return createIndex(node->row, 0, node);
}

QModelIndex FolderTreeModel::RootIndex() const { return root_ ? createIndex(0, 0, root_.get()) : QModelIndex(); }

image::ImageFolder* FolderTreeModel::FolderOf(const QModelIndex& index) const {
    Node* node = NodeOf(index);
    return node ? node->folder : nullptr;
}

// The handle is cast to a Node without checks, so it must be null or point to a live node of this
// model. ShowDocument, Load and FolderAdded set it, and ForgetHandles clears it.
QModelIndex FolderTreeModel::IndexOfFolder(image::ImageFolder* folder) const {
    if (!folder || !folder->treeViewHandle || !root_) return {};
    return IndexOfNode(static_cast<Node*>(folder->treeViewHandle));
}

// Either slash is accepted and empty segments are ignored, so "", "/" and "\" all give the root
// and "/A//B/" equals "/A/B". Each level is loaded as it is walked. Matching is case-sensitive,
// and among equal names the last child wins.
QModelIndex FolderTreeModel::FindByPath(const QString& path) {
    if (!root_) return {};
    Node* node = root_.get();
    const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        Load(node);
        Node* next = nullptr;
        for (auto& child : node->children)
            if (child->text == part) next = child.get();
        if (!next) return {};
        node = next;
    }
    return IndexOfNode(node);
}

// Removing the root node resets the model entirely. Otherwise the subtree gives up its handles
// before the erase frees it, and the siblings are renumbered: removing row 1 of 4 turns rows 2 and
// 3 into 1 and 2.
void FolderTreeModel::FolderRemoved(image::ImageFolder* folder) {
    if (!folder || !folder->treeViewHandle) return;
    Node* node = static_cast<Node*>(folder->treeViewHandle);
    if (node == root_.get()) {
        Clear();
        return;
    }
    Node* parentNode = node->parent;
    beginRemoveRows(IndexOfNode(parentNode), node->row, node->row);
    ForgetHandles(node);
    parentNode->children.erase(parentNode->children.begin() + node->row);
    for (size_t i = 0; i < parentNode->children.size(); ++i) parentNode->children[i]->row = static_cast<int>(i);
    endRemoveRows();
}

void FolderTreeModel::FolderAdded(image::ImageFolder* folder) {
    // The call is ignored when the folder is already in the tree, has no parent, or is its own
    // parent. Nothing is added while the parent's children are unloaded, because Load will find
    // the folder when they are built.
    if (!folder || folder->treeViewHandle || !folder->parent || folder->parent == folder) return;
    auto* parentNode = static_cast<Node*>(folder->parent->treeViewHandle);
    if (!parentNode || !parentNode->loaded || !IsShownFolder(*folder)) return;
    const QString name = ToQString(folder->ownItem->name.view());
    // The new folder goes after every sibling whose name sorts equal or lower, ignoring case. For
    // example, "b" among "A", "B", "C" lands at row 2.
    int row = 0;
    while (row < static_cast<int>(parentNode->children.size()) &&
           QString::compare(parentNode->children[static_cast<size_t>(row)]->text, name, Qt::CaseInsensitive) <= 0)
        ++row;
    beginInsertRows(IndexOfNode(parentNode), row, row);
    auto child = std::make_unique<Node>();
    child->folder = folder;
    child->parent = parentNode;
    child->text = name;
    folder->treeViewHandle = child.get();
    parentNode->children.insert(parentNode->children.begin() + row, std::move(child));
    for (size_t i = 0; i < parentNode->children.size(); ++i) parentNode->children[i]->row = static_cast<int>(i);
    endInsertRows();
}

// Row 0 under the invalid parent is the root; a child's row is valid only after Load has built
// that level.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 && root_ ? RootIndex() : QModelIndex();
    Node* node = NodeOf(parent);
    Load(node);
    if (static_cast<size_t>(row) >= node->children.size()) return {};
    return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    Node* node = NodeOf(child);
    if (!node || !node->parent) return {};
    return IndexOfNode(node->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return root_ ? 1 : 0;
    Node* node = NodeOf(parent);
    Load(node);
    return static_cast<int>(node->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Going through rowCount means that asking about children loads one level of the node.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    Node* node = NodeOf(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: return node->text;
    case Qt::DecorationRole:
        // The root always shows the disc icon, including the Audio CD node; folders that are shown
        // as cut get a cut-style icon and dimmed text.
        if (node == root_.get()) return window::BuiltInIcon(QStringLiteral("media-optical"));
        if (IsShownCut(node->folder)) return CutIcon(window::BuiltInIcon(QStringLiteral("folder")));
        return window::BuiltInIcon(QStringLiteral("folder"));
    case Qt::ForegroundRole:
        if (IsShownCut(node->folder)) return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    default: return {};
    }
}

// The Audio CD node, a model without a document, and an audio CD document get no drag, drop or
// edit. When videoCdKind is nonzero, folders whose item comes from a disk file can be dragged and
// dropped on but not renamed.
Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    Node* node = NodeOf(index);
    if (!node || !node->folder || !ctx_ || app::CurrentDocumentKind() == app::DocumentKind::AudioCd) return result;
    result |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (ctx_->videoCdKind != 0 && node->folder->ownItem && image::IsItemFromDiskFile(ctx_, node->folder->ownItem))
        return result;
    return result | Qt::ItemIsEditable;
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Editability comes from flags, so a typed rename obeys the same rules the view used to open
    // the editor.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    Node* node = NodeOf(index);
    // The text is cut to 1024 characters, and empty or unchanged text is refused without calling
    // the services.
    const QString text = value.toString().left(kMaxLabelEdit);
    if (text.isEmpty() || text == node->text) return false;
    if (node == root_.get()) {
        // The root's text is the volume label, and the node changes only when the label was
        // accepted.
        if (!app::RenameServices().SetVolumeLabel(window::ToU16(text))) return false;
        node->text = text;
        emit dataChanged(index, index);
        return true;
    }
    image::ImageFolder* folder = node->folder;
    // Only a result of 1 counts as a rename.
    if (app::RenameServices().RenameTreeFolder(folder, window::ToU16(text)) != 1) return false;
    // The command may have renamed the node already; the name it kept wins.
    if (folder->treeViewHandle == node)
        RenameNode(folder, folder->ownItem ? ToQString(folder->ownItem->name.view()) : text);
    emit FolderRenamed(folder);
    return true;
}

QStringList FolderTreeModel::mimeTypes() const { return {QString::fromLatin1(kItemTransferFormat)}; }

QMimeData* FolderTreeModel::mimeData(const QModelIndexList& indexes) const {
    // Only a single node can be dragged; several indexes give no data, so no drag starts.
    if (indexes.size() != 1) return nullptr;
    Node* node = NodeOf(indexes.front());
    return node ? MakeFolderTransfer(ctx_, node->folder) : nullptr;
}

bool FolderTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex& parent) const {
    Node* node = NodeOf(parent);
    return node && AcceptsItemDrop(data, node->folder);
}

bool FolderTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    Node* node = NodeOf(parent);
    return node && MoveTransferInto(data, node->folder);
}

// Drags offer copy and move, but drops on the tree accept moves only.
Qt::DropActions FolderTreeModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions FolderTreeModel::supportedDropActions() const { return Qt::MoveAction; }

// After the text changes, the siblings are resorted so the renamed node moves to its new place.
void FolderTreeModel::RenameNode(image::ImageFolder* folder, const QString& text) {
    if (!folder || !folder->treeViewHandle || !root_) return;
    auto* node = static_cast<Node*>(folder->treeViewHandle);
    node->text = text;
    const QModelIndex at = IndexOfNode(node);
    emit dataChanged(at, at);
    if (node->parent) SortChildren(node->parent);
}

// Persistent indexes, such as the view's current and selected items, are kept on their nodes.
// Their nodes are recorded before the stable sort, and new indexes are built from the renumbered
// rows afterwards, all between the two layout signals.
void FolderTreeModel::SortChildren(Node* node) {
    if (KeepsDocumentOrder(ctx_)) return;
    const QModelIndex parentIndex = IndexOfNode(node);
    emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<Node*> nodesBefore;
    for (const QModelIndex& index : before) nodesBefore.push_back(NodeOf(index));
    std::stable_sort(node->children.begin(), node->children.end(), [](const auto& a, const auto& b) {
        return QString::compare(a->text, b->text, Qt::CaseInsensitive) < 0;
    });
    for (size_t i = 0; i < node->children.size(); ++i) node->children[i]->row = static_cast<int>(i);
    QModelIndexList after;
    for (Node* moved : nodesBefore) after.push_back(IndexOfNode(moved));
    changePersistentIndexList(before, after);
    emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace window
