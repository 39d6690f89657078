// The console's folder listing. A large listing is formatted a run of
// folders at a time on a few threads and written in order as the runs are
// done: the tree is only read while it is listed.

#include "cmdline/folder_listing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/extract_helpers.h"
#include "cmdline/switch_values.h"
#include "foundation/console.h"
#include "foundation/dates.h"
#include "foundation/memory.h"
#include "foundation/messages.h"
#include "foundation/sizes.h"
#include "image/build/add_disk_files.h"
#include "image/document/image_context.h"
#include "image/detect/quiet_read_scope.h"
#include "image/iso/iso_files_on_demand.h"
#include "platform/format.h"
#include "platform/text.h"

namespace cmdline {
namespace {

// The shown date of an item, as UTF-8. The items of one folder mostly share
// their date, so the last one converted is kept: a large listing converts a
// few dates, not one per line.
class ItemDates {
public:
    const std::string& TextOf(const image::ImageItem& item) {
        const auto& header = item.recordHeader;
        std::array<uint8_t, image::dr::kDateBytes> date;
        std::copy_n(header.data() + image::dr::kDate, date.size(), date.begin());
        const bool fromTime = std::all_of(date.begin(), date.end(), [](uint8_t b) { return b == 0; });
        if (valid_ && fromTime == fromTime_ && (fromTime ? item.time == time_ : date == date_)) return text_;
        valid_ = true;
        fromTime_ = fromTime;
        time_ = item.time;
        date_ = date;
        if (fromTime) {
            std::array<uint8_t, image::dr::kDateBytes> converted{};
            foundation::UnixTimeToIsoRecordDate(item.time, converted);
            text_ = platform::Utf16ToUtf8(foundation::FormatRecordDateText(converted));
        } else {
            text_ = platform::Utf16ToUtf8(foundation::FormatRecordDateText(date));
        }
        return text_;
    }

private:
    bool valid_ = false;
    bool fromTime_ = false;
    decltype(image::ImageItem::time) time_{};
    std::array<uint8_t, image::dr::kDateBytes> date_{};
    std::string text_;
};

// `text` padded with spaces to `width` characters, on the left when `right`.
// The texts padded are ASCII, so bytes are characters.
void AppendPadded(std::string& out, std::string_view text, size_t width, bool right) {
    const size_t pad = text.size() < width ? width - text.size() : 0;
    if (right) out.append(pad, ' ');
    out.append(text);
    if (!right) out.append(pad, ' ');
}

// The name as ShowableText shows it, in UTF-8. Names with no control
// character, nearly all, convert straight.
void AppendShowable(std::string& out, std::u16string_view name) {
    // Printable ASCII, nearly every name, is copied a unit a byte in one pass.
    const size_t at = out.size();
    out.resize(at + name.size());
    char* to = out.data() + at;
    size_t i = 0;
    while (i < name.size() && name[i] >= 0x20 && name[i] < 0x7F) to[i] = char(name[i]), ++i;
    if (i == name.size()) return;
    out.resize(at);
    const bool plain = std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    });
    platform::AppendUtf16AsUtf8(out, plain ? name : std::u16string_view(ShowableText(name)));
}

// The entries shown for a folder: not "." or "..", folders first, then by name
// without case.
std::vector<image::ImageItem*> SortedChildren(image::ImageFolder* folder) {
    std::vector<image::ImageItem*> items;
    for (image::ImageItem* item = folder->firstItem; item; item = item->next)
        if (!image::IsDotOrDotDot(item)) items.push_back(item);
    const auto before = [](const image::ImageItem* a, const image::ImageItem* b) {
        const bool aFolder = image::IsFolderItem(a), bFolder = image::IsFolderItem(b);
        if (aFolder != bFolder) return aFolder;
        const int c = platform::CompareNoCase(a->name.view(), b->name.view());
        return c != 0 ? c < 0 : a->name.view() < b->name.view();
    };
    // A read image's folder mostly comes in its directory's order or the
    // reverse, which is already ours: one pass instead of a sort.
    if (std::is_sorted(items.rbegin(), items.rend(), before)) std::reverse(items.begin(), items.end());
    else if (!std::is_sorted(items.begin(), items.end(), before)) std::sort(items.begin(), items.end(), before);
    return items;
}

