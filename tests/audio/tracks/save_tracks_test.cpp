// Saving tracks of a sox-made BIN/CUE audio disc as music files: every format
// is checked by its own tools (WAV against dd slices of the BIN and soxi, FLAC
// by flac -t and a sample-exact decode, MP3 by lame --decode to the exact
// sample count and its tags by ffprobe, Ogg by ogginfo and oggdec, WMA by
// ffprobe); the one-file WAV is split back by cuebreakpoints and shnsplit. The
// failures (short BIN, full disk, cancel, a decoder that does not open, a
// planted link, a refused overwrite) leave no file behind and report once.

#include "audio/tracks/save_tracks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_save_services.h"
#include "audio/encoders/music_encoder.h"
#include "audio/tracks/audio_services_install.h"
#include "audio/tracks/music_file_names.h"
#include "audio/tracks/track_encoding.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "foundation/settings.h"
#include "image/document/image_context.h"
#include "image/sectors/audio_services.h"
#include "image/sheets/cue_parser.h"
#include "image/sheets/track_list.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;
using Bytes = std::vector<uint8_t>;

// Turns the test's UTF-8 paths and names into the UTF-16 strings that the sheet parser, the image
// context and the save calls take.
std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Records the overwrite questions and the error reports.
class FakeSaveServices final : public audio::IAudioSaveServices {
public:
    // Returned by ConfirmOverwrite as the answer to every question; while it is 0 AgreeToReplace
    // also agrees, and any other value makes it refuse at the first file.
    int answer = 0;
    // Every path offered for overwrite, in order; tests clear it and then expect it empty to show
    // that a save was refused before any question was put.
    std::vector<std::u16string> asked;
    struct Report {
        std::u16string path, text;
        int32_t status;
    };
    // One entry per reported failure, holding the path, the last error text and the operation
    // status read at the moment of the report.
    std::vector<Report> reports;
    int ConfirmOverwrite(std::u16string_view path) override {
        asked.emplace_back(path);
        return answer;
    }
    // Records the files one at a time and stops at the first one when the answer is not 0, so a
    // refusal records only that file; an empty list is agreed to.
    bool AgreeToReplace(std::span<const std::u16string> files) override {
        for (const std::u16string& file : files) {
            asked.push_back(file);
            if (answer != 0) return false;
        }
        return true;
    }
    // Statuses 0 and 1 leave no entry, so only a save that ended in some other status is recorded;
    // the tests count entries to check that a failure is reported exactly once.
    void ReportExtractError(std::u16string_view path) override {
        const int32_t status = foundation::OperationStatus.load();
        if (status == 0 || status == 1) return;
        reports.push_back({std::u16string(path), foundation::GetLastErrorText(), status});
    }
};

// Each test gets a scratch folder holding three raw 16-bit stereo tracks joined into disc.bin, an
// empty out folder for the saves, and services_ installed as the save services.
class SaveTracksTest : public ::testing::Test {
public:
    void SetUp() override {
        foundation::ResetProcessStateForTests();
        // This name format gives the names the tests expect, such as "01-First.wav" and
        // "03-Track03.wav".
        foundation::WriteSettingString(u"AudioFileNameFormat", u"|#-|t");
        // Install_Dir points at a folder that is never created.
        foundation::WriteSettingString(u"Install_Dir", U(dir_ / "no-libraries"));
        // Encoder libraries are reset here and in TearDown so no test sees a library loaded by an
        // earlier one.
        audio::ResetEncoderLibraries();
        const std::string d = ShellQuote(dir_.path());
        // Three tracks: a 3 s tone, 2 s of noise and a 1.1 s tone padded to whole sectors.
        RunOk("cd " + d + " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw t1.raw synth 3 sine 440 vol 0.5"
                          " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw t2.raw synth 2 whitenoise vol 0.3"
                          " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw t3.raw synth 1.1 sine 1000 vol 0.4"
                          " && truncate -s %2352 t3.raw && cat t1.raw t2.raw t3.raw > disc.bin");
        // At 44100 Hz, 4 bytes per frame and 2352 bytes per sector, track 1 is 529200 bytes or 225
        // sectors, track 2 is 150 sectors and track 3, 194040 bytes, is padded by truncate to 83,
        // so disc.bin holds 458 whole sectors; OpenDisc's INDEX positions 225 and 375 rest on
        // these counts.
        bin_ = qvtest::ReadFileBytes(dir_ / "disc.bin");
        ASSERT_EQ(bin_.size() % 2352, 0u);
        outDir_ = dir_ / "out";
        ::mkdir(outDir_.c_str(), 0755);
    }
    void TearDown() override { audio::ResetEncoderLibraries(); }

