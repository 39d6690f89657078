/*
 * Adapts files, pieces of files, memory buffers, volume sets and document items to the library's
 * stream interfaces. The input streams serve reads, seeks and sizes through their view tables.
 * CArcOutStream passes writes and sizes to an OutputTarget, of which FileTarget, MemoryTarget and
 * VolumeTarget are the kinds. The static T functions find the object behind a view with OwnerOf
 * and run its method under Guarded. The Make and Open functions create the objects and hand out a
 * reference to their view, and ComputeSeek is the seek arithmetic all three streams share.
 */
#include "containers/archive/arc_streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/read_ahead.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"
#include "image/document/item_tree.h"
#include "image/document/pause_cancel.h"
#include "image/iso/iso_reader.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"

namespace containers::archive {
namespace {

// Bounds a single read of either input stream, whatever size the caller asks for.
constexpr uint32_t kMaxReadBytes = 4u << 20;

HResult LastErrorResult() { return FromWin32(platform::GetLastError()); }

// --- Input over a file ------------------------------------------------------

class CArcFileInStream final : public ComObject {
public:
    // pieces are stretches of the file read back to back as one stream; patches are bytes laid
    // over given stream positions after each read.
    CArcFileInStream(foundation::UniqueFile file, std::u16string path, std::vector<StreamPiece> pieces,
                     std::vector<StreamPatch> patches)
        : file_(std::move(file)), path_(std::move(path)), pieces_(std::move(pieces)), patches_(std::move(patches)),
          inView_{&kInTable, this},
          sizeView_{&kSizeTable, this} {}

