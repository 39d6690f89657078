/*
 * Edits a document's track list: turns music files into prepared audio entries, inserts and
 * removes them, swaps neighbours, and recomputes start sectors. Tracks and their CD-TEXT details
 * are parallel arrays shifted by one, so details[i + 1] belongs to tracks[i], and every slot move
 * keeps the two in step. Files are told apart by device and inode, gathered from the audio tracks
 * that hold an open file plus those prepared in the same batch. Each change of order or count ends
 * in RecalcTrackOffsets.
 */
#include "audio/tracks/track_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "audio/decoder/music_decoder.h"
#include "audio/decoder/music_input.h"
#include "audio/decoder/shared_decoder.h"
#include "audio/tracks/track_source.h"
#include "foundation/file_io.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/image_context.h"
#include "image/sheets/cdtext.h"
#include "image/sheets/track_list.h"
#include "platform/last_error.h"

namespace audio {
namespace {

// Language-string id of the duplicate-file question.
constexpr uint32_t kAddAgainText = 1880;
// Sectors of pregap given to track 1 when track 0 is not audio.
constexpr int32_t kDataTrackPregap = 150;
constexpr int32_t kRawSectorBytes = 2352;
// Flag bit marking an entry that was added from a music file.
constexpr uint32_t kAddedMusicFlag = 1;
// Title limit in UTF-16 units.
constexpr size_t kMaxTitleUnits = 127;

image::TrackList* ListOf(image::ImageContext* document) {
    return document ? document->trackList : nullptr;
}

// Clamped to 0..kMaxTracks, so loops stay within the arrays whatever count is stored.
int32_t CountOf(const image::TrackList& list) { return std::clamp(list.trackCount, 0, image::kMaxTracks); }

// 1 go on, 0 do not add (No), -1 do not add and stop (Cancel).
int AskAboutDuplicate(const std::vector<HeldMusicFile>& held, std::u16string_view path, int fd) {
    // A duplicate is the same device and inode, so the same file reached through another path or
    // link still counts. If fstat fails, the add goes ahead. Cancel also sets the operation status
    // to 1.
    struct stat added {};
    if (fstat(fd, &added) != 0) return 1;
    if (std::find(held.begin(), held.end(), HeldMusicFile{added.st_dev, added.st_ino}) == held.end()) return 1;
    std::u16string text(path);
    text += u"\r\n\r\n";
    text += foundation::GetLangString(kAddAgainText, u"File already exists. Do you really want to add the file again?");
    const int answer = foundation::AppMessageBox(text, foundation::kMbYesNoCancel | foundation::kMbIconQuestion);
    if (answer == foundation::kIdYes) return 1;
    if (answer == foundation::kIdCancel) {
        foundation::OperationStatus = 1;
        return -1;
    }
    return 0;
}

// The part after the last '/', cut at its last dot.
std::u16string TitleFromPath(std::u16string_view path) {
    // "/music/a.b.flac" gives "a.b". A name such as ".cue" keeps its dot, because only a dot after
    // the first unit cuts. A high surrogate left last by the 127-unit cut is dropped, so no half
    // pair remains.
    const size_t slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
    std::u16string title(name.substr(0, kMaxTitleUnits));
    if (title.size() == kMaxTitleUnits && title.back() >= 0xD800 && title.back() <= 0xDBFF) title.pop_back();
    return title;
}

void StoreTags(image::TrackDetail& detail, platform::FileHandle file, std::u16string_view path, int32_t kind) {
    DecodedTags tags;
    // Only decoder sources are asked for tags; every other kind gets its title from the file name
    // alone.
    if (kind == kSourceDecoder) {
        MusicDecoder decoder;
        if (decoder.OpenHandle(file, path)) tags = decoder.ReadTags();
    }
    if (tags.title.empty()) tags.title = TitleFromPath(path);
    auto put = [&](int slot, const std::u16string& text) {
        // Empty tags leave the slot as it was.
        if (!text.empty()) detail.texts[size_t(slot)] = text;
    };
    put(image::cdtext_slot::kTitle, tags.title);
    put(image::cdtext_slot::kPerformer, tags.artist);
    put(image::cdtext_slot::kComposer, tags.composer);
    put(image::cdtext_slot::kComment, tags.comment);
    image::UpdateCdTextAnsi(&detail);
}

// Entries position..count-1 (with their CD-TEXT) move one place up.
void OpenTrackSlot(image::TrackList& list, int32_t position) {
    const int32_t count = CountOf(list);
    // Walks from the end down, so each entry is moved before its place is overwritten. For count 3
    // and position 1, tracks 2→3 and 1→2 move, and details 3→4 and 2→3. It writes tracks[count],
    // so the caller must have room for one more.
    for (int32_t i = count; i > position; --i) {
        list.tracks[size_t(i)] = std::move(list.tracks[size_t(i - 1)]);
        list.details[size_t(i + 1)] = std::move(list.details[size_t(i)]);
    }
    list.tracks[size_t(position)] = image::TrackEntry{};
    list.details[size_t(position + 1)].reset();
}

// The entry at position goes; the ones after it move one place down.
void CloseTrackSlot(image::TrackList& list, int32_t position) {
    const int32_t count = CountOf(list);
    // For count 3 and position 0, tracks 1→0 and 2→1 move, then tracks[2] and details[3] are
    // cleared. Callers pass a position below the count, so the count is at least 1 here.
    for (int32_t i = position; i + 1 < count; ++i) {
        list.tracks[size_t(i)] = std::move(list.tracks[size_t(i + 1)]);
        list.details[size_t(i + 1)] = std::move(list.details[size_t(i + 2)]);
    }
    list.tracks[size_t(count - 1)] = image::TrackEntry{};
    list.details[size_t(count)].reset();
}

void SwapTracks(image::ImageContext* document, int32_t a, int32_t b) {
    image::TrackList* list = ListOf(document);
    // Moving the first track up or the last one down falls out of range and does nothing.
    if (list == nullptr || a == b) return;
    const int32_t count = CountOf(*list);
    if (a < 0 || b < 0 || a >= count || b >= count) return;
    std::swap(list->tracks[size_t(a)], list->tracks[size_t(b)]);
    std::swap(list->details[size_t(a + 1)], list->details[size_t(b + 1)]);
    RecalcTrackOffsets(document);
}

}  // namespace

std::vector<HeldMusicFile> HeldMusicFiles(const image::ImageContext* document) {
    std::vector<HeldMusicFile> held;
    const image::TrackList* list = document ? document->trackList : nullptr;
    if (list == nullptr) return held;
    for (int32_t i = 0; i < CountOf(*list); ++i) {
        const image::TrackEntry& t = list->tracks[size_t(i)];
        // Only audio entries that hold an open file count; an entry whose fstat fails is left out.
        if (t.mode != image::track_mode::kAudio || !t.fileHandle) continue;
        struct stat st {};
        if (fstat(platform::FileDescriptor(t.fileHandle.get()), &st) == 0) held.emplace_back(st.st_dev, st.st_ino);
    }
    return held;
}

std::optional<PreparedTrack> PrepareMusicTrack(std::u16string_view path, std::vector<HeldMusicFile>& held, bool ask) {
    if (path.empty()) return std::nullopt;
    // A FIFO or a device would never end: regular files only, opened
    // without waiting for a writer.
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        if (ask) foundation::ShowLastError(path);
        return std::nullopt;
    }
    foundation::UniqueFile file(platform::FileFromDescriptor(fd));
    if (!file) return std::nullopt;
    // ask = false also skips the duplicate question. The decode-error box below is shown either
    // way.
    if (ask && AskAboutDuplicate(held, path, fd) <= 0) return std::nullopt;