    // The disc with an INDEX 00 gap before track 2; a data track first when mixed.
    void OpenDisc(bool mixed = false) {
        std::string sheet = "PERFORMER \"Disc Artist\"\nTITLE \"Album\"\n";
        // Sector shift of every audio INDEX; it is 100 on a mixed disc, where 100 sectors of
        // random bytes come before the audio and form a MODE1 data track.
        int offset = 0;
        if (mixed) {
            RunOk("cd " + ShellQuote(dir_.path()) +
                  " && head -c $((100*2352)) /dev/urandom > data.bin && cat disc.bin >> data.bin && mv data.bin disc.bin");
            // bin_ is reread so it matches the longer file; the mixed-disc test later subtracts
            // those 100 sectors from its size.
            bin_ = qvtest::ReadFileBytes(dir_ / "disc.bin");
            sheet += "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
            offset = 100;
        } else {
            sheet += "FILE \"disc.bin\" BINARY\n";
        }
        // Sector count to mm:ss:ff at 75 sectors a second: 225 gives "00:03:00", and on a mixed
        // disc 325 gives "00:04:25".
        auto msf = [](int s) {
            char b[16];
            std::snprintf(b, sizeof b, "%02d:%02d:%02d", s / 4500, s / 75 % 60, s % 75);
            return std::string(b);
        };
        // With a data track first the audio tracks are numbered 02 to 04 instead of 01 to 03.
        const int n = mixed ? 1 : 0;
        auto track = [&](int k) { char b[8]; std::snprintf(b, sizeof b, "%02d", k + n); return std::string(b); };
        sheet += "  TRACK " + track(1) + " AUDIO\n    TITLE \"First\"\n    PERFORMER \"A\"\n    INDEX 01 " +
                 msf(offset) + "\n";
        // INDEX 00 at 200 and INDEX 01 at 225 give track 2 a 25-sector gap; the slash in its title
        // turns into a space in the file name but stays in the MP3 title tag.
        sheet += "  TRACK " + track(2) + " AUDIO\n    TITLE \"Se/cond\"\n    INDEX 00 " + msf(offset + 200) +
                 "\n    INDEX 01 " + msf(offset + 225) + "\n";
        // Track 3 has no TITLE, so its file is named from its number by the name format.
        sheet += "  TRACK " + track(3) + " AUDIO\n    INDEX 01 " + msf(offset + 375) + "\n";
        qvtest::WriteFileText(dir_ / "disc.cue", sheet);
        image::SheetDiagnostics diag;
        image::TrackListPtr list = image::ParseCueSheet(U(dir_ / "disc.cue"), &diag);
        // On a parse failure the message carries the diagnostic's error code and sheet line.
        ASSERT_TRUE(list) << int(diag.error) << " line " << diag.line;
        ctx_ = std::make_unique<image::ImageContext>();
        ctx_->imagePath = U(dir_ / "disc.bin");
        // The BIN is opened once here; truncating disc.bin later by its path shortens the same
        // file this handle reads.
        ctx_->imageHandle.reset(platform::FileOpenUtf8(dir_ / "disc.bin", platform::FileAccess::Read,
                                                       platform::FileDisposition::OpenExisting));
        ctx_->trackList = list.release();
    }