    ComRef InStream() { return Ref(inView_); }

private:
    // IUnknown and both stream interfaces answer with the same view, the size interface with the
    // second; any other id gets nothing.
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidInStream) || SameGuid(iid, kIidSequentialInStream))
            return &inView_;
        if (SameGuid(iid, kIidStreamGetSize)) return &sizeView_;
        return nullptr;
    }

    // The file offset of the stream's position and the bytes from there to
    // the end of its piece; false past the last piece.
    bool Locate(uint64_t position, uint64_t& offset, uint64_t& left) const {
        // With no pieces the stream is the file itself: the offset is the position and the piece
        // never ends.
        if (pieces_.empty()) {
            offset = position;
            left = UINT64_MAX;
            return true;
        }
        // Subtracts each piece's length until the position falls inside one. With pieces of 100
        // and 50 bytes, position 120 is byte 20 of the second: its offset plus 20, with 30 bytes
        // left.
        for (const StreamPiece& piece : pieces_) {
            if (position < piece.bytes) {
                offset = piece.offset + position;
                left = piece.bytes - position;
                return true;
            }
            position -= piece.bytes;
        }
        return false;
    }
    bool Size(uint64_t& size) const {
        // Over pieces the size is their sum, not the file's, so a seek from the end lands at the
        // end of the last piece.
        if (pieces_.empty()) return platform::FileGetSize(file_.get(), size);
        size = 0;
        for (const StreamPiece& piece : pieces_) size += piece.bytes;
        return true;
    }

    HResult Read(void* data, uint32_t size, uint32_t* processed) {
        if (processed) *processed = 0;
        if (size == 0) return kOk;
        if (!data) return kInvalidArg;
        uint64_t offset = 0;
        uint64_t left = 0;
        // Past the last piece the read gives 0 bytes with kOk, which a reader takes as the end of
        // the stream.
        if (!Locate(position_, offset, left)) return kOk;
        // A read never crosses the end of a piece, so it may give fewer bytes than asked; the
        // caller reads again for the rest.
        const size_t want = size_t(std::min<uint64_t>(std::min(size, kMaxReadBytes), left));
        const int64_t got = readAhead_.Read(file_.get(), offset, static_cast<uint8_t*>(data), want);
        if (got < 0) {
            ShowArchiveStreamError(StreamErrorKind::Reading, path_);
            return kFail;
        }
        // Patches are placed by stream position, not file offset, so they land on the same bytes
        // however the pieces map onto the file.
        Patch(position_, static_cast<uint8_t*>(data), uint64_t(got));
        position_ += uint64_t(got);
        if (processed) *processed = uint32_t(got);
        return kOk;
    }
    // Lays the patches over the bytes read from stream position `at`.
    void Patch(uint64_t at, uint8_t* data, uint64_t count) const {
        // Copies the overlap of the bytes read with each patch. A read of positions 0 to 100 with
        // a 4-byte patch at 98 copies the patch's first 2 bytes to data + 98. A patch whose end
        // would pass UINT64_MAX is skipped.
        for (const StreamPatch& patch : patches_) {
            const uint64_t from = std::max(at, patch.position);
            if (patch.bytes.size() > UINT64_MAX - patch.position) continue;
            const uint64_t to = std::min(at + count, patch.position + patch.bytes.size());
            if (from >= to) continue;
            std::memcpy(data + (from - at), patch.bytes.data() + (from - patch.position), size_t(to - from));
        }
    }
    HResult Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
        uint64_t end = 0;
        // Only a seek from the end needs the size; if it cannot be read, the platform's error is
        // returned.
        if (origin == 2 && !Size(end)) return LastErrorResult();
        HResult error = kOk;
        // position_ is changed only when ComputeSeek succeeds; on failure it keeps its value and
        // the error is returned.
        if (!ComputeSeek(position_, end, offset, origin, position_, error)) return error;
        if (newPosition) *newPosition = position_;
        return kOk;
    }
    HResult GetSize(uint64_t* size) {
        if (!size) return kInvalidArg;
        if (!Size(*size)) return LastErrorResult();
        return kOk;
    }

    // The view table's entry points: s is the view, OwnerOf finds the stream that holds it, and
    // Guarded runs the call.
    static HResult TRead(void* s, void* d, uint32_t n, uint32_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcFileInStream>(s)->Read(d, n, p); });
    }
    static HResult TSeek(void* s, int64_t o, uint32_t w, uint64_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcFileInStream>(s)->Seek(o, w, p); });
    }
    static HResult TSize(void* s, uint64_t* n) {
        return Guarded(s, [&] { return OwnerOf<CArcFileInStream>(s)->GetSize(n); });
    }
    static constexpr InStreamVtbl kInTable{{kViewUnknown, TRead}, TSeek};
    static constexpr StreamGetSizeVtbl kSizeTable{kViewUnknown, TSize};

    foundation::UniqueFile file_;
    std::u16string path_;
    std::vector<StreamPiece> pieces_;   // empty: the whole file
    std::vector<StreamPatch> patches_;
    uint64_t position_ = 0;
    // Serves the file reads, so consecutive small reads of the library need not each reach the
    // file.
    ReadAheadWindow readAhead_;
    ComView inView_;
    ComView sizeView_;
};

// --- Output -----------------------------------------------------------------

class CArcOutStream final : public ComObject {
public:
    CArcOutStream(std::shared_ptr<OutputTarget> target, const OutStreamOptions& options,
                  std::shared_ptr<uint64_t> written)
        : target_(std::move(target)), options_(options), written_(std::move(written)), view_{&kTable, this} {
        TakeCallerOperation();
    }