    int32_t kind = 0;
    int64_t dataOffset = 0, dataSize = 0;
    const int64_t sectors = ProbeAudioFile(file.get(), path, &kind, &dataOffset, &dataSize);
    // The sector count must be at least 1 and fit the 32-bit length field.
    if (sectors < 1 || sectors > INT32_MAX) {
        std::u16string text(path);
        text += u"\r\n\r\nError decoding music files.";
        foundation::AppMessageBox(text, foundation::kMbOk);
        return std::nullopt;
    }
    PreparedTrack prepared;
    image::TrackEntry& t = prepared.entry;
    t.session = 0;
    t.audioSourceKind = kind;
    t.mode = image::track_mode::kAudio;
    t.dataOffset = dataOffset;
    t.fileDataOffset = dataOffset;
    t.readPosition = dataOffset;
    t.length = int32_t(sectors);
    // The sector reader stops here: the data chunk, clipped to the file, or
    // the decoded length.
    t.endOffset = dataOffset + dataSize;
    t.sourceSize = dataSize;
    t.sectorSize = kRawSectorBytes;
    t.flags |= kAddedMusicFlag;
    t.fileName = std::u16string(path);
    prepared.detail = std::make_unique<image::TrackDetail>();
    StoreTags(*prepared.detail, file.get(), path, kind);
    struct stat st {};
    // The new file joins held, so a batch of adds also catches duplicates among its own files.
    if (fstat(fd, &st) == 0) held.emplace_back(st.st_dev, st.st_ino);
    // The handle moves last, after StoreTags has used it.
    t.fileHandle = std::move(file);
    return prepared;
}