    // The dd oracle: the track's sectors from start - pregap.
    Bytes Expected(int32_t position) {
        const image::TrackEntry& t = ctx_->trackList->tracks[size_t(position)];
        const int64_t first = t.startSector - t.pregap;
        const int64_t n = t.pregap + t.length + t.postgap;
        // dd copies pregap + length + postgap sectors into exp.raw; later cmp calls read that
        // file, so each call to Expected replaces the slice the previous one left.
        RunOk("dd status=none if=" + ShellQuote(dir_ / "disc.bin") + " bs=2352 skip=" + std::to_string(first) +
              " count=" + std::to_string(n) + " of=" + ShellQuote(dir_ / "exp.raw"));
        Bytes b = qvtest::ReadFileBytes(dir_ / "exp.raw");
        // A sheet that reaches past the BIN's end shows up here as a short slice.
        EXPECT_EQ(int64_t(b.size()), n * 2352);
        return b;
    }

    // Sorted names of everything in the out folder, folders included, so a leftover file, a sheet
    // or the split folder shows up in the comparison.
    std::vector<std::string> OutFiles() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(outDir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    qvtest::TempDir dir_;
    std::string outDir_;
    Bytes bin_;
    std::unique_ptr<image::ImageContext> ctx_;
    FakeSaveServices services_;
    // Installs services_ as the audio save services for the fixture's life; being declared after
    // services_, it is constructed after it and destroyed before it.
    foundation::ScopedServices<audio::SetAudioSaveServices> installed_{&services_};
};

TEST_F(SaveTracksTest, WavTracksEqualDdSlicesOfTheBin) {
    OpenDisc();
    // The INDEX 00 stretch of track 2 lies in the BIN and is read from it.
    ASSERT_EQ(ctx_->trackList->tracks[1].pregap, 25);
    ASSERT_EQ(ctx_->trackList->tracks[1].pregapInFile, 25);
    foundation::ProgressCallbacks progress;
    int64_t done = 0;
    std::vector<std::u16string> shown;
    // AddDone sums raw audio bytes and SetCurrentItem keeps every name shown, so the loop can
    // compare the last name with each file and the end can compare the sum with the slice sizes.
    progress.AddDone = [&](int64_t n) { done += n; };
    progress.SetCurrentItem = [&](std::u16string_view s) { shown.emplace_back(s); };
    // The slash in "Se/cond" becomes a space, and the untitled third track is named from its
    // number.
    const char* names[] = {"01-First.wav", "02-Se cond.wav", "03-Track03.wav"};
    int64_t total = 0;
    for (int32_t j = 0; j < 3; ++j) {
        // 1 means the file was written.
        ASSERT_EQ(audio::SaveTrackAsMusicFile(&progress, *ctx_, j, U(outDir_), audio::kAudioWav), 1) << j;
        const std::string out = outDir_ + "/" + names[j];
        const Bytes exp = Expected(j);
        total += int64_t(exp.size());
        // The first 44 bytes are the WAV header; every byte after it must equal the dd slice.
        RunOk("tail -c +45 " + ShellQuote(out) + " | cmp - " + ShellQuote(dir_ / "exp.raw"));
        // soxi counts frames of 4 bytes, 16 bits by 2 channels, so the header's length must be the
        // slice size / 4.
        EXPECT_EQ(RunOk("soxi -s " + ShellQuote(out)), std::to_string(exp.size() / 4) + "\n");
        EXPECT_EQ(shown.back(), U(names[j]));
    }
    // Progress counts audio bytes only, so header bytes are not in done.
    EXPECT_EQ(done, total);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{names[0], names[1], names[2]}));
    EXPECT_TRUE(services_.reports.empty());
}