    ComRef OutStream() { return Ref(view_); }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidOutStream) || SameGuid(iid, kIidSequentialOutStream))
            return &view_;
        return nullptr;
    }

    HResult Write(const void* data, uint32_t size, uint32_t* processed) {
        if (processed) *processed = 0;
        // A paused operation waits here. A return of 0 ends the write with kAbort before any byte
        // is written, even for a write of 0 bytes.
        if (options_.progress && image::WaitIfPaused(options_.progress) == 0) return kAbort;
        if (size == 0) return kOk;
        if (!data) return kInvalidArg;
        if (!target_->WriteAt(position_, data, size)) {
            // Records a failed write only when no status is set yet, so an earlier cause stays the
            // one reported.
            if (foundation::OperationStatus.load() == foundation::kStatusNone)
                foundation::OperationStatus = foundation::kStatusWriteFailed;
            if (options_.showErrors) ShowArchiveStreamError(options_.errorKind, target_->Name());
            return LastErrorResult();
        }
        position_ += size;
        // written is shared with whoever made the stream, so the byte count can still be read
        // after the stream is released.
        if (written_) *written_ += size;
        if (options_.tally) options_.tally->fetch_add(int64_t(size), std::memory_order_relaxed);
        if (processed) *processed = size;
        // Progress is added per write only when the options ask for it and the callbacks have an
        // AddDone.
        if (options_.reportWrites && options_.progress && options_.progress->AddDone)
            options_.progress->AddDone(int64_t(size));
        return kOk;
    }
    HResult Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
        HResult error = kOk;
        // Seeks from the end use the target's End, the furthest byte written or the size last set.
        if (!ComputeSeek(position_, target_->End(), offset, origin, position_, error)) return error;
        if (newPosition) *newPosition = position_;
        return kOk;
    }
    HResult SetSize(uint64_t size) {
        if (!target_->SetSize(size)) {
            if (options_.showErrors) ShowArchiveStreamError(options_.errorKind, target_->Name());
            return LastErrorResult();
        }
        return kOk;
    }

    static HResult TWrite(void* s, const void* d, uint32_t n, uint32_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcOutStream>(s)->Write(d, n, p); });
    }
    static HResult TSeek(void* s, int64_t o, uint32_t w, uint64_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcOutStream>(s)->Seek(o, w, p); });
    }
    static HResult TSetSize(void* s, uint64_t n) {
        return Guarded(s, [&] { return OwnerOf<CArcOutStream>(s)->SetSize(n); });
    }
    static constexpr OutStreamVtbl kTable{{kViewUnknown, TWrite}, TSeek, TSetSize};

    std::shared_ptr<OutputTarget> target_;
    OutStreamOptions options_;
    std::shared_ptr<uint64_t> written_;
    uint64_t position_ = 0;
    ComView view_;
};

// Zeros of an extracted file are left as holes in pieces of this size, at
// this alignment in the file: the block size of the usual file systems.
constexpr size_t kHoleGrainBytes = 4096;

