/*
 * Builds CUE sheet text for images and writes it beside them. The Build functions assemble UTF-16
 * text: an optional block of disc CD-TEXT, one FILE line, TRACK lines with their modes, CD-TEXT
 * lines for audio tracks, and INDEX times in minutes, seconds and frames. They refuse a FILE name
 * that a quoted field cannot carry. The Write functions take the sheet path, may ask before
 * replacing a sheet, encode the text and write it through a staged file. WriteCueSheet and
 * WriteRawImageCueSheet choose the session, single-track or full-list form from the ImageContext,
 * and the session and raw forms change only a copy of its track list.
 */
#include "image/sheets/cue_writer.h"

#include <algorithm>
#include <vector>

#include "foundation/messages.h"
#include "foundation/paths.h"
#include "image/sheets/cdtext.h"
#include "image/document/image_context.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace image {

namespace {

// The raw frame size that SetWrittenRawModes gives every non-audio track and the list's image
// sector size.
constexpr int32_t kRawBytes = 2352;

// Uses 75 frames to a second and 4500 to a minute: 4650 sectors gives 4650/4500 = 1 minute,
// 4650/75 % 60 = 2 seconds and 4650 % 75 = 0 frames, so "01:02:00". A negative count prints as
// 00:00:00, and minutes are not capped at two digits.
std::u16string Time(int64_t sectors) {
    if (sectors < 0) sectors = 0;
    return platform::Format(u"%02d:%02d:%02d", static_cast<int>(sectors / 4500), static_cast<int>(sectors / 75 % 60),
                            static_cast<int>(sectors % 75));
}

// A text inside double quotes cannot hold one; it gets a single quote instead.
// A line break (or any other control character, as CD-TEXT files may carry)
// would end the line and let the rest of the text stand as a keyword line of
// its own; it becomes a blank.
std::u16string Quoted(const std::u16string& text) {
    // Characters are replaced in place in a copy, so the length of the text never changes.
    std::u16string out = text;
    for (char16_t& c : out) {
        if (c == u'"') c = u'\'';
        else if (c < 0x20 || c == 0x7F) c = u' ';
    }
    return out;
}

// A FILE name is written as it is, so one that a sheet cannot carry (a double
// quote ends it, a control character ends the line) is refused.
bool IsWritableFileName(std::u16string_view name) {
    // This is the same character test that Quoted uses, but here it refuses the name instead of
    // replacing characters. An empty name passes.
    for (char16_t c : name) {
        if (c == u'"' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Picks the MODE2 keyword. Every other non-audio mode, including raw Mode 1 and NRG data, is
// written as MODE1.
bool IsMode2(uint8_t mode) {
    return mode == track_mode::kMode2 || mode == track_mode::kMode2Form1 || mode == track_mode::kMode2Form2 ||
           mode == track_mode::kMode2Raw || mode == track_mode::kMode2Mixed;
}

// The sheet's bytes: the ANSI code page, or UTF-8 with its byte-order mark
// when the ANSI page cannot carry the FILE name (the sheet would name another
// file).
std::string Encode(const std::u16string& text, std::u16string_view fileName) {
    // The whole text is converted first. Characters of the CD-TEXT that the ANSI page lacks do not
    // change the encoding; only a failed conversion, or a FILE name that does not survive it,
    // switches to UTF-8.
    std::string ansi;
    bool lost = false;
    bool converted = platform::Utf16ToMultiByte(platform::kCodePageAnsi, text, ansi, &lost);
    if (converted) {
        std::string nameBytes;
        bool nameLost = false;
        platform::Utf16ToMultiByte(platform::kCodePageAnsi, fileName, nameBytes, &nameLost);
        if (!nameLost) return ansi;
    }
    return "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text);
}

// Writes through a temporary file beside the sheet, renamed over it when
// complete (or left for the caller to commit with its image); a failure
// leaves the old sheet (if any) as it was.
int WriteSheetFile(const std::u16string& imagePath, const std::u16string& sheetPath, const std::string& bytes,
                   platform::StagedFile* stageInto) {
    // Without stageInto the local StagedFile is used and committed here. With stageInto the sheet
    // is begun and written but never committed, because Commit sits behind the short-circuit
    // `stageInto ||`.
    platform::StagedFile own;
    platform::StagedFile& file = stageInto ? *stageInto : own;
    const bool ok = file.Begin(sheetPath, {.durable = true}) && file.Write(bytes.data(), bytes.size()) &&
                    (stageInto || file.Commit());
    if (!ok) {
        // Abandon runs between the failure and the message, so the error code is saved and
        // restored to show the write's own error.
        const uint32_t error = platform::GetLastError();
        file.Abandon();
        platform::SetLastError(error);
        foundation::ShowLastError(imagePath);
        return -1;
    }
    return 0;
}

int WriteSheet(const std::u16string& imagePath, const std::u16string& text, std::u16string_view fileName,
               SheetOverwrite overwrite, platform::StagedFile* stageInto) {
    const std::u16string sheetPath = CueSheetPathOf(imagePath);
    // Any nonzero answer means the sheet is not replaced; -1 is returned without an error message.
    if (overwrite == SheetOverwrite::Ask && foundation::AskOverwriteFile(sheetPath) != 0) return -1;
    return WriteSheetFile(imagePath, sheetPath, Encode(text, fileName), stageInto);
}

// Sets the invalid-name error so that ShowLastError reports it against the image path, which is
// where the name came from.
int RefuseName(const std::u16string& imagePath) {
    platform::SetLastError(platform::kErrorInvalidName);
    foundation::ShowLastError(imagePath);
    return -1;
}

}  // namespace

// For example "disc.bin" gives "disc.cue"; a name without an extension gets ".cue" appended.
std::u16string CueSheetPathOf(const std::u16string& imagePath) {
    return foundation::ChangeFileExtension(imagePath, u"cue", foundation::MissingExtension::Append);
}

// Whatever the image holds, it is described as one MODE1/2352 track starting at 00:00:00. Lines
// end in CRLF.
bool BuildSingleTrackCueText(std::u16string_view fileName, std::u16string& text) {
    if (!IsWritableFileName(fileName)) return false;
    text = platform::Format(u"FILE \"%s\" BINARY\r\n", fileName);
    text += u"  TRACK 01 MODE1/2352\r\n";
    text += u"    INDEX 01 00:00:00\r\n";
    return true;
}

bool BuildFullCueText(std::u16string_view fileName, const TrackList& list, bool wave,
                      std::span<const int32_t> chosen, std::u16string& text) {
    if (!IsWritableFileName(fileName)) return false;
    text.clear();
    // The clamp keeps a negative or oversized count from indexing past the tracks array.
    int32_t count = std::clamp(list.trackCount, 0, kMaxTracks);
    bool cdText = HasCdText(&list) != 0;
    // details[0] holds the disc's texts, and details[p + 1] holds the texts of the track at
    // position p.
    const TrackDetail* disc = list.details[0].get();
    if (cdText && disc) {
        const std::pair<int, const char16_t*> discLines[] = {
            {cdtext_slot::kUpcIsrc, u"CATALOG"}, {cdtext_slot::kPerformer, u"PERFORMER"},
            {cdtext_slot::kSongwriter, u"SONGWRITER"}, {cdtext_slot::kComposer, u"COMPOSER"},
            {cdtext_slot::kTitle, u"TITLE"},
        };
        for (const auto& [slot, keyword] : discLines) {
            if (!disc->texts[slot].empty()) text += platform::Format(u"%s \"%s\"\r\n", keyword, Quoted(disc->texts[slot]));
        }
    }
    text += platform::Format(wave ? u"FILE \"%s\" WAVE\r\n" : u"FILE \"%s\" BINARY\r\n", fileName);

    // Chosen positions count only in wave mode, where they keep the caller's order and any
    // duplicates, and positions out of range are dropped. Otherwise every track is listed in
    // order.
    std::vector<int32_t> positions;
    if (wave && !chosen.empty()) {
        for (int32_t p : chosen) {
            if (p >= 0 && p < count) positions.push_back(p);
        }
    } else {
        for (int32_t p = 0; p < count; ++p) positions.push_back(p);
    }

    // Starting at -1 makes the first listed track open a REM SESSION line whenever the list has
    // more than one session.
    int32_t lastSession = -1;
    int64_t running = 0;
    // Tracks are numbered by output order, not by position: chosen positions {2, 5} become TRACK
    // 01 and TRACK 02.
    int number = 0;
    for (int32_t p : positions) {
        const TrackEntry& track = list.tracks[static_cast<size_t>(p)];
        const TrackDetail* detail = list.details[static_cast<size_t>(p) + 1].get();
        bool audio = track.mode == track_mode::kAudio;
        bool first = number == 0;
        ++number;
        if (list.sessionCount > 1 && track.session != lastSession) {
            // Sessions are stored from 0 and printed from 1.
            text += platform::Format(u"REM SESSION %02d\r\n", track.session + 1);
            lastSession = track.session;
        }
        if (audio) {
            text += platform::Format(u"  TRACK %02d %s\r\n", number, u"AUDIO");
        } else {
            // The sector size comes from the list, not the track, so a list of 2352-byte images
            // gives, for example, MODE1/2352.
            text += platform::Format(u"  TRACK %02d %s/%d\r\n", number, IsMode2(track.mode) ? u"MODE2" : u"MODE1",
                                     list.imageSectorSize);
        }
        // CD-TEXT lines and extra INDEX points are written only for audio tracks that have a
        // detail record.
        bool trackTexts = audio && cdText && detail;
        if (trackTexts) {
            const std::pair<int, const char16_t*> trackLines[] = {
                {cdtext_slot::kTitle, u"TITLE"}, {cdtext_slot::kPerformer, u"PERFORMER"},
                {cdtext_slot::kUpcIsrc, u"ISRC"}, {cdtext_slot::kSongwriter, u"SONGWRITER"},
                {cdtext_slot::kComposer, u"COMPOSER"},
            };
            for (const auto& [slot, keyword] : trackLines) {
                if (!detail->texts[slot].empty()) {
                    text += platform::Format(u"    %s \"%s\"\r\n", keyword, Quoted(detail->texts[slot]));
                }
            }
        }
        int64_t index01;
        // In wave mode the times are offsets into a WAVE file that holds the listed tracks one
        // after another. For example, a first track of 4500 sectors with no gaps leaves running at
        // 4500. A second track with a 150-sector pregap then gets INDEX 00 at 01:00:00 and INDEX
        // 01 at 4650, which is 01:02:00. The first listed track never gets INDEX 00.
        if (wave) {
            if (track.pregap > 0 && !first) text += platform::Format(u"    INDEX 00 %s\r\n", Time(running));
            index01 = first ? running : running + track.pregap;
        } else {
            // A pregap reaching before the start of the disc (a first track of a
            // disc list) has no place in a file.
            if (track.pregap > 0 && int64_t{track.startSector} - track.pregap >= 0) {
                text += platform::Format(u"    INDEX 00 %s\r\n", Time(int64_t{track.startSector} - track.pregap));
            }
            // Outside wave mode the times are absolute sectors. A track starting at 4650 with a
            // 150-sector pregap gets INDEX 00 01:00:00.
            index01 = track.startSector;
        }
        text += platform::Format(u"    INDEX 01 %s\r\n", Time(index01));
        if (trackTexts && detail->lastIndex > 1) {
            // Extra index offsets are relative to the track start. They are capped at index 99,
            // and the loop stops at the first offset that does not rise or that reaches the
            // track's length.
            int32_t last = std::min(detail->lastIndex, 99);
            int32_t previousOffset = 0;
            for (int32_t n = 2; n <= last; ++n) {
                int32_t offset = detail->indexOffsets[static_cast<size_t>(n)];
                // INDEX points must rise, or the sheet would not read again.
                if (offset <= previousOffset || offset >= track.length) break;
                previousOffset = offset;
                text += platform::Format(u"    INDEX %02d %s\r\n", n, Time(int64_t{track.startSector} + offset));
            }
        }
        // Only the wave layout accumulates. Postgap and pregap both count, because the WAVE file
        // holds them.
        if (wave) running += int64_t{track.length} + track.postgap + track.pregap;
    }
    return true;
}

int WriteSingleTrackCueSheet(const std::u16string& imagePath, SheetOverwrite overwrite,
                             platform::StagedFile* stageInto) {
    std::u16string name = foundation::NameOfPath(imagePath);
    std::u16string text;
    if (!BuildSingleTrackCueText(name, text)) return RefuseName(imagePath);
    return WriteSheet(imagePath, text, name, overwrite, stageInto);
}

int WriteFullCueSheet(const std::u16string& imagePath, const TrackList& list, bool wave,
                      std::span<const int32_t> chosen, SheetOverwrite overwrite, platform::StagedFile* stageInto) {
    std::u16string name = foundation::NameOfPath(imagePath);
    std::u16string text;
    if (!BuildFullCueText(name, list, wave, chosen, text)) return RefuseName(imagePath);
    return WriteSheet(imagePath, text, name, overwrite, stageInto);
}

int WriteSessionCueSheet(const std::u16string& imagePath, const ImageContext& ctx, SheetOverwrite overwrite,
                         platform::StagedFile* stageInto) {
    // Works on a copy of the context's list, or on a one-track disc list that ends at endSector.
    // The copy must have a free slot at trackCount for the new track, so a full list is refused
    // with an invalid-parameter error.
    TrackListPtr list = ctx.trackList ? CopyTrackList(ctx.trackList) : NewDiscTrackList(ctx.endSector);
    if (!list || list->trackCount >= kMaxTracks) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        foundation::ShowLastError(imagePath);
        return -1;
    }
    // Session numbers are stored from 0, so the new track goes one session past the existing ones.
    // A list with one session (session 0) gets the track in session 1, sessionCount becomes 2, and
    // the sheet prints REM SESSION 02.
    int32_t session = std::max(list->sessionCount, 1);
    TrackEntry& track = list->tracks[static_cast<size_t>(list->trackCount)];
    track = TrackEntry{};
    track.mode = track_mode::kMode1;
    track.startSector = ctx.sessionStartLba;
    // The length covers the sectors from the session start to the next writable sector, and is
    // never negative.
    track.length = std::max(ctx.nextWritableSector - ctx.sessionStartLba, 0);
    track.sectorSize = list->imageSectorSize > 0 ? list->imageSectorSize : 2048;
    track.session = session;
    ++list->trackCount;
    list->sessionCount = session + 1;
    if (list->imageSectorSize == 0) list->imageSectorSize = 2048;
    return WriteFullCueSheet(imagePath, *list, false, {}, overwrite, stageInto);
}

void SetWrittenRawModes(TrackList& list, const ImageContext& ctx) {
    // Audio tracks are left as they are. Other tracks get 2352-byte frames and, except for the
    // later tracks of a Video CD, the writer's raw mode.
    const uint8_t mode = ctx.videoCdKind != 0 ? track_mode::kMode2Form1 : track_mode::kMode1Raw;
    for (int32_t t = 0; t < std::clamp(list.trackCount, 0, kMaxTracks); ++t) {
        TrackEntry& track = list.tracks[static_cast<size_t>(t)];
        if (track.mode == track_mode::kAudio) continue;
        // The other tracks of a Video CD are its MPEG tracks, copied as they are.
        if (ctx.videoCdKind == 0 || t == 0) track.mode = mode;
        track.sectorSize = kRawBytes;
    }
    list.imageSectorSize = kRawBytes;
}

int WriteRawImageCueSheet(const std::u16string& imagePath, const ImageContext& ctx, SheetOverwrite overwrite,
                          platform::StagedFile* stageInto) {
    // The checks run in this order: a later session first, then the single-track form, which a
    // Video CD never takes because it needs its track modes on the sheet.
    if (ctx.multiSession && ctx.sessionStartLba > 0) return WriteSessionCueSheet(imagePath, ctx, overwrite, stageInto);
    if ((!ctx.trackList || ctx.discSource) && ctx.videoCdKind == 0)
        return WriteSingleTrackCueSheet(imagePath, overwrite, stageInto);
    // A copy, or a fresh disc list when the source is a disc, so that SetWrittenRawModes never
    // changes the context's own list.
    TrackListPtr list = ctx.trackList && !ctx.discSource ? CopyTrackList(ctx.trackList) : NewDiscTrackList(ctx.endSector);
    if (!list) {
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        foundation::ShowLastError(imagePath);
        return -1;
    }
    SetWrittenRawModes(*list, ctx);
    return WriteFullCueSheet(imagePath, *list, false, {}, overwrite, stageInto);
}

// Makes the same choice as WriteRawImageCueSheet but writes the context's list unchanged. It asks
// before replacing a sheet and commits the sheet itself.
int WriteCueSheet(const std::u16string& imagePath, ImageContext& ctx) {
    if (ctx.multiSession && ctx.sessionStartLba > 0) return WriteSessionCueSheet(imagePath, ctx);
    if (!ctx.trackList || ctx.discSource) return WriteSingleTrackCueSheet(imagePath);
    return WriteFullCueSheet(imagePath, *ctx.trackList, false);
}

}  // namespace image
