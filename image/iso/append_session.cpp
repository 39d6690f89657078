/*
 * Mirrors the disc's first 320 sectors as two halves of one buffer. The second half holds the head
 * as it is now: it is read from the drive for a drive target and left zero for an image file. The
 * first half holds the new head. LoadDiscHeadMirror runs first, then CaptureSessionHead copies
 * each written block's share of the descriptor area into the new half, and WriteDiscHeadMirror
 * retags those copies and writes the new head back. A mirror that was never loaded, or whose load
 * failed, has count 0, and then both later calls return 1 and do nothing.
 */
#include "image/iso/append_session.h"

#include <algorithm>
#include <cstring>

#include "foundation/language.h"
#include "image/build/udf_writer_services.h"
#include "image/document/image_context.h"
#include "foundation/optical_services.h"

namespace image {
namespace {

constexpr size_t kSectorBytes = 2048;
// Each half is 320 sectors: 0x140000 / 2 = 655360 = 320 * 2048 bytes.
constexpr size_t kHalfBytes = kDiscHeadMirrorBytes / 2;
constexpr uint16_t kReadSectorsPerCall = 16;
constexpr uint32_t kStringOutOfMemory = 30810;
constexpr uint32_t kStringErrorReadingDisc = 32670;
constexpr uint32_t kStringSectorOffset = 32680;
constexpr uint32_t kStringErrorWriting = 32460;
constexpr int kWriteErrorCode = 301;

// Count is set only as the last step of a successful load; a failed load clears the buffer and
// leaves count 0.
bool MirrorLoaded(const DiscHeadMirror& mirror) {
    return mirror.count > 0 && mirror.buffer.size() == kDiscHeadMirrorBytes;
}

// A write may take fewer bytes than asked, so this loops; a result of 0 or less returns false, so
// a write that makes no progress cannot loop forever.
bool WriteAll(platform::FileHandle file, uint64_t offset, const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        int64_t n = platform::FileWriteAt(file, offset, data, bytes);
        if (n <= 0) return false;
        offset += uint64_t(n);
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

}  // namespace

// Keeps the session's own first 320 sectors free: start 1000 with next 1100 gives 1320, and with
// next 1500 gives 1500.
uint64_t ReserveSessionHead(int32_t sessionStart, uint64_t next) {
    return std::max<uint64_t>(next, uint64_t(sessionStart) + kSessionHeadSectors);
}

int LoadDiscHeadMirror(const ImageContext& ctx, DiscHeadMirror& mirror, HeadTarget target, platform::FileHandle drive) {
    // Emptied first so that the earlier buffer is freed before the new one is allocated, and so
    // that every failure below leaves the mirror unloaded.
    mirror.buffer.clear();
    mirror.buffer.shrink_to_fit();
    mirror.count = 0;
    if (ctx.discHeadSourcePath.empty()) return 1;
    try {
        mirror.buffer.assign(kDiscHeadMirrorBytes, 0);
    } catch (const std::bad_alloc&) {
        foundation::BurnLog(true, u"%s", foundation::GetLangString(kStringOutOfMemory, u"Out of memory. Program abort."));
        return 0;
    }
    uint8_t* current = mirror.buffer.data() + kHalfBytes;
    if (target == HeadTarget::Drive) {
        // Twenty reads of 16 sectors each; sector first lands at current + first * 2048, and a
        // short transfer fails the load like a failed command.
        for (uint32_t first = 0; first < uint32_t(kSessionHeadSectors); first += kReadSectorsPerCall) {
            const uint32_t bytes = uint32_t(kReadSectorsPerCall * kSectorBytes);
            uint32_t transferred = 0;
            if (!foundation::ScsiRead10(drive, first, kReadSectorsPerCall, current + size_t(first) * kSectorBytes, bytes,
                                     &transferred) ||
                transferred != bytes) {
                foundation::BurnLog(true, u"%s(%s%d-%d)",
                                 foundation::GetLangString(kStringErrorReadingDisc, u"Error reading data on disc."),
                                 foundation::GetLangString(kStringSectorOffset, u"sector offset: "), int(first),
                                 int(first + kReadSectorsPerCall - 1));
                mirror.buffer.clear();
                return 0;
            }
        }
    }
    std::memcpy(mirror.buffer.data(), current, kHalfBytes);
    if (!ctx.preloadedHead.empty()) {
        // The preloaded copy is capped by its size, by one half and by its sector count (a
        // negative count counts as 0): 300000 bytes with 100 sectors copy 204800 bytes.
        const size_t have = std::min<size_t>({ctx.preloadedHead.size(), kHalfBytes,
                                              size_t(std::max(ctx.preloadedHeadSectors, 0)) * kSectorBytes});
        std::memcpy(mirror.buffer.data(), ctx.preloadedHead.data(), have);
    }
    mirror.count = kSessionHeadSectors;
    return 1;
}

int CaptureSessionHead(DiscHeadMirror& mirror, int64_t sessionStart, int32_t descriptorAreaSectors, const uint8_t* data,
                       int64_t first, int64_t count) {
    const int64_t s = sessionStart;
    if (!MirrorLoaded(mirror) || s <= 0 || data == nullptr || count <= 0 || descriptorAreaSectors <= 0) return 1;
    // The area is copied into a half of 320 sectors; a larger one cannot be.
    if (descriptorAreaSectors > kSessionHeadSectors) return 0;
    // Overlap of the written block with the descriptor area: with S 5000, area 50 and a block of
    // 32 sectors at 5040, sectors 5040 to 5049 go to head sectors 40 to 49.
    const int64_t from = std::max(first, s);
    const int64_t to = std::min(first + count, s + descriptorAreaSectors);
    if (from >= to) return 1;
    std::memcpy(mirror.buffer.data() + size_t(from - s) * kSectorBytes,
                data + size_t(from - first) * kSectorBytes, size_t(to - from) * kSectorBytes);
    return 1;
}

int WriteDiscHeadMirror(const ImageContext& ctx, DiscHeadMirror& mirror, HeadTarget target, platform::FileHandle output,
                        int32_t sectorsPerWrite, int32_t descriptorAreaSectors, const SessionDescriptors& session) {
    if (ctx.discHeadSourcePath.empty() || !MirrorLoaded(mirror)) return 1;
    uint8_t* fresh = mirror.buffer.data();
    const uint8_t* current = fresh + kHalfBytes;
    // UDF descriptors name their own sector: the copies moved from the
    // session's start to the disc's are retagged for where they now lie.
    // Only the captured area holds copies; past it lies the disc's own data.
    const int32_t copied = std::clamp(descriptorAreaSectors, 0, kSessionHeadSectors);
    for (int32_t block = 0; block < copied; ++block)
        UdfWriterServices().RetagDescriptor(session.udfWritten, session.start, uint32_t(block),
                                            fresh + size_t(block) * kSectorBytes);
    if (target == HeadTarget::ImageFile) {
        // Without a preloaded head only the descriptor area is written, and the rest of the file's
        // head stays as it is; a negative area writes nothing and still returns 1.
        int32_t sectors = ctx.preloadedHead.empty() ? descriptorAreaSectors : kSessionHeadSectors;
        sectors = std::clamp(sectors, 0, kSessionHeadSectors);
        if (!WriteAll(output, 0, fresh, size_t(sectors) * kSectorBytes)) {
            foundation::BurnLog(true, u"%s (%d-%08x)", foundation::GetLangString(kStringErrorWriting, u"Error writing data."),
                             kWriteErrorCode, 0);
            return 0;
        }
        return 1;
    }
    const int32_t n = std::clamp(sectorsPerWrite, 1, kSessionHeadSectors);
    int32_t end = 0;   // sectors to write: up to the end of the last differing block
    // Scans blocks from the last one down and stops at the first that differs: with n 32 it starts
    // at 288, with n 30 at 300. Identical heads leave end at 0, and nothing is written.
    for (int32_t blockStart = ((kSessionHeadSectors - 1) / n) * n; blockStart >= 0; blockStart -= n) {
        const int32_t blockEnd = std::min(blockStart + n, kSessionHeadSectors);
        const size_t at = size_t(blockStart) * kSectorBytes;
        if (std::memcmp(fresh + at, current + at, size_t(blockEnd - blockStart) * kSectorBytes) != 0) {
            end = blockEnd;
            break;
        }
    }
    // Writes from sector 0 in chunks of n, with a shorter last chunk: n 32 and end 100 give 32,
    // 32, 32 and 4 sectors.
    for (int32_t sector = 0; sector < end; sector += n) {
        const int32_t count = std::min(n, end - sector);
        if (!foundation::ScsiWrite10(output, uint32_t(sector), fresh + size_t(sector) * kSectorBytes,
                                  uint32_t(count) * uint32_t(kSectorBytes), uint32_t(kSectorBytes))) {
            foundation::BurnLog(true, u"%s (%d-%08x)", foundation::GetLangString(kStringErrorWriting, u"Error writing data."),
                             kWriteErrorCode, sector);
            // Part of the head may already be the new one: the disc's file
            // system may now be unreadable.
            if (sector > 0) foundation::BurnLog(true, u"%s", std::u16string(u"The disc may be unreadable."));
            return 0;
        }
    }
    return 1;
}

}  // namespace image