bool AllZeros(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

class FileTarget final : public OutputTarget {
public:
    FileTarget(platform::FileHandle file, std::u16string name, FileTargetKind kind)
        : file_(file), name_(std::move(name)), sparse_(kind == FileTargetKind::Sparse) {}
    // Only writes at or past the end of the data delivered so far may leave holes; a write inside
    // it is written as given.
    bool WriteAt(uint64_t position, const void* data, size_t size) override {
        if (sparse_ && position >= end_) return WriteSparse(position, static_cast<const uint8_t*>(data), size);
        if (!WritePiece(position, data, size)) return false;
        // end_ only grows on a write; SetSize is what moves it back.
        end_ = std::max(end_, position + size);
        return true;
    }
    bool SetSize(uint64_t size) override {
        if (!platform::FileSetSize(file_, size)) return false;
        end_ = size;
        fileEnd_ = size;
        return true;
    }
    uint64_t End() const override { return end_; }
    std::u16string Name() const override { return name_; }

private:
    bool WritePiece(uint64_t position, const void* data, size_t size) {
        if (platform::FileWriteAt(file_, position, data, size) != int64_t(size)) {
            // A short write with no error code set is reported as disk full, so the caller's
            // LastErrorResult is still a failure.
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        fileEnd_ = std::max(fileEnd_, position + size);
        return true;
    }
    // Bytes past all written so far: whole grains of zeros are not written,
    // and the file grows over them as a hole, so a sparse member (a GNU
    // sparse tar's, whose holes the library delivers as zeros) stays sparse.
    bool WriteSparse(uint64_t position, const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            // Grains of one kind, from the next grain boundary of the file on.
            const uint64_t at = position + done;
            // The first run ends at the next grain boundary. At file position 5000 that is 4096 -
            // 904 = 3192 bytes, which is never counted as zeros because only a whole grain can be.
            size_t n = std::min<size_t>(size - done, kHoleGrainBytes - size_t(at % kHoleGrainBytes));
            const bool zeros = n == kHoleGrainBytes && AllZeros(data + done, n);
            while (done + n + kHoleGrainBytes <= size && AllZeros(data + done + n, kHoleGrainBytes) == zeros) n += kHoleGrainBytes;
            // Zero runs are not written; the file is left with a hole there.
            if (!zeros && !WritePiece(at, data + done, n)) return false;
            done += n;
        }
        end_ = std::max(end_, position + size);
        // When the last grains were zeros nothing reached the file's end, so the file is grown to
        // the data's end and its size matches what was delivered.
        if (end_ > fileEnd_) {
            if (!platform::FileSetSize(file_, end_)) return false;
            fileEnd_ = end_;
        }
        return true;
    }

    platform::FileHandle file_;
    std::u16string name_;
    bool sparse_ = false;
    uint64_t end_ = 0;       // of the data delivered
    uint64_t fileEnd_ = 0;   // of the file as written and grown
};

class MemoryTarget final : public OutputTarget {
public:
    MemoryTarget(std::vector<uint8_t>& bytes, uint64_t limit, std::u16string name)
        : bytes_(bytes), limit_(limit), name_(std::move(name)) {}
    bool WriteAt(uint64_t position, const void* data, size_t size) override {
        // Checked without overflow: position is compared first, then size against the room left.
        // With a limit of 100, position 90 and size 20 fail as disk full.
        if (position > limit_ || size > limit_ - position) {
            platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        // Growing the vector fills any gap before position with zeros.
        if (position + size > bytes_.size()) bytes_.resize(size_t(position + size));
        std::memcpy(bytes_.data() + position, data, size);
        return true;
    }
    bool SetSize(uint64_t size) override {
        if (size > limit_) {
            platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        bytes_.resize(size_t(size));
        return true;
    }
    uint64_t End() const override { return bytes_.size(); }
    std::u16string Name() const override { return name_; }

private:
    // A reference: the caller's vector must outlive the target.
    std::vector<uint8_t>& bytes_;
    uint64_t limit_;
    std::u16string name_;
};

class VolumeTarget final : public OutputTarget {
public:
    VolumeTarget(uint64_t volumeSize, VolumeOpener open, std::u16string name)
        : volumeSize_(volumeSize), open_(std::move(open)), name_(std::move(name)) {}
    // Splits the write across fixed-size volumes. With volumes of 100 bytes, 80 bytes at position
    // 250 put 50 bytes at offset 50 of volume 2 and 30 at offset 0 of volume 3.
    bool WriteAt(uint64_t position, const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        uint64_t at = position;
        size_t left = size;
        while (left > 0) {
            platform::FileHandle file = Volume(at / volumeSize_);
            if (!file) return false;
            const uint64_t inVolume = at % volumeSize_;
            const size_t n = size_t(std::min<uint64_t>(left, volumeSize_ - inVolume));
            if (platform::FileWriteAt(file, inVolume, p, n) != int64_t(n)) {
                if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorDiskFull);
                return false;
            }
            p += n;
            at += n;
            left -= n;
        }
        end_ = std::max(end_, position + size);
        return true;
    }
    // Size 0 truncates every volume opened so far. Otherwise only the volume holding byte size - 1
    // is resized: size 250 over 100-byte volumes sets volume 2 to 50 bytes.
    bool SetSize(uint64_t size) override {
        if (size == 0) {
            for (platform::FileHandle f : files_)
                if (f && !platform::FileSetSize(f, 0)) return false;
            end_ = 0;
            return true;
        }
        platform::FileHandle last = Volume((size - 1) / volumeSize_);
        if (!last || !platform::FileSetSize(last, (size - 1) % volumeSize_ + 1)) return false;
        end_ = size;
        return true;
    }
    uint64_t End() const override { return end_; }
    std::u16string Name() const override { return name_; }

private:
    // Volumes are opened on first use and kept. An index past kMaxVolumes fails with an
    // invalid-parameter error and marks the operation cancelled.
    platform::FileHandle Volume(uint64_t index) {
        // Zero-sized volumes were refused when the target was made.
        if (index >= uint64_t(kMaxVolumes)) {
            platform::SetLastError(platform::kErrorInvalidParameter);
            foundation::OperationStatus = foundation::kStatusCancelled;
            return nullptr;
        }
        if (files_.size() <= index) files_.resize(size_t(index) + 1, nullptr);
        // A failed open leaves the slot null, so the next write to that volume tries to open it
        // again.
        if (!files_[size_t(index)]) files_[size_t(index)] = open_(int32_t(index));
        return files_[size_t(index)];
    }

    uint64_t volumeSize_;
    VolumeOpener open_;
    std::u16string name_;
    std::vector<platform::FileHandle> files_;
    uint64_t end_ = 0;
};

// --- Input over a document item ------------------------------------------------

class CArcImageInStream final : public ComObject {
public:
    // item is held by reference and must outlive the stream; reads go through an ItemByteReader
    // made for it.
    CArcImageInStream(image::ImageContext& ctx, const image::ImageItem& item, foundation::ProgressCallbacks* progress)
        : item_(item), progress_(progress), reader_(ctx, item), inView_{&kInTable, this}, sizeView_{&kSizeTable, this} {
        TakeCallerOperation();
    }

    ComRef InStream() { return Ref(inView_); }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidInStream) || SameGuid(iid, kIidSequentialInStream))
            return &inView_;
        if (SameGuid(iid, kIidStreamGetSize)) return &sizeView_;
        return nullptr;
    }

    // An item with a size of 0 or less reads as empty.
    uint64_t Size() const { return item_.size > 0 ? uint64_t(item_.size) : 0; }

    HResult Read(void* data, uint32_t size, uint32_t* processed) {
        if (processed) *processed = 0;
        if (progress_ && image::WaitIfPaused(progress_) == 0) return kAbort;
        const uint64_t total = Size();
        // At or past the item's end the read gives 0 bytes, the end of the stream.
        if (size == 0 || position_ >= total) return kOk;
        if (!data) return kInvalidArg;
        const uint64_t want = std::min<uint64_t>(std::min(size, kMaxReadBytes), total - position_);
        // Fewer bytes than the item holds from here is a failure, never a
        // short member that looks complete.
        const int64_t got = reader_.Read(position_, static_cast<uint8_t*>(data), want);
        if (got < 0 || uint64_t(got) < want) {
            // Sets an error code when the reader gave none, and records the source failure unless
            // a status is already set.
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
            if (foundation::OperationStatus.load() == foundation::kStatusNone)
                foundation::OperationStatus = foundation::kStatusSourceReadFailed;
            return kFail;
        }
        position_ += uint64_t(got);
        if (processed) *processed = uint32_t(got);
        return kOk;
    }
    HResult Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
        HResult error = kOk;
        if (!ComputeSeek(position_, Size(), offset, origin, position_, error)) return error;
        if (newPosition) *newPosition = position_;
        return kOk;
    }
    HResult GetSize(uint64_t* size) {
        if (!size) return kInvalidArg;
        *size = Size();
        return kOk;
    }

    static HResult TRead(void* s, void* d, uint32_t n, uint32_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcImageInStream>(s)->Read(d, n, p); });
    }
    static HResult TSeek(void* s, int64_t o, uint32_t w, uint64_t* p) {
        return Guarded(s, [&] { return OwnerOf<CArcImageInStream>(s)->Seek(o, w, p); });
    }
    static HResult TSize(void* s, uint64_t* n) {
        return Guarded(s, [&] { return OwnerOf<CArcImageInStream>(s)->GetSize(n); });
    }
    static constexpr InStreamVtbl kInTable{{kViewUnknown, TRead}, TSeek};
    static constexpr StreamGetSizeVtbl kSizeTable{kViewUnknown, TSize};

    const image::ImageItem& item_;
    foundation::ProgressCallbacks* progress_;
    image::ItemByteReader reader_;
    uint64_t position_ = 0;
    ComView inView_;
    ComView sizeView_;
};

}  // namespace

