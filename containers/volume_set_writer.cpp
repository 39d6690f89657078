/*
 * Writes one logical byte stream across a set of output files. Open creates the first volume.
 * Append fills the last volume up to the layout's limit, or until the disk stops taking bytes, and
 * then opens the next volume through OpenNext. Rewrite patches bytes at a logical offset that was
 * already written. Every volume after the first begins with a reserved area, and the first volume
 * may end with a trailer that is written when the second opens. Share subtracts both so that
 * logical offsets map to positions inside the files.
 */
#include "containers/volume_set_writer.h"

#include <algorithm>

#include "foundation/volume_set_services.h"
#include "foundation/operation_status.h"
#include "foundation/sizes.h"
#include "foundation/strings.h"
#include "platform/format.h"
#include "platform/last_error.h"

namespace containers {
namespace {

// Writes what it can: after a partial write (a full disk) the request is
// halved until nothing more goes. The bytes written, -1 on another error.
int64_t WriteWhatFits(platform::FileHandle file, uint64_t at, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    size_t request = length;
    while (done < length && request != 0) {
        const size_t want = std::min(request, length - done);
        const int64_t n = platform::FileWriteAt(file, at + done, bytes + done, want);
        if (n < 0) return -1;
        done += size_t(n);
        // A short write halves the request (1 MiB, then 512 KiB, and so on) while full writes keep
        // that size; the loop ends when all bytes are written or the request reaches 0.
        if (size_t(n) < want) request /= 2;
    }
    return int64_t(done);
}

}  // namespace

// Writes all the bytes or fails; size grows to the written end but never shrinks, so rewriting
// earlier bytes leaves it unchanged.
bool WriteVolumeAt(OutputVolume& volume, uint64_t at, const uint8_t* bytes, size_t length) {
    if (length == 0) return true;
    if (platform::FileWriteAt(volume.file, at, bytes, length) != int64_t(length)) return false;
    volume.size = std::max(volume.size, at + length);
    return true;
}

bool VolumeSetWriter::Open(std::u16string_view firstPath, VolumeOpener opener, VolumeSetLayout layout) {
    // Open resets all state, so one writer can start a new set.
    opener_ = std::move(opener);
    layout_ = std::move(layout);
    volumes_.clear();
    firstTrailerWritten_ = false;
    platform::FileHandle file = opener_ ? opener_(firstPath) : nullptr;
    if (!file) return false;
    volumes_.push_back({std::u16string(firstPath), file, 0});
    return true;
}

bool VolumeSetWriter::OpenNext() {
    const size_t index = volumes_.size();
    // maxVolumes counts the first volume as well; the text and error code set here tell the caller
    // why the split stopped.
    if (index >= layout_.maxVolumes) {
        foundation::ReportTooManyVolumes();
        foundation::SetLastErrorText(foundation::LangString(foundation::kStrTooManyVolumes));
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    const std::optional<std::u16string> name = layout_.nameOf ? layout_.nameOf(uint32_t(index)) : std::nullopt;
    if (!name) return false;
    // The first volume's trailer is written only when the second volume opens, at the first
    // volume's current end, into the room Append reserved for it.
    if (index == 1 && layout_.firstTrailerBytes != 0 && layout_.firstTrailer) {
        const std::vector<uint8_t> trailer = layout_.firstTrailer();
        if (!WriteVolumeAt(volumes_[0], volumes_[0].size, trailer.data(), trailer.size())) return false;
        firstTrailerWritten_ = true;
    }
    platform::FileHandle file = opener_(*name);
    if (!file) return false;
    volumes_.push_back({*name, file, 0});
    // A later volume may get its own limit, which is asked for after the volume opens.
    if (layout_.limitAfterOpen) layout_.limit = layout_.limitAfterOpen();
    // Each later volume begins with its area: built by the layout for that index, otherwise
    // laterAreaBytes zeros. It is written at offset 0, so Append continues after it.
    const std::vector<uint8_t> area =
        layout_.laterArea ? layout_.laterArea(uint32_t(index)) : std::vector<uint8_t>(size_t(layout_.laterAreaBytes), 0);
    return WriteVolumeAt(volumes_.back(), 0, area.data(), area.size());
}

bool VolumeSetWriter::Append(const uint8_t* bytes, size_t length) {
    if (volumes_.empty()) return false;
    // Unsplit output goes entirely to the first volume.
    if (!layout_.split) return WriteVolumeAt(volumes_[0], volumes_[0].size, bytes, length);
    while (length != 0) {
        const size_t index = volumes_.size() - 1;
        OutputVolume& out = volumes_[index];
        // With a limit, volume 0 keeps firstTrailerBytes free, and a full volume gets room 0 and
        // moves on; with limit 1000, size 900 and reserve 50, 50 bytes go here.
        if (layout_.limit != 0) {
            const uint64_t reserve = index == 0 ? layout_.firstTrailerBytes : 0;
            const uint64_t room = layout_.limit > out.size + reserve ? layout_.limit - out.size - reserve : 0;
            const size_t n = size_t(std::min<uint64_t>(room, length));
            if (!WriteVolumeAt(out, out.size, bytes, n)) return false;
            bytes += n;
            length -= n;
        } else {
            const uint64_t before = out.size;
            const int64_t wrote = WriteWhatFits(out.file, out.size, bytes, length);
            if (wrote < 0) return false;
            out.size += uint64_t(wrote);
            bytes += wrote;
            length -= size_t(wrote);
            // A volume that took nothing, being the first or holding no data,
            // shows a disk too small for any volume: a next one would fare no better.
            if (length != 0 && wrote == 0 && (index == 0 || before == layout_.laterAreaBytes)) {
                platform::SetLastError(platform::kErrorDiskFull);
                return false;
            }
        }
        // Bytes that are left over open the next volume, and the loop writes them there.
        if (length != 0 && !OpenNext()) return false;
    }
    return true;
}

// The logical bytes a volume holds: a later volume minus its leading area, the first minus its
// trailer once that is written.
uint64_t VolumeSetWriter::Share(size_t index) const {
    const uint64_t size = volumes_[index].size;
    if (index > 0) return size - std::min(size, layout_.laterAreaBytes);
    return firstTrailerWritten_ ? size - std::min(size, layout_.firstTrailerBytes) : size;
}

// Adds up the shares to find the volume that holds offset and writes past that volume's area; a
// span that crosses a boundary continues in the next volume. Fails unless every byte lands in data
// already written.
bool VolumeSetWriter::Rewrite(uint64_t offset, const uint8_t* bytes, size_t length) {
    uint64_t start = 0;
    for (size_t i = 0; i < volumes_.size() && length > 0; ++i) {
        const uint64_t area = i == 0 ? 0 : layout_.laterAreaBytes;
        const uint64_t share = Share(i);
        if (offset >= start && offset - start < share) {
            const uint64_t within = offset - start;
            const size_t take = size_t(std::min<uint64_t>(length, share - within));
            if (platform::FileWriteAt(volumes_[i].file, area + within, bytes, take) != int64_t(take)) return false;
            offset += take;
            bytes += take;
            length -= take;
        }
        start += share;
    }
    return length == 0;
}

// Rounds up to whole KiB with a floor of 128; 200000 bytes give 196K.
void RefuseVolumeSizeBelow(uint64_t leastBytes, bool selfExtracting) {
    const uint64_t kib = std::max<uint64_t>((leastBytes + 1023) / 1024, 128);
    std::u16string text = platform::Format(u"The volume size is too small: the volumes of this file must be at least %sK.",
                                           foundation::FormatThousands(kib));
    if (selfExtracting) text += u" The first one holds the self-extracting program.";
    foundation::Refuse(text);
}

}  // namespace containers