std::u16string ShownFolderPath(const image::ImageFolder* folder) {
    std::u16string path = u"/" + folder->path;
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    return ShowableText(path);
}

// The date and the size (or "<DIR>") are each padded to this width, and two
// spaces follow each.
constexpr size_t kFieldWidth = 18;
constexpr size_t kHeadWidth = 2 * (kFieldWidth + 2);

// One folder's block added to `block`; `stats` gets the folder's own counts,
// as GetTreeStatistics gives them without recursing.
// `names` holds the names of files read for the folder (a tree opened for
// this listing holds its files only while their folder is listed); false when
// they could not be read again.
bool FormatFolder(image::ImageContext* ctx, image::ImageFolder* folder, image::NameArena& names, ItemDates& dates,
                  std::string& block, image::TreeStatistics& stats) {
    const image::FolderFilesLoaded files(*ctx, folder, names);
    image::GetTreeStatistics(ctx, folder, &stats, false);
    const std::vector<image::ImageItem*> items = SortedChildren(folder);
    if (items.empty()) return !files.Failed();
    block += "Objects in ";
    platform::AppendUtf16AsUtf8(block, ShownFolderPath(folder));
    block += ":\r\n\r\n";
    for (const image::ImageItem* item : items) {
        const std::string& date = dates.TextOf(*item);
        std::string_view size = "<DIR>";
        char digits[foundation::kThousandsChars];
        const bool folderItem = image::IsFolderItem(item);
        if (!folderItem) {
            const int64_t bytes = image::GetItemDataSize(ctx, item);
            size = {digits, foundation::FormatThousandsInto(uint64_t(std::max<int64_t>(bytes, 0)), digits)};
        }
        if (date.size() <= kFieldWidth && size.size() <= kFieldWidth) {
            // The line up to the name is always kHeadWidth characters then:
            // made in place and added at once.
            char head[kHeadWidth];
            std::memset(head, ' ', sizeof head);
            std::memcpy(head, date.data(), date.size());
            char* field = head + kFieldWidth + 2;
            std::memcpy(folderItem ? field : field + kFieldWidth - size.size(), size.data(), size.size());
            block.append(head, sizeof head);
        } else {
            AppendPadded(block, date, kFieldWidth, false);
            block += "  ";
            AppendPadded(block, size, kFieldWidth, !folderItem);
            block += "  ";
        }
        AppendShowable(block, item->name.view());
        // A link shows where it points, as ls -l shows it.
        if (item->flags & image::item_flag::kSymbolicLink) {
            std::string target;
            if (app::ReadSymbolicLinkTarget(*ctx, *item, target)) {
                block += " -> ";
                AppendShowable(block, platform::Utf8ToUtf16(target));
            }
        }
        block += "\r\n";
    }
    platform::AppendUtf16AsUtf8(block, ListingCountsLine(stats));
    block += "\r\n\r\n";
    return !files.Failed();
}

// The deepest folder chain listed; deeper folders are not walked.
constexpr int32_t kMaxListDepth = image::kMaxFolderPathLevels;