// Picks a localized message by the kind of failure, with reading as the default, puts the path
// into it and shows it with the last error.
void ShowArchiveStreamError(StreamErrorKind kind, std::u16string_view path) {
    std::u16string text;
    switch (kind) {
        case StreamErrorKind::Extracting:
            text = foundation::GetLangString(30850, u"Error extractting archive '%s'.");
            break;
        case StreamErrorKind::Writing:
            text = foundation::GetLangString(1420, u"Error writing archive '%s'.");
            break;
        default:
            text = foundation::GetLangString(30840, u"Error reading archive '%s'.");
            break;
    }
    foundation::ShowLastError(platform::Format(text, std::u16string(path)));
}

// Origins 0, 1 and 2 count from the start, the current position and the end; any other origin is
// kInvalidFunction. The result may lie past end: that is not checked here.
bool ComputeSeek(uint64_t current, uint64_t end, int64_t offset, uint32_t origin, uint64_t& result, HResult& error) {
    uint64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = current; break;
        case 2: base = end; break;
        default: error = kInvalidFunction; return false;
    }
    if (offset < 0) {
        // Negating through uint64_t handles even INT64_MIN. From base 10, an offset of -20 goes
        // back 20 > 10 and fails with kNegativeSeek.
        const uint64_t back = 0 - uint64_t(offset);
        if (back > base) {
            error = kNegativeSeek;
            return false;
        }
        result = base - back;
        return true;
    }
    // Keeps base + offset at or below INT64_MAX whenever base is, so the position still fits a
    // signed 64-bit offset.
    if (uint64_t(offset) > uint64_t(INT64_MAX) - std::min<uint64_t>(base, uint64_t(INT64_MAX))) {
        error = kInvalidArg;
        return false;
    }
    result = base + uint64_t(offset);
    return true;
}

