/*
 * Copies a disc into an image file. MakeImageFromDisc reads the layout, checks that the chosen
 * format can hold it, and asks about every file it would replace. It then walks each track's
 * sector range in 16-sector chunks through ReadChunk, writing to a staged file or to the caller's
 * compressed writer. A BIN's cue sheet is staged beside it and both are committed as one set.
 * ReadDiscLabel and ImageFileNameForLabel suggest a file name, and DiscNeedsBinFormat applies the
 * job's own BIN test to a drive letter.
 */
#include "optical/disc_image/make_image_job.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "app/save_engine.h"
#include "foundation/language.h"
#include "foundation/optical_services.h"
#include "image/sheets/cdtext.h"
#include "image/sheets/cue_writer.h"
#include "image/sheets/track_list.h"
#include "optical/burn/system_awake.h"
#include "optical/drive/disc_queries.h"
#include "optical/drive/sector_read_state.h"
#include "optical/drive/sector_reader.h"
#include "optical/mmc/mmc_commands.h"
#include "optical/scsi/scsi_command.h"
#include "image/sectors/raw_sectors.h"
#include "platform/last_error.h"
#include "platform/format.h"
#include "platform/staged_file.h"

namespace optical {
namespace {

// A chunk is 16 × 2352 = 37632 bytes raw, or 16 × 2048 = 32768 cooked.
constexpr uint32_t kChunkSectors = 16;
// The cap applies to the name before its extension is added.
constexpr size_t kMaxNameLength = 200;
// One retry per sector, then zeros: a scratched disc is read to its end and
// the user learns how many sectors are missing.
constexpr int32_t kLossyPolicy = 3;

// Closes the drive handle on every return path of the function that owns it.
struct Device {
    platform::FileHandle handle = nullptr;
    ~Device() {
        if (handle) CloseOpticalDevice(handle);
    }
};

bool IsAudio(const image::TrackEntry& t) { return t.mode == image::track_mode::kAudio; }

// Several tracks or sessions, or one audio track, need BIN; a lone data track in one session fits
// an ISO.
bool NeedsBin(const image::TrackList& list) {
    if (list.trackCount > 1 || list.sessionCount > 1) return true;
    return list.trackCount == 1 && IsAudio(list.tracks[0]);
}

std::u16string Lang(int id, std::u16string_view text) { return foundation::GetLangString(uint32_t(id), text); }

// Reads count sectors at lba; sectors that stay unreadable are zeros and
// counted one by one.
bool ReadChunk(platform::FileHandle device, image::TrackList& list, uint32_t lba, uint32_t count, bool raw,
               uint8_t* buffer, uint32_t& lost) {
    const size_t unit = raw ? image::kRawSectorSize : 2048;
    foundation::SectorReadRequest request;
    request.trackList = &list;
    request.device = device;
    request.buffer = buffer;
    request.bufferBytes = uint64_t(count) * unit;
    request.lba = lba;
    request.count = count;
    request.raw = raw;
    request.policy = kLossyPolicy;
    // A false return is a failed read. hadError only says that some sector gave up under the lossy
    // policy.
    int hadError = 0;
    if (optical::ReadSectorsWithRetry(request, &hadError) != 1) return false;
    if (!hadError) return true;
    // The chunk is read again one sector at a time only to count the lost sectors: if 2 of 16 stay
    // unreadable, lost grows by 2, not by 16. Each sector is read into its own place in the
    // buffer.
    for (uint32_t i = 0; i < count; ++i) {
        request.buffer = buffer + i * unit;
        request.bufferBytes = unit;
        request.lba = lba + i;
        request.count = 1;
        int one = 0;
        if (optical::ReadSectorsWithRetry(request, &one) != 1) return false;
        if (one) ++lost;
    }
    return true;
}

}  // namespace

bool DiscNeedsBinFormat(char16_t letter) {
    image::TrackListPtr list = image::NewTrackList();
    return ReadDiscLayoutByLetter(letter, *list) && NeedsBin(*list);
}

std::u16string ReadDiscLabel(char16_t letter) {
    Device device;
    device.handle = OpenOpticalDevice(letter);
    if (!device.handle) return {};
    // ECMA-119 8.4: the primary descriptor at sector 16, "CD001" at +1, the
    // volume identifier at +40, 32 d-characters.
    std::vector<uint8_t> sector(2048);
    uint32_t got = 0;
    // A short read counts as no label.
    if (!ReadCookedDiscSectors(nullptr, device.handle, sector.data(), 16, 1, got) || got < 2048) return {};
    if (sector[0] != 1 || std::memcmp(sector.data() + 1, "CD001", 5) != 0) return {};
    std::u16string label;
    // Each byte is widened to a char16_t as it stands, with no character set conversion.
    for (size_t i = 40; i < 72; ++i) label += char16_t(sector[i]);
    while (!label.empty() && label.back() == u' ') label.pop_back();
    return label;
}

std::u16string ImageFileNameForLabel(std::u16string_view label, MakeImageFormat format) {
    std::u16string name;
    for (char16_t c : label) {
        // Control characters and DEL are dropped, not replaced.
        if (c < 0x20 || c == 0x7F) continue;
        // Separators of either system become a plain character, so a label
        // never reaches into another folder.
        name += (c == u'/' || c == u'\\') ? u'_' : c;
    }
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
    // Leading blanks and dots are stripped like trailing ones, so " ..Disc. " becomes "Disc" and
    // no name starts with a dot.
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == u' ' || name[lead] == u'.')) ++lead;
    name.erase(0, lead);
    // Cut after trimming, so the whole name with extension is at most 204 characters.
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    if (name.empty()) return {};
    return name + (format == MakeImageFormat::Bin ? u".bin" : format == MakeImageFormat::Xdi ? u".xdi" : u".iso");
}