TEST_F(SaveTracksTest, EveryFormatIsAcceptedByItsOwnTools) {
    OpenDisc();
    // Track 2 with its gap is saved in every format; its slice is the lossless oracle and its
    // frame count the target for the lossy ones.
    const Bytes exp = Expected(1);
    const std::string samples = std::to_string(exp.size() / 4) + "\n";
    const std::string raw = ShellQuote(dir_ / "exp.raw");
    struct Row {
        int32_t format;
        std::string name;
        std::string check;   // run with $F the output and $D a scratch file
    };
    // FLAC is decoded and compared byte for byte and then prints its sample count; MP3 and Ogg are
    // decoded and only their frame count is compared; WMA is checked by codec, rate and channels.
    const Row rows[] = {
        {audio::kAudioFlac, "02-Se cond.flac",
         "flac -s -t \"$F\" && flac -s -d --force-raw-format --endian=little --sign=signed -o \"$D\" \"$F\" && cmp \"$D\" " +
             raw + " && metaflac --show-total-samples \"$F\""},
        {audio::kAudioMp3, "02-Se cond.mp3", "lame --quiet --decode \"$F\" \"$D.wav\" && soxi -s \"$D.wav\""},
        {audio::kAudioOgg, "02-Se cond.ogg", "ogginfo \"$F\" >/dev/null && oggdec -Q -o \"$D.wav\" \"$F\" && soxi -s \"$D.wav\""},
        {audio::kAudioWma, "02-Se cond.wma",
         "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 \"$F\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        foundation::ResetOperationStatus();
        // The status is reset per row so a report can only come from this save; no progress
        // callbacks are given.
        ASSERT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 1, U(outDir_), r.format), 1);
        const std::string out =
            RunOk("F=" + ShellQuote(outDir_ + "/" + r.name) + " D=" + ShellQuote(dir_ / "d") + "; " + r.check);
        if (r.format == audio::kAudioWma) EXPECT_EQ(out, "wmav2,44100,2\n");
        else EXPECT_EQ(out, samples);
    }
    // The MP3's tags carry the track title with its slash and the sheet's TITLE as album.
    const std::string tags = RunOk("ffprobe -v error -show_entries format_tags=title,album -of default=nw=1 " +
                                   ShellQuote(outDir_ + "/02-Se cond.mp3"));
    EXPECT_NE(tags.find("TAG:title=Se/cond"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album=Album"), std::string::npos) << tags;
    EXPECT_TRUE(services_.reports.empty());

    // APE: Debian has no encoder library; refused before any question, nothing left.
    services_.asked.clear();
    foundation::ResetOperationStatus();
    // -1 with one report whose text names the library that could not be loaded.
    EXPECT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 1, U(outDir_), audio::kAudioApe), -1);
    ASSERT_EQ(services_.reports.size(), 1u);
    EXPECT_EQ(services_.reports[0].status, foundation::kStatusFailed);
    EXPECT_EQ(services_.reports[0].text, u"Error loading libMAC.so.");
    EXPECT_TRUE(services_.asked.empty());
    // The four files of the rows above remain and APE added none.
    EXPECT_EQ(OutFiles().size(), 4u);
}

TEST_F(SaveTracksTest, OneFileWavOfAMixedDiscSplitsBackIntoItsAudioTracks) {
    OpenDisc(true);
    // Four tracks: the MODE1 data track at position 0 and the three audio tracks after it.
    ASSERT_EQ(ctx_->trackList->trackCount, 4);
    const std::string path = outDir_ + "/all.wav";
    // All four positions, data track included, are passed for the single WAV.
    const int32_t all[] = {0, 1, 2, 3};
    foundation::ProgressCallbacks progress;
    int64_t total = 0, done = 0;
    progress.SetTotal = [&](int64_t n) { total = n; };
    progress.AddDone = [&](int64_t n) { done += n; };
    ASSERT_EQ(audio::SaveTracksToMusicFile(&progress, *ctx_, all, audio::kAudioWav, U(path)), 1);
    // Every byte announced through SetTotal was also counted through AddDone.
    EXPECT_EQ(total, done);
    // disc.bin now holds 558 sectors, so total is 458 × 2352 = 1077216 bytes.
    EXPECT_EQ(total, int64_t(bin_.size()) - 100 * 2352);   // the data track is not encoded
    // The sheet is written beside the WAV with the same stem.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"all.cue", "all.wav"}));
    // cuebreakpoints --prepend-gaps puts each INDEX 00 gap at the start of its own piece, the
    // layout Expected slices, and shnsplit names the pieces split-track01 to split-track03.
    RunOk("cd " + ShellQuote(outDir_) + " && mkdir split && cuebreakpoints --prepend-gaps all.cue | "
          "shnsplit -q -o wav -d split -O always all.wav");
    for (int32_t j = 1; j <= 3; ++j) {
        // Expected is called only to refresh exp.raw; position j is audio track j of the split.
        Expected(j);
        const std::string piece = outDir_ + "/split/split-track0" + std::to_string(j) + ".wav";
        RunOk("tail -c +45 " + ShellQuote(piece) + " | cmp - " + ShellQuote(dir_ / "exp.raw"));
    }
    // One file per track: the data track is skipped, not encoded.
    EXPECT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav), 1);
    // The split folder is the only entry added since the one-file save.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"all.cue", "all.wav", "split"}));
    const std::string cue = RunOk("cat " + ShellQuote(outDir_ + "/all.cue"));
    // The sheet names the WAV as a WAVE file and leaves the data track's MODE1 out.
    EXPECT_NE(cue.find("FILE \"all.wav\" WAVE"), std::string::npos) << cue;
    EXPECT_EQ(cue.find("MODE1"), std::string::npos) << cue;

    // Positions with no audio sector: nothing done, nothing asked.
    services_.asked.clear();
    const int32_t dataOnly[] = {0};
    EXPECT_EQ(audio::SaveTracksToMusicFile(nullptr, *ctx_, dataOnly, audio::kAudioWav, U(outDir_ + "/none.wav")), -1);
    EXPECT_TRUE(services_.asked.empty());
}