// Reads until size bytes are in, the stream gives 0 bytes or a call fails. On return size is the
// count read, including bytes given by a call that then failed.
HResult ReadStreamFull(void* stream, void* buffer, uint64_t& size) {
    const uint64_t want = size;
    size = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (size < want) {
        // Each request is at most 2^31 bytes, since the stream's Read takes a 32-bit count.
        const uint32_t ask = uint32_t(std::min<uint64_t>(want - size, 0x80000000u));
        uint32_t got = 0;
        const HResult r = TableOf<SequentialInStreamVtbl>(stream).Read(stream, p + size, ask, &got);
        size += got;
        if (r != kOk) return r;
        if (got == 0) break;
    }
    return kOk;
}

ComRef MakeFileInStream(foundation::UniqueFile file, std::u16string_view path, std::vector<StreamPiece> pieces,
                        std::vector<StreamPatch> patches) {
    // The stream is created on the heap and handed out only as the returned reference to its input
    // view.
    auto* stream = new CArcFileInStream(std::move(file), std::u16string(path), std::move(pieces), std::move(patches));
    return stream->InStream();
}

ComRef OpenFileInStream(std::u16string_view path, HResult* error, std::vector<StreamPiece> pieces,
                        std::vector<StreamPatch> patches) {
    // If the file cannot be opened, error takes the platform's last error and the result is empty.
    foundation::UniqueFile file(foundation::OpenFileForRead(path));
    if (!file) {
        if (error) *error = FromWin32(platform::GetLastError());
        return {};
    }
    if (error) *error = kOk;
    return MakeFileInStream(std::move(file), path, std::move(pieces), std::move(patches));
}

std::unique_ptr<OutputTarget> MakeFileTarget(platform::FileHandle file, std::u16string name, FileTargetKind kind) {
    return std::make_unique<FileTarget>(file, std::move(name), kind);
}

std::unique_ptr<OutputTarget> MakeMemoryTarget(std::vector<uint8_t>& bytes, uint64_t limit, std::u16string name) {
    return std::make_unique<MemoryTarget>(bytes, limit, std::move(name));
}

std::unique_ptr<OutputTarget> MakeVolumeTarget(uint64_t volumeSize, VolumeOpener openVolume, std::u16string name) {
    // A volume size of 0 is refused here with a null target, which VolumeTarget's divisions rely
    // on.
    if (volumeSize == 0) return nullptr;
    return std::make_unique<VolumeTarget>(volumeSize, std::move(openVolume), std::move(name));
}

ComRef MakeOutStream(std::shared_ptr<OutputTarget> target, const OutStreamOptions& options,
                     std::shared_ptr<uint64_t> written) {
    auto* stream = new CArcOutStream(std::move(target), options, std::move(written));
    return stream->OutStream();
}

ComRef MakeImageInStream(image::ImageContext& ctx, const image::ImageItem& item,
                         foundation::ProgressCallbacks* progress) {
    auto* stream = new CArcImageInStream(ctx, item, progress);
    return stream->InStream();
}

}  // namespace containers::archive