MakeImageResult MakeImageFromDisc(const MakeImageRequest& req) {
    MakeImageResult result;
    // Clears the reader's error state left by an earlier job, as the header promises.
    g_IgnoreAllReadErrors = false;
    g_ReadHadErrors = false;
    const std::u16string source = platform::Format(u"%s [%c:]", std::u16string(u"Drive"), req.letter);
    SetImageJobSourceName(source);
    // Runs on every return, early ones included. KeepSystemAwake(false) also clears the
    // inhibitor's tried flag, so the next job asks logind again.
    struct EndJob {
        ~EndJob() {
            SetImageJobSourceName({});
            KeepSystemAwake(false);
        }
    } endJob;

    Device device;
    device.handle = OpenOpticalDevice(req.letter);
    if (!device.handle) {
        result.message = platform::Format(u"Error opening device[%C:].", req.letter);
        return result;
    }
    image::TrackListPtr list = image::NewTrackList();
    if (!ReadDiscLayout(device.handle, *list, req.letter)) {
        result.message = Lang(kStringReadMediaFailed, u"Error reading media information.");
        return result;
    }
    // The clamp keeps a negative or oversized count from indexing past the track array.
    const int32_t tracks = std::clamp(list->trackCount, 0, image::kMaxTracks);
    if (tracks == 0) {
        result.message = Lang(kStringDiscEmpty, u"The disc is empty.");
        return result;
    }
    const bool bin = req.format == MakeImageFormat::Bin;
    // The writer the caller hands in is used only for XDI, even when one is set for another
    // format.
    IMakeImageOutput* const compressed = req.format == MakeImageFormat::Xdi ? req.compressedOutput : nullptr;
    if (req.format == MakeImageFormat::Xdi && !compressed) {
        result.message = platform::ErrorText(platform::kErrorNotSupported);
        return result;
    }
    if (!bin && NeedsBin(*list)) {
        result.message = tracks > 1 || list->sessionCount > 1
                             ? Lang(kStringNeedBinMultiTrack, u"This is a multi-track disc, please select BIN image file format.")
                             : Lang(kStringNeedBinAudio, u"This is an audio disc, please select BIN image file format.");
        return result;
    }
    // Every file the image replaces, its sheet included, is agreed to before
    // the disc is read: a "No" at the end would throw the whole copy away.
    const std::u16string replaced[] = {req.destination, image::CueSheetPathOf(req.destination)};
    // A compressed writer asks about its own parts. Otherwise the span covers the image alone, or
    // the image and its cue sheet for a BIN.
    if (compressed ? !compressed->AgreeToReplace(req.destination)
                   : !app::AgreeToReplace(std::span(replaced, bin ? 2 : 1))) {
        result.outcome = MakeImageOutcome::Cancelled;
        return result;
    }
    bool hasAudio = false;
    for (int32_t i = 0; i < tracks; ++i) hasAudio |= IsAudio(list->tracks[size_t(i)]);
    if (bin && hasAudio) {
        std::vector<uint8_t> packs;
        // CD-TEXT is read only for a BIN with audio, and is applied only when the read returns 1
        // with more than 4 bytes.
        if (ReadCdTextPacks(device.handle, packs) == 1 && packs.size() > 4) image::ApplyCdTextFile(list.get(), packs);
    }
    const bool raw = bin && CanReadRaw(device.handle, list.get());
    const size_t unit = raw ? image::kRawSectorSize : 2048;

    // The sectors each track holds on the disc, in disc order; what lies
    // between them (a lead-out and lead-in between sessions) is zeros in a BIN.
    struct Range {
        int64_t first, end;
    };
    std::vector<Range> ranges;
    int64_t end = 0;
    for (int32_t i = 0; i < tracks; ++i) {
        const image::TrackEntry& t = list->tracks[size_t(i)];
        // For example, a track at 150 with pregap 150, length 1000 and postgap 2 spans [0, 1152)
        // in a BIN and [0, 1150) otherwise.
        const int64_t first = std::max<int64_t>(int64_t(t.startSector) - std::max(t.pregap, 0), 0);
        const int64_t last = int64_t(t.startSector) + std::max(t.length, 0) + (bin ? std::max(t.postgap, 0) : 0);
        // Ranges must be non-empty and in disc order without overlap; anything else is treated as
        // an unreadable layout.
        if (last <= first || first < end) {
            result.message = Lang(kStringReadMediaFailed, u"Error reading media information.");
            return result;
        }
        ranges.push_back({first, last});
        end = last;
    }
    // An ISO starts at sector 0 whatever the pregap, so a file offset divided by 2048 is the LBA.
    if (!bin) ranges.front().first = 0;

    platform::StagedFile out;
    if (compressed) {
        // The writer has told the user why it cannot start.
        if (!compressed->Open(req.destination, uint32_t(end))) return result;
    } else if (!out.Begin(req.destination, {.createFolders = true})) {
        result.message = platform::Format(u"%s\r\n%s", req.destination, platform::ErrorText(platform::GetLastError()));
        return result;
    }
    // Progress counts 2352-byte units even for a cooked image, matching the header's definition of
    // total.
    const uint64_t total = uint64_t(end) * image::kRawSectorSize;
    std::vector<uint8_t> buffer(kChunkSectors * unit);
    int64_t at = 0;
    for (const Range& range : ranges) {
        // Each range starts its walk where the last one ended, so the sectors between sessions are
        // covered too.
        for (int64_t lba = at; lba < range.end;) {
            if (req.cancelled && req.cancelled()) {
                result.outcome = MakeImageOutcome::Cancelled;
                return result;
            }
            // Called for every chunk but costs only a lock after the first: the inhibitor is
            // requested at most once per job.
            KeepSystemAwake(true);
            // A chunk stops at the gap's end or the range's end. For example, a gap from 1000 to
            // 1010 gives n = 10 zero sectors, and reading resumes at range.first.
            const uint32_t n = uint32_t(std::min<int64_t>(kChunkSectors, (lba < range.first ? range.first : range.end) - lba));
            // Zeroed every time: gap sectors are written from it unread.
            std::memset(buffer.data(), 0, buffer.size());
            if (lba >= range.first &&
                !ReadChunk(device.handle, *list, uint32_t(lba), n, raw, buffer.data(), result.lostSectors)) {
                result.message = Lang(kStringReadMediaFailed, u"Error reading media information.");
                return result;
            }
            if (compressed) {
                // A writer that fails has told the user why, so no message is set.
                if (!compressed->Write(uint32_t(lba), buffer.data(), n)) return result;
            } else if (!out.Write(buffer.data(), size_t(n) * unit)) {
                result.message = platform::Format(u"%s\r\n%s", req.destination, platform::ErrorText(platform::GetLastError()));
                return result;
            }
            lba += n;
            if (req.progress) req.progress(uint64_t(lba) * image::kRawSectorSize, total);
        }
        at = range.end;
    }
    // The sheet is written before the image takes its name, and the two take
    // their names together: the earlier pair or the new one, never half of each.
    platform::StagedFile sheet;
    if (bin) {
        // The sheet records the unit actually read, 2352 or 2048.
        list->imageSectorSize = int32_t(unit);
        for (int32_t i = 0; i < tracks; ++i) list->tracks[size_t(i)].sectorSize = int32_t(unit);
        // The sheet goes into its own staged file and is not yet under its final name.
        if (image::WriteFullCueSheet(req.destination, *list, false, {}, image::SheetOverwrite::Agreed, &sheet) != 0) {
            result.message = platform::Format(u"%s\r\n%s", req.destination, platform::ErrorText(platform::GetLastError()));
            return result;
        }
    }
    platform::StagedFile* const pair[] = {&out, &sheet};
    // For a BIN, image and sheet are committed as one set; otherwise the image alone is committed.
    if (compressed ? !compressed->Commit() : !(bin ? platform::CommitStagedSet(pair) : out.Commit())) {
        if (compressed) return result;
        result.message = platform::Format(u"%s\r\n%s", req.destination, platform::ErrorText(platform::GetLastError()));
        return result;
    }
    // Any lost sector makes the outcome DoneWithLoss, even though the file was committed.
    if (result.lostSectors > 0) {
        result.outcome = MakeImageOutcome::DoneWithLoss;
        result.message = platform::Format(u"%u sectors could not be read and were written as zeros.",
                                          result.lostSectors);
    } else {
        result.outcome = MakeImageOutcome::Done;
    }
    return result;
}

}  // namespace optical