TEST_F(SaveTracksTest, OneFileFlacAndAWavOverItsHeaderLimit) {
    OpenDisc();
    // Positions 0 and 2 skip track 2, so the decode must equal track 1's slice followed directly
    // by track 3's.
    const int32_t two[] = {0, 2};
    ASSERT_EQ(audio::SaveTracksToMusicFile(nullptr, *ctx_, two, audio::kAudioFlac, U(outDir_ + "/two.flac")), 1);
    Bytes exp = Expected(0);
    const Bytes third = Expected(2);
    exp.insert(exp.end(), third.begin(), third.end());
    qvtest::WriteFileBytes(dir_ / "exp2.raw", exp.data(), exp.size());
    RunOk("flac -s -d --force-raw-format --endian=little --sign=signed -o " + ShellQuote(dir_ / "d.raw") + " " +
          ShellQuote(outDir_ + "/two.flac") + " && cmp " + ShellQuote(dir_ / "d.raw") + " " +
          ShellQuote(dir_ / "exp2.raw"));

    // Over 4 GiB of WAV data: refused before anything is asked or written.
    foundation::ScriptedUiServices ui;
    // The scripted UI takes the place of the message boxes so the refusal's box can be read back.
    foundation::ScopedServices<foundation::SetUiServices> face{&ui};
    // 1900000 sectors × 2352 = 4468800000 bytes, above the 4294967296 a WAV header's 32-bit size
    // can count.
    ctx_->trackList->tracks[1].length = 1900000;
    services_.asked.clear();
    const int32_t one[] = {1};
    EXPECT_EQ(audio::SaveTracksToMusicFile(nullptr, *ctx_, one, audio::kAudioWav, U(outDir_ + "/big.wav")), -1);
    EXPECT_EQ(foundation::OperationStatus.load(), 7);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes()[0].request.text.find(u"The new image file size is too large."), std::u16string::npos);
    EXPECT_TRUE(services_.asked.empty());
    // Only the FLAC and its sheet remain; neither big.wav nor big.cue was created.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"two.cue", "two.flac"}));
}