int InsertPreparedTrack(image::ImageContext* document, PreparedTrack&& track, int32_t position) {
    image::TrackList* list = ListOf(document);
    if (list == nullptr) return -1;
    const int32_t count = CountOf(*list);
    if (count >= image::kMaxTracks) return -1;
    // -1 means the end, or just before the trailing track when the document has one: with 5 tracks
    // and a trailing one, it resolves to 4. Any other out-of-range position also goes to the end.
    if (position == -1) position = document->trailingTrack != 0 && count > 0 ? count - 1 : count;
    if (position < 0 || position > count) position = count;
    // The player is stopped before the arrays shift under it.
    PlayerStopServices().StopPlayer();
    OpenTrackSlot(*list, position);
    list->tracks[size_t(position)] = std::move(track.entry);
    list->details[size_t(position + 1)] = std::move(track.detail);
    list->trackCount = count + 1;
    RecalcTrackOffsets(document);
    return 0;
}

int AddMusicFile(image::ImageContext* document, std::u16string_view path, int32_t position, bool ask) {
    image::TrackList* list = ListOf(document);
    if (list == nullptr || path.empty() || CountOf(*list) >= image::kMaxTracks) return -1;
    // held is gathered fresh for each single add.
    std::vector<HeldMusicFile> held = HeldMusicFiles(document);
    std::optional<PreparedTrack> prepared = PrepareMusicTrack(path, held, ask);
    if (!prepared) return -1;
    return InsertPreparedTrack(document, std::move(*prepared), position);
}

void RemoveAudioTrack(image::ImageContext* document, int32_t position) {
    image::TrackList* list = ListOf(document);
    if (list == nullptr || position < 0 || position >= CountOf(*list)) return;
    CloseTrackSlot(*list, position);
    // The count is lowered only after the slots move, since CloseTrackSlot reads it.
    list->trackCount = CountOf(*list) - 1;
    RecalcTrackOffsets(document);
    // Keeps the playing index within the shorter list; removing the only track leaves it at -1.
    if (list->playingTrack >= list->trackCount) list->playingTrack = list->trackCount - 1;
}

void MoveTrackUp(image::ImageContext* document, int32_t position) { SwapTracks(document, position, position - 1); }

void MoveTrackDown(image::ImageContext* document, int32_t position) { SwapTracks(document, position, position + 1); }

void RecalcTrackOffsets(image::ImageContext* document) {
    image::TrackList* list = ListOf(document);
    if (list == nullptr) return;
    const int32_t count = CountOf(*list);
    // Track 0 always starts at sector 0 with no pregap.
    image::TrackEntry& first = list->tracks[0];
    first.startSector = 0;
    first.pregap = 0;
    first.pregapInFile = 0;
    // The loop runs up to i == count, so the entry just past the last track also gets a start
    // sector: the end of the last track.
    for (int32_t i = 1; i <= count; ++i) {
        image::TrackEntry& previous = list->tracks[size_t(i - 1)];
        image::TrackEntry& t = list->tracks[size_t(i)];
        // Only track 1 gets a fixed pregap, and only after a non-audio first track; every other
        // pregap is kept as stored.
        if (i == 1 && first.mode != image::track_mode::kAudio) t.pregap = kDataTrackPregap;
        // Summed wide: lengths come from files and sheets.
        const int64_t start = int64_t(previous.startSector) + std::max(previous.length, 0) +
                              std::max(previous.postgap, 0) + std::max(t.pregap, 0);
        // Clamped so that a sum past the 32-bit range stops at INT32_MAX.
        t.startSector = int32_t(std::min<int64_t>(start, INT32_MAX));
        if (t.mode == image::track_mode::kNone) t.mode = image::track_mode::kAudio;
    }
}

}  // namespace audio