// The folders listed, in their order: parents before their subfolders,
// subfolders in their own order, with a work list however deep the tree.
// `whole` as WriteFolderListing returns it; `entries` the items they hold.
std::vector<image::ImageFolder*> FoldersInListingOrder(const image::ImageContext& ctx, image::ImageFolder* top,
                                                       bool recursive, bool& whole, int64_t& entries) {
    std::vector<image::ImageFolder*> order;
    std::vector<std::pair<image::ImageFolder*, int32_t>> work{{top, 0}};
    std::vector<image::ImageFolder*> subfolders;
    whole = true;
    entries = 0;
    while (!work.empty()) {
        auto [folder, depth] = work.back();
        work.pop_back();
        order.push_back(folder);
        entries += folder->itemCount + image::FilesLeftOut(ctx, folder);
        if (!recursive || depth >= kMaxListDepth) {
            whole = whole && !folder->firstSubfolder;
            continue;
        }
        subfolders.clear();
        for (image::ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) {
            if (sub->ownItem && !image::IsDotOrDotDot(sub->ownItem)) subfolders.push_back(sub);
            else if (!sub->ownItem) whole = false;   // counted by GetTreeStatistics, not listed
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) work.push_back({*it, depth + 1});
    }
    return order;
}

// Runs of about this many entries: a few hundred kilobytes of text each,
// written in one piece.
constexpr int64_t kPieceEntries = 4096;

// A run of consecutive folders of the order, formatted on its own.
struct Piece {
    size_t first = 0;
    size_t end = 0;
    std::string text;
    image::TreeStatistics counts;
    bool failed = false;   // out of memory on a helper: formatted again in order
    bool unread = false;   // a folder's files could not be read again
};

// Bytes a listing takes for an entry, about: its line of about 60 and a name.
constexpr size_t kBytesPerEntry = 72;

void FormatPiece(image::ImageContext* ctx, const std::vector<image::ImageFolder*>& order, Piece& piece) {
    ItemDates dates;
    image::NameArena names;
    piece.text.clear();
    piece.counts = {};
    piece.unread = false;
    // Room for the whole piece at once rather than a copy at each doubling.
    size_t entries = 0;
    for (size_t i = piece.first; i < piece.end; ++i)
        entries += size_t(std::max<int64_t>(order[i]->itemCount + image::FilesLeftOut(*ctx, order[i]), 0));
    const size_t had = piece.text.capacity();
    piece.text.reserve(std::min<size_t>(entries, kPieceEntries * 4) * kBytesPerEntry);
    // A new buffer is filled whole: mapped at once rather than a fault a page.
    if (piece.text.capacity() > had) foundation::PrefaultForWriting(piece.text.data(), piece.text.capacity());
    for (size_t i = piece.first; i < piece.end; ++i) {
        image::TreeStatistics stats;
        if (!FormatFolder(ctx, order[i], names, dates, piece.text, stats)) piece.unread = true;
        image::AddFolderCounts(piece.counts, stats);
    }
}

// Below this many entries one thread lists faster than it could start others.
constexpr int64_t kHelpedFromEntries = 16384;
constexpr unsigned kMostHelpers = 3;

std::vector<Piece> SplitIntoPieces(const image::ImageContext& ctx, const std::vector<image::ImageFolder*>& order) {
    std::vector<Piece> pieces;
    int64_t entries = 0;
    size_t first = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        entries += order[i]->itemCount + image::FilesLeftOut(ctx, order[i]);
        if (entries >= kPieceEntries || i + 1 == order.size()) {
            Piece piece;
            piece.first = first;
            piece.end = i + 1;
            pieces.push_back(std::move(piece));
            first = i + 1;
            entries = 0;
        }
    }
    return pieces;
}

// Pieces handed out to helpers and this thread; each is written as soon as
// it and every piece before it are done.
class PieceWork {
public:
    PieceWork(image::ImageContext* ctx, const std::vector<image::ImageFolder*>& order, std::vector<Piece>& pieces)
        : ctx_(ctx), order_(order), pieces_(pieces), done_(pieces.size()) {
        for (auto& d : done_) d.store(false, std::memory_order_relaxed);
    }

    void Help() {
        for (size_t i; (i = next_.fetch_add(1)) < pieces_.size();) {
            try {
                pieces_[i].text = TakeSpare();
                FormatPiece(ctx_, order_, pieces_[i]);
            } catch (const std::bad_alloc&) {
                pieces_[i].text = std::string();
                pieces_[i].failed = true;
            }
            Finish(i);
        }
    }

