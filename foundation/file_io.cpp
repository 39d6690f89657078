/*
 * Wraps the platform file calls in helpers that take 64-bit offsets and report failure through
 * return values plus the platform last error. Each open is one platform open with an access and
 * disposition pair; CreateOutputFile puts the overwrite question before creation and an error box
 * after a failed one. Reads pass the offset straight to the platform read. A write at an explicit
 * offset seeks through SeekFile64 first, so it moves the file position. WriteZeros either grows
 * the file past its end or writes a shared zero buffer through WriteFileAt at the current
 * position.
 */
#include "foundation/file_io.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace foundation {
namespace {

// Largest offset a signed 64-bit position can hold; sizes and offsets above it are turned away
// rather than cast to a negative int64_t.
constexpr uint64_t kLargestOffset = static_cast<uint64_t>(INT64_MAX);

}  // namespace

FileHandle OpenFileForRead(std::u16string_view path) {
    return platform::FileOpen(path, platform::FileAccess::Read, platform::FileDisposition::OpenExisting);
}

FileHandle OpenFileReadWrite(std::u16string_view path) {
    return platform::FileOpen(path, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting);
}

// Same access and disposition as OpenFileForRead; no share mode is passed to the platform call.
FileHandle OpenFileShared(std::u16string_view path) {
    return platform::FileOpen(path, platform::FileAccess::Read, platform::FileDisposition::OpenExisting);
}

FileHandle CreateNewFile(std::u16string_view path) {
    // CreateAlways truncates a file that exists; CreateOutputFile is the variant that asks before
    // doing so.
    return platform::FileOpen(path, platform::FileAccess::ReadWrite, platform::FileDisposition::CreateAlways);
}

FileHandle CreateOutputFile(std::u16string_view path) {
    // AskOverwriteFile gives -1 for a refusal or for a read-only file it could not make writable,
    // so null comes back with the file untouched and no error box shown.
    if (AskOverwriteFile(path) != 0) return nullptr;
    FileHandle file = CreateNewFile(path);
    // The box pairs the path with the last error left by the failed open.
    if (!file) ShowLastError(path);
    return file;
}

void SafeCloseHandle(FileHandle file) {
    // Null is skipped, so a handle that was never opened can be passed.
    if (file) platform::FileClose(file);
}

int64_t GetFileSize64(FileHandle file) {
    uint64_t size = 0;
    if (!platform::FileGetSize(file, size)) return -1;
    // A size above INT64_MAX also gives -1, since it cannot come back as a non-negative int64_t.
    return size > kLargestOffset ? -1 : static_cast<int64_t>(size);
}

bool GetFilePosition64(FileHandle file, uint64_t& position) { return platform::FileGetPosition(file, position); }

bool WriteZeros(FileHandle file, uint64_t bytes) {
    // Nothing to write: true, with the position and size unchanged.
    if (bytes == 0) return true;
    uint64_t at = 0;
    uint64_t size = 0;
    // Past the file's end the zeros need no blocks: the file grows over them
    // as a hole. Where the file already holds bytes, or cannot grow so (a
    // pipe), they are written.
    if (platform::FileGetPosition(file, at) && platform::FileGetSize(file, size) && at >= size &&
        bytes <= uint64_t(INT64_MAX) - at && platform::FileSetSize(file, at + bytes))
        return SeekFile64(file, at + bytes);
    // The zeros go out in 64 KiB chunks from one static zero buffer shared by every call; e.g.
    // 150000 bytes are written as 65536, 65536 and 18928.
    static constexpr size_t kZeroBytes = 1u << 16;
    static const std::vector<uint8_t> zeros(kZeroBytes);
    for (uint64_t done = 0; done < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(kZeroBytes, bytes - done));
        // Any write shorter than the chunk fails the call; when the platform left no error code,
        // disk full is set so the caller never finds success as the last error.
        if (WriteFileAt(file, zeros.data(), kCurrentPosition, n) != int64_t(n)) {
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        done += n;
    }
    return true;
}

bool SeekFile64(FileHandle file, uint64_t offset) {
    if (!platform::FileSetPosition(file, offset)) return false;
    // A seek that lands anywhere but the whole requested offset is a failure,
    // whichever 32-bit half differs.
    uint64_t reached = 0;
    // The position is read back instead of trusting the set call's success alone.
    if (!platform::FileGetPosition(file, reached)) return false;
    if (reached != offset) {
        platform::SetLastError(platform::kErrorSeek);
        return false;
    }
    return true;
}

int64_t ReadFileAtCount(FileHandle file, void* buffer, uint64_t offset, size_t count) {
    // Offsets above INT64_MAX are refused before the platform read, with invalid parameter as the
    // last error.
    if (offset > kLargestOffset) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return -1;
    }
    // The platform count is returned as is, so a short read is left for the caller to judge.
    return platform::FileReadAt(file, offset, buffer, count);
}

bool ReadFileAt(FileHandle file, void* buffer, uint64_t offset, size_t count) {
    int64_t got = ReadFileAtCount(file, buffer, offset, count);
    if (got < 0) return false;
    // Any short read, 0 bytes included, becomes a failure with handle EOF as the last error.
    if (static_cast<uint64_t>(got) != count) {
        platform::SetLastError(platform::kErrorHandleEof);
        return false;
    }
    return true;
}

bool ReadFileExact(FileHandle file, void* buffer, size_t& count) {
    int64_t got = platform::FileReadAt(file, platform::kCurrentPosition, buffer, count);
    if (got < 0) {
        // count is zeroed on failure so it is never taken as bytes obtained.
        count = 0;
        return false;
    }
    bool whole = static_cast<uint64_t>(got) == count;
    // count is always overwritten with what was read; e.g. asking for 512 and getting 200 stores
    // 200 and returns false.
    count = static_cast<size_t>(got);
    if (!whole) platform::SetLastError(platform::kErrorHandleEof);
    return whole;
}

int64_t WriteFileAt(FileHandle file, const void* buffer, uint64_t offset, size_t count) {
    // Only an explicit offset seeks; the write itself then goes at the current position, so either
    // way the position ends after the data.
    if (offset != kCurrentPosition && !SeekFile64(file, offset)) return -1;
    int64_t written = platform::FileWriteAt(file, kCurrentPosition, buffer, count);
    if (written < 0) return -1;
    if (static_cast<uint64_t>(written) < count && !platform::IsNoRoomError(platform::GetLastError())) {
        // Only no more room (a full disk, the file-size limit) is reported
        // as a short count; any other failure after part of the data went
        // out is still a failure.
        return -1;
    }
    return written;
}

int64_t WriteAnsiTextAt(FileHandle file, std::u16string_view text, uint64_t offset) {
    std::string bytes;
    // A failed conversion and an empty result both give -1, so empty text is never written.
    if (!platform::Utf16ToMultiByte(platform::kCodePageAnsi, text, bytes) || bytes.empty()) return -1;
    int64_t written = WriteFileAt(file, bytes.data(), offset, bytes.size());
    // A short count that WriteFileAt kept for a full disk becomes -1 here: only the whole text
    // counts.
    if (written < 0 || static_cast<uint64_t>(written) != bytes.size()) return -1;
    return written;
}

}  // namespace foundation
