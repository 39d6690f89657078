/*
 * Table model behind the file list, with one Row per visible item of the shown folder. MakeRow
 * computes each row's sort keys and display texts once, when the folder is shown or the item is
 * refreshed. ShowFolder rebuilds and sorts all rows; SetSort sorts them again in place and moves
 * persistent indexes by item pointer, so selections follow their items. Edits go through the
 * rename service and update the row's keys. Drags and drops are handed to the item_drag helpers,
 * with the drop target being either a folder row or the shown folder.
 */
#include "window/panes/item_list_model.h"

#include "window/panes/type_icons.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

#include <algorithm>
#include <unordered_map>

#include "app/document_lifecycle.h"
#include "app/document_password.h"
#include "app/rename_services.h"
#include "window/panes/item_drag.h"
#include "window/panes/list_cells.h"
#include "foundation/dates.h"
#include "foundation/language.h"
#include "window/faces/icons.h"
#include "window/faces/qt_text.h"
#include "foundation/window_faces.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"

namespace window {

namespace {

// Every folder gets this same size key. Folders are ordered apart from files anyway, so two
// folders always tie on size and fall back to their names.
constexpr uint64_t kFolderSortSize = 2048;
// Language string ids; headerData gives each its English fallback.
constexpr uint32_t kStrName = 30000, kStrType = 30010, kStrSize = 30020, kStrModified = 30030;
// 0xFF0000 as the old colour word: blue.
const QColor kHighlightColour(0, 0, 0xFF);

}  // namespace

ItemListModel::ItemListModel(QObject* parent) : QAbstractTableModel(parent) {}

ItemListModel::Row ItemListModel::MakeRow(image::ImageItem* item) const {
    Row row;
    row.item = item;
    row.folder = IsFolderItem(*item);
    row.name = ToQString(item->name.view());
    row.foldedName = row.name.toCaseFolded();
    // Stays false while no document is set.
    row.encrypted = ctx_ && app::ItemDataEncrypted(*ctx_, *item);
    // The type text is looked up once per item and kept in it.
    image::ImageItemSide& side = item->EditSide();
    // An empty typeText means the lookup has not run yet; the result is cached on the item's side
    // record, so later refreshes skip it.
    if (side.typeText.empty()) {
        const foundation::ItemTypeInfo info = foundation::GetItemTypeInfo(item->name.view(), row.folder);
        side.typeText = info.typeText;
        side.iconIndexPlusOne = info.iconIndex + 1;
    }
    row.type = ToQString(side.typeText);
    // For a Video CD the size comes from GetItemDataSize rather than from the item's own size
    // field.
    const int64_t size = ctx_ && ctx_->videoCdKind != 0 ? image::GetItemDataSize(ctx_, item) : item->size;
    row.size = row.folder ? kFolderSortSize : static_cast<uint64_t>(size);
    // Folder rows keep an empty size text.
    if (!row.folder) row.sizeText = ToQString(SizeCellText(size));
    // Prefers the item's own time, then the document's fixedItemTime; when both are 0, the date is
    // copied raw from the item's record header.
    const int64_t time = item->time != 0 ? int64_t{item->time} : ctx_ ? ctx_->fixedItemTime : 0;
    if (time != 0) {
        foundation::UnixTimeToIsoRecordDate(time, row.date);
    } else {
        std::copy_n(item->recordHeader.begin() + image::dr::kDate, row.date.size(), row.date.begin());
    }
    row.dateText = ToQString(foundation::FormatRecordDateText(row.date));
    return row;
}

void ItemListModel::ShowFolder(image::ImageContext* ctx, image::ImageFolder* folder) {
    beginResetModel();
    ctx_ = ctx;
    folder_ = folder;
    rows_.clear();
    if (folder) {
        // A negative itemCount is clamped to 0. This only reserves space: the rows come from
        // walking the folder's item list.
        rows_.reserve(static_cast<size_t>(std::max<int64_t>(folder->itemCount, 0)));
        for (image::ImageItem* item = folder->firstItem; item; item = item->next)
            if (IsVisibleItem(*item)) rows_.push_back(MakeRow(item));
        // Sorted before endResetModel, so views only ever see ordered rows.
        SortRows();
    }
    endResetModel();
}

void ItemListModel::Clear() { ShowFolder(nullptr, nullptr); }

void ItemListModel::RemoveItem(const image::ImageItem* item) {
    const int row = RowOf(item);
    // Items not shown are ignored.
    if (row < 0) return;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void ItemListModel::RefreshItem(const image::ImageItem* item) {
    const int row = RowOf(item);
    if (row < 0) return;
    // Rebuilt from the item so a new name or size shows. The row keeps its position and is not
    // sorted again until the next sort.
    rows_[static_cast<size_t>(row)] = MakeRow(rows_[static_cast<size_t>(row)].item);
    emit dataChanged(index(row, 0), index(row, kListColumns - 1));
}

void ItemListModel::SortRows() {
    // The keys were made once per fill; a stable sort keeps equal rows in
    // the folder's own order.
    const int column = sortColumn_;
    const bool ascending = ascending_;
    std::stable_sort(rows_.begin(), rows_.end(), [column, ascending](const Row& a, const Row& b) {
        int order = 0;
        // Folders come first in ascending order and last in descending order. Descending, a folder
        // compared with a file gets order -1, so the folder-before-file test is false and the
        // files come first.
        if (a.folder != b.folder) {
            order = a.folder ? -1 : 1;
            return ascending ? order < 0 : order > 0;
        }
        // Column 1 compares sizes, column 2 compares type texts case-sensitively, and column 3
        // compares the date bytes lexicographically; column 0 and ties fall through to the name.
        if (column == 1 && a.size != b.size) order = a.size < b.size ? -1 : 1;
        else if (column == 2) order = QString::compare(a.type, b.type, Qt::CaseSensitive);
        else if (column == 3) order = std::lexicographical_compare(a.date.begin(), a.date.end(), b.date.begin(), b.date.end())
                                          ? -1
                                          : (a.date == b.date ? 0 : 1);
        // Names are compared case-folded: "Readme" and "readme" tie, and the stable sort keeps
        // them in folder order.
        if (order == 0) order = QString::compare(a.foldedName, b.foldedName, Qt::CaseSensitive);
        return ascending ? order < 0 : order > 0;
    });
}

void ItemListModel::SetSort(int column, bool ascending) {
    // An out-of-range column leaves the sort unchanged.
    if (column < 0 || column >= kListColumns) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are recorded as items before the sort and mapped back to their new rows
    // afterwards; the lookup table is built only when indexes exist.
    const QModelIndexList before = persistentIndexList();
    std::vector<image::ImageItem*> items;
    for (const QModelIndex& index : before) items.push_back(ItemAt(index.row()));
    sortColumn_ = column;
    ascending_ = ascending;
    SortRows();
    std::unordered_map<const image::ImageItem*, int> rowOf;
    if (!before.isEmpty())
        for (size_t i = 0; i < rows_.size(); ++i) rowOf.emplace(rows_[i].item, static_cast<int>(i));
    QModelIndexList after;
    for (size_t i = 0; i < items.size(); ++i) {
        auto found = rowOf.find(items[i]);
        // Each index keeps its column; an item that is no longer shown maps to an invalid index.
        after.push_back(found == rowOf.end() ? QModelIndex()
                                             : index(found->second, before[static_cast<qsizetype>(i)].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // All header sections are reported changed after the new order is set.
    emit headerDataChanged(Qt::Horizontal, 0, kListColumns - 1);
}

void ItemListModel::sort(int column, Qt::SortOrder order) { SetSort(column, order == Qt::AscendingOrder); }

image::ImageItem* ItemListModel::ItemAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
    return rows_[static_cast<size_t>(row)].item;
}

int ItemListModel::RowOf(const image::ImageItem* item) const {
    // Linear search; -1 when the item is not shown.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item == item) return static_cast<int>(i);
    return -1;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    // Child indexes are rejected because the table is flat.
    if (!index.isValid() || index.parent().isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::EditRole:
        // The editor starts from the plain name, without the encryption mark.
        return index.column() == 0 ? row.name : QVariant();
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        // The mark is shown only: the name edited, sorted and searched is the item's own.
        case 0: return row.encrypted ? row.name + QStringLiteral(" *") : row.name;
        case 1: return row.sizeText;
        case 2: return row.type;
        case 3: return row.dateText;
        default: return {};
        }
    case Qt::DecorationRole:
        if (index.column() != 0) return {};
        // IsShownCut consults the clipboard on every call, so cut items dim without a model reset.
        if (IsShownCut(row.item))
            return CutIcon(row.folder ? window::BuiltInIcon(QStringLiteral("folder")) : TypeIconForName(row.name));
        if (row.folder) return window::BuiltInIcon(QStringLiteral("folder"));
        return TypeIconForName(row.name);
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // Cut dimming takes precedence over the highlight colour.
        if (IsShownCut(row.item)) return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        // The highlight applies only to documents with format code 150 and to items whose side
        // record is marked.
        if (ctx_ && ctx_->formatCode == 150 && row.item->Side().highlight) return kHighlightColour;
        return {};
    // The row's item, carried as a raw pointer.
    case kItemRole: return QVariant::fromValue(static_cast<void*>(row.item));
    default: return {};
    }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumns) return {};
    // The size header is right-aligned, matching its cells.
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return ToQString(foundation::GetLangString(kStrName, u"Name"));
    case 1: return ToQString(foundation::GetLangString(kStrSize, u"Size"));
    case 2: return ToQString(foundation::GetLangString(kStrType, u"Type"));
    // The default case serves section 3.
    default: return ToQString(foundation::GetLangString(kStrModified, u"Modified"));
    }
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    const image::ImageItem* item = index.isValid() ? ItemAt(index.row()) : nullptr;
    // The invalid index is the list's empty area, which stands for the shown folder and accepts
    // drops.
    if (!index.isValid()) return result | Qt::ItemIsDropEnabled;   // the shown folder
    if (item) {
        result |= Qt::ItemIsDragEnabled;
        // Folder rows accept drops; file rows do not.
        if (item->ownFolder) result |= Qt::ItemIsDropEnabled;
    }
    // Only the name column is editable, and only when a document is set and it is not an audio CD.
    if (!item || index.column() != 0 || !ctx_ || app::CurrentDocumentKind() == app::DocumentKind::AudioCd) return result;
    // Track files of a Video CD keep the names the disc layout gives them.
    if (ctx_->videoCdKind != 0 && image::IsItemFromDiskFile(ctx_, item)) return result;
    return result | Qt::ItemIsEditable;
}

bool ItemListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Going through flags makes any setData obey the edit rules, and it also guarantees that the
    // row index is in range.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString text = value.toString();
    Row& row = rows_[static_cast<size_t>(index.row())];
    // An empty name or an unchanged name is not treated as an edit.
    if (text.isEmpty() || text == row.name) return false;
    // A nonzero result from the service means the rename failed; the row is left as it was.
    if (app::RenameServices().RenameListItem(row.item, window::ToU16(text)) != 0) return false;
    // The row takes the name the item now holds, not the text that was typed.
    row.name = ToQString(row.item->name.view());
    row.foldedName = row.name.toCaseFolded();
    emit dataChanged(index, index);
    // Emitted only for rows that are folders.
    if (row.item->ownFolder) emit FolderRenamed(row.item->ownFolder);
    return true;
}