    // Writes every piece in order, formatting those no helper has taken.
    void WriteInOrder(image::TreeStatistics& sum) {
        for (size_t i = 0; i < pieces_.size(); ++i) {
            // While the next piece is still being made elsewhere, this
            // thread makes a later one.
            while (!done_[i].load(std::memory_order_acquire)) {
                const size_t j = next_.fetch_add(1);
                if (j >= pieces_.size()) {
                    std::unique_lock<std::mutex> hold(lock_);
                    changed_.wait(hold, [&] { return done_[i].load(std::memory_order_acquire); });
                    break;
                }
                pieces_[j].text = TakeSpare();
                FormatPiece(ctx_, order_, pieces_[j]);
                Finish(j);
            }
            Piece& piece = pieces_[i];
            if (piece.failed) FormatPiece(ctx_, order_, piece);
            foundation::ConsoleWriteUtf8(piece.text);
            image::AddFolderCounts(sum, piece.counts);
            // Marked as the open marks a directory it cannot read.
            if (piece.unread) ctx_->warningBits |= foundation::image_warning::kDirectoryError;
            // Its buffer serves a later piece: its pages are in place.
            std::lock_guard<std::mutex> hold(lock_);
            spare_.push_back(std::move(piece.text));
            piece.text = std::string();
        }
    }

private:
    std::string TakeSpare() {
        std::lock_guard<std::mutex> hold(lock_);
        if (spare_.empty()) return {};
        std::string text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }

    void Finish(size_t i) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_[i].store(true, std::memory_order_release);
        }
        changed_.notify_all();
    }

    image::ImageContext* ctx_;
    const std::vector<image::ImageFolder*>& order_;
    std::vector<Piece>& pieces_;
    std::vector<std::atomic<bool>> done_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> spare_;   // buffers of pieces written
};

unsigned HelperCount(const image::ImageContext& ctx, int64_t entries, size_t pieces) {
    if (entries < kHelpedFromEntries || pieces < 2) return 0;
    // Files read while their folder is listed go through the document's
    // reader, which serves one thread: a listing that reads them runs on
    // this thread alone (and touches far less memory than helpers would).
    if (ctx.isoFilesOnDemand) return 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::min<size_t>({kMostHelpers, cores - 1, pieces - 1}));
}

}  // namespace

std::u16string ListingCountsLine(const image::TreeStatistics& stats) {
    // The bytes of the files counted: a mixed-mode disc's audio tracks
    // belong to no folder, so no folder's total holds them.
    return platform::Format(u"%d Files, %d Folders", stats.fileCount, stats.folderCount + 2) +
           platform::Format(u"  %s %s", foundation::FormatThousands(uint64_t(std::max<int64_t>(stats.fileBytes, 0))),
                            u"bytes");
}

bool WriteFolderListing(image::ImageContext* ctx, image::ImageFolder* top, bool recursive,
                        image::TreeStatistics& sum) {
    bool whole = true;
    int64_t entries = 0;
    // Directories read again while listed ask nothing: the open read them
    // whole, and what fails now is told as damage once the listing ends.
    std::optional<image::QuietReadScope> quiet;
    if (ctx->isoFilesOnDemand) quiet.emplace(*ctx);
    const std::vector<image::ImageFolder*> order = FoldersInListingOrder(*ctx, top, recursive, whole, entries);
    std::vector<Piece> pieces = SplitIntoPieces(*ctx, order);
    PieceWork work(ctx, order, pieces);
    std::vector<std::thread> helpers;
    // Joined however this thread leaves, before the work they share goes.
    struct JoinHelpers {
        std::vector<std::thread>& threads;
        ~JoinHelpers() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } join{helpers};
    const unsigned wanted = HelperCount(*ctx, entries, pieces.size());
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back([&work] { work.Help(); });
        } catch (const std::system_error&) {
            break;   // fewer helpers; this thread does the rest
        }
    }
    work.WriteInOrder(sum);
    return whole;
}

}  // namespace cmdline