TEST_F(SaveTracksTest, AOneFileSaveThatStopsLeavesNoFileAndNoSheet) {
    struct Row {
        const char* name;
        int expectResult;
        int32_t expectStatus;
        size_t boxes;
    };
    const Row rows[] = {
        {"cancelled", 0, foundation::kStatusCancelled, 0},
        {"BIN shorter than its sheet", -1, foundation::kStatusSourceReadFailed, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The disc is reopened each row, since the previous row's BIN was rebuilt.
        OpenDisc();
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> face{&ui};
        foundation::ProgressCallbacks progress;
        // A row expecting 0 sets the cancel event before the save; the other truncates disc.bin to
        // 300 sectors, short of the 458 the sheet describes.
        if (r.expectResult == 0) progress.cancelEvent.Set();
        else ASSERT_EQ(::truncate((dir_ / "disc.bin").c_str(), 2352 * 300), 0);
        const int32_t all[] = {0, 1, 2};
        EXPECT_EQ(audio::SaveTracksToMusicFile(&progress, *ctx_, all, audio::kAudioOgg, U(outDir_ + "/all.ogg")),
                  r.expectResult);
        EXPECT_EQ(foundation::OperationStatus.load(), r.expectStatus);
        // Cancelling shows no box; the short read shows exactly one.
        EXPECT_EQ(ui.Boxes().size(), r.boxes);
        // The folder must be empty: neither the partial Ogg nor its sheet is kept.
        EXPECT_TRUE(OutFiles().empty());
        // disc.bin is rebuilt from the raw tracks for the next row.
        RunOk("cd " + ShellQuote(dir_.path()) + " && cat t1.raw t2.raw t3.raw > disc.bin");
    }
}

TEST_F(SaveTracksTest, FailuresLeaveNoFileAndReportOnce) {
    struct Row {
        const char* name;
        int32_t format;
        int expectResult;
        int32_t expectStatus;   // -1: no report expected
        std::function<void(SaveTracksTest&, foundation::ProgressCallbacks&)> arrange;
    };
    // Each row breaks one save of track 2 after the disc is opened: cancel before any data, a BIN
    // cut to 300 sectors, or a track pointed at a song.flac that was never made and marked to be
    // read through a decoder.
    const Row rows[] = {
        {"cancelled before the first chunk", audio::kAudioWav, 0, -1,
         [](SaveTracksTest&, foundation::ProgressCallbacks& p) { p.cancelEvent.Set(); }},
        {"BIN shorter than its sheet", audio::kAudioWav, -1, foundation::kStatusSourceReadFailed,
         [](SaveTracksTest& t, foundation::ProgressCallbacks&) {
             ASSERT_EQ(::truncate((t.dir_ / "disc.bin").c_str(), 2352 * 300), 0);
         }},
        {"decoder that does not open", audio::kAudioFlac, -1, -1,
         [](SaveTracksTest& t, foundation::ProgressCallbacks&) {
             image::TrackEntry& e = t.ctx_->trackList->tracks[1];
             e.fileName = U(t.dir_ / "song.flac");
             e.audioSourceKind = image::kAudioSourceDecoder;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OpenDisc();
        // Process state and earlier reports are cleared so the row's status and report count are
        // its own.
        foundation::ResetProcessStateForTests();
        services_.reports.clear();
        foundation::ProgressCallbacks progress;
        // The row's fault is applied after OpenDisc, so it acts on the freshly parsed sheet and
        // the open BIN.
        r.arrange(*this, progress);
        EXPECT_EQ(audio::SaveTrackAsMusicFile(&progress, *ctx_, 1, U(outDir_), r.format), r.expectResult);
        if (r.expectStatus < 0) {
            EXPECT_TRUE(services_.reports.empty());
        } else {
            ASSERT_EQ(services_.reports.size(), 1u);
            EXPECT_EQ(services_.reports[0].status, r.expectStatus);
            // The report names the WAV the save would have made.
            EXPECT_EQ(services_.reports[0].path, U(outDir_ + "/02-Se cond.wav"));
        }
        EXPECT_TRUE(OutFiles().empty());
        RunOk("cd " + ShellQuote(dir_.path()) + " && cat t1.raw t2.raw t3.raw > disc.bin");
    }
}

TEST_F(SaveTracksTest, FullDiskInAChildLeavesNothing) {
    OpenDisc();
    // The save runs in a child so the file-size limit and the ignored signal do not touch the test
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child; 100000 bytes is far less than track 1's slice.
        struct rlimit limit {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        foundation::ResetOperationStatus();
        const int r = audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav);
        // The child's copy of services_ holds the report, so it is checked here and sent back as
        // the exit code: 0 only for -1 with one status 3 report of a failed write.
        const bool oneReport = services_.reports.size() == 1 && services_.reports[0].status == 3 &&
                               services_.reports[0].text == u"Writing file failed.";
        ::_exit(r == -1 && oneReport ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have exited normally with 0; a crash or a signal fails WIFEXITED.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The partial WAV written up to the limit must be gone.
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(SaveTracksTest, APlantedLinkIsReplacedAndARefusalKeepsTheOldFile) {
    OpenDisc();
    qvtest::WriteFileText(dir_ / "victim", "keep me");
    // 01-First.wav starts as a link to a file outside the out folder.
    ASSERT_EQ(::symlink((dir_ / "victim").c_str(), (outDir_ + "/01-First.wav").c_str()), 0);
    ASSERT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav), 1);
    // The link's target keeps its text, and lstat, which does not follow links, shows a regular
    // file in its place, so the link was replaced, not written through.
    EXPECT_EQ(RunOk("cat " + ShellQuote(dir_ / "victim")), "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat((outDir_ + "/01-First.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Expected(0) refreshes exp.raw for the comparison below.
    Expected(0);
    RunOk("tail -c +45 " + ShellQuote(outDir_ + "/01-First.wav") + " | cmp - " + ShellQuote(dir_ / "exp.raw"));

    qvtest::WriteFileText(outDir_ + "/01-First.wav", "old");
    // With the answer -1, the MP3 save and the second WAV save both return 1 but leave the old WAV
    // as it was and no MP3 beside it.
    services_.answer = -1;
    EXPECT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioMp3), 1);
    EXPECT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav), 1);
    EXPECT_EQ(RunOk("cat " + ShellQuote(outDir_ + "/01-First.wav")), "old");
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"01-First.wav"}));
}