QStringList ItemListModel::mimeTypes() const { return {QString::fromLatin1(kItemTransferFormat)}; }

QMimeData* ItemListModel::mimeData(const QModelIndexList& indexes) const {
    // Rows are sorted and made unique, so each item goes once and in row order, however many
    // columns of it are selected.
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.column() == 0) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<image::ImageItem*> items;
    for (int row : rows)
        if (image::ImageItem* item = ItemAt(row)) items.push_back(item);
    // Null when any selected item may not be dragged.
    return MakeListTransfer(ctx_, folder_, std::move(items));
}

// A drop on a folder row goes into that folder; a drop on a file row or on the empty area goes
// into the shown folder.
image::ImageFolder* ItemListModel::DropTarget(const QModelIndex& parent) const {
    const image::ImageItem* item = parent.isValid() ? ItemAt(parent.row()) : nullptr;
    return item && item->ownFolder ? item->ownFolder : folder_;
}

bool ItemListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const {
    return AcceptsItemDrop(data, DropTarget(parent));
}

bool ItemListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    return MoveTransferInto(data, DropTarget(parent));
}

// Drags offer both copy and move, but drops are accepted only as moves.
Qt::DropActions ItemListModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions ItemListModel::supportedDropActions() const { return Qt::MoveAction; }

void ItemListModel::RefreshTitles() { emit headerDataChanged(Qt::Horizontal, 0, kListColumns - 1); }

}  // namespace window