TEST_F(SaveTracksTest, APregapBeforeTheDiscStartIsSilence) {
    OpenDisc();
    image::TrackEntry& t = ctx_->trackList->tracks[0];
    t.pregap = 150;   // a hand-made sheet: 150 sectors before sector 0
    ASSERT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav), 1);
    const Bytes out = qvtest::ReadFileBytes(outDir_ + "/01-First.wav");
    // 150 leading sectors plus the track's own, after the 44-byte header.
    ASSERT_EQ(out.size(), 44 + size_t(150 + t.length) * 2352);
    // Sectors before sector 0 are written as zero bytes.
    EXPECT_TRUE(std::all_of(out.begin() + 44, out.begin() + 44 + 150 * 2352, [](uint8_t b) { return b == 0; }));
    // The rest is disc.bin from its first byte.
    EXPECT_TRUE(std::equal(out.begin() + 44 + 150 * 2352, out.end(), bin_.begin()));
}

TEST_F(SaveTracksTest, AFlacTrackOfASheetSavesBitExact) {
    // Installs the audio services that decode a sheet's FLAC; Restore removes them when the test
    // ends, also after a failed ASSERT.
    audio::InstallAudioServices();
    struct Restore {
        ~Restore() { image::SetAudioServices(nullptr); }
    } restore;
    // sox makes a 2 s pink-noise FLAC and decodes it to raw little-endian 16-bit as the oracle.
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && sox -n -r 44100 -c 2 -b 16 song.flac synth 2 pinknoise vol 0.4"
          " && sox song.flac -t raw -e signed -b 16 -L exp.raw");
    // A FILE of type WAVE that is really a FLAC is marked by the parser as read through a decoder,
    // as the ASSERT below checks.
    qvtest::WriteFileText(dir_ / "song.cue", "TITLE \"Decoded\"\nFILE \"song.flac\" WAVE\n  TRACK 01 AUDIO\n"
                                             "    TITLE \"Pink\"\n    INDEX 01 00:00:00\n");
    image::SheetDiagnostics diag;
    image::TrackListPtr list = image::ParseCueSheet(U(dir_ / "song.cue"), &diag);
    ASSERT_TRUE(list) << int(diag.error) << " line " << diag.line;
    ASSERT_EQ(list->tracks[0].audioSourceKind, image::kAudioSourceDecoder);
    // The context gets no imageHandle; the track is read through the decoder from the sheet's
    // file.
    ctx_ = std::make_unique<image::ImageContext>();
    ctx_->imagePath = U(dir_ / "song.flac");
    ctx_->trackList = list.release();
    ASSERT_EQ(audio::SaveTrackAsMusicFile(nullptr, *ctx_, 0, U(outDir_), audio::kAudioWav), 1);
    // The saved samples must equal sox's own decode exactly.
    RunOk("tail -c +45 " + ShellQuote(outDir_ + "/01-Pink.wav") + " | cmp - " + ShellQuote(dir_ / "exp.raw"));
    EXPECT_TRUE(services_.reports.empty());
}

}  // namespace
