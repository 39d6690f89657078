// The open entry against files made by real tools: each row names the file,
// the caller's flags, and what the user must see: the document or none, the
// OperationStatus, the message, and what happened to the recent-file list.

#include "app/open_document.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image/document/main_window_services.h"
#include "foundation/console.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/iso/iso_reader.h"
#include "image/document/item_tree.h"
#include "image/sectors/raw_sectors.h"
#include "platform/text.h"
#include "tests/support/fake_services.h"
#include "tests/support/test_support.h"

namespace {

using image::DocumentPtr;

// Records every recent-file add and remove as UTF-8, so the tests can compare them directly with
// the strings P() builds; all other window services fall back to the null base.
class RecordingWindow final : public qvtest::NullMainWindowServices {
public:
    // Both lists keep call order and persist for the whole test, so the table-driven tests clear
    // them before each row.
    std::vector<std::string> added, removed;
    void AddRecentFile(std::u16string_view path) override { added.push_back(platform::Utf16ToUtf8(path)); }
    void RemoveRecentFile(std::u16string_view path) override { removed.push_back(platform::Utf16ToUtf8(path)); }
};

// Passed positionally to OpenImageByPath as addToRecent, interactive, forMount; the console tests
// also use {false, true, false}, which is interactive but keeps the recent list unchanged.
struct Flags {
    bool addToRecent, interactive, forMount;
};
// The main window adds successful opens to the recent list and may ask the user.
constexpr Flags kMainFrame{true, true, false};
// The burn dialog neither records nor asks; for a random file it gets its own message (see the
// first failure row).
constexpr Flags kBurnDialog{false, false, false};
constexpr Flags kMount{false, false, true};

class OpenDocumentTest : public ::testing::Test {
protected:
    // Builds every fixture once for the whole suite, and no test modifies them; needs a shell with
    // mkdir, head, /dev/urandom and xorriso on PATH.
    static void SetUpTestSuite() {
        // One source tree, one ISO made by xorriso; the other fixtures derive from it.
        fixtures_ = new qvtest::TempDir;
        const qvtest::TempDir& d = *fixtures_;
        qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(d / "src/sub") + " && echo hello > " +
                      qvtest::ShellQuote(d / "src/a.txt") + " && head -c 5000 /dev/urandom > " +
                      qvtest::ShellQuote(d / "src/sub/b.bin"));
        // A fixed SOURCE_DATE_EPOCH makes xorriso stamp reproducible times, so t.iso is identical
        // on every run apart from the random b.bin.
        qvtest::RunOk("cd " + qvtest::ShellQuote(d.path()) +
                      " && SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -J -V TESTVOL -o t.iso src");
        // BIN/CUE: the ISO's sectors as a MODE1/2048 track.
        qvtest::RunOk("cd " + qvtest::ShellQuote(d.path()) + " && cp t.iso t.bin && cp t.iso UPPER.BIN");
        // MODE1/2048 means the .bin holds plain 2048-byte user sectors, so a straight copy of
        // t.iso is a valid track.
        qvtest::WriteFileText(d / "t.cue", "FILE \"t.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
        // The sheet names "upper.bin" while the file on disk is UPPER.BIN, so on a case-sensitive
        // file system only a case-blind lookup finds it.
        qvtest::WriteFileText(d / "upper.cue", "FILE \"upper.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
        // A sheet made on Windows: "\\" separators and a FILE name in another case.
        qvtest::RunOk("cd " + qvtest::ShellQuote(d.path()) + " && mkdir -p win/Data && cp t.iso win/Data/TRACK.BIN");
        // The C++ "\\" writes a single backslash; both the folder and the file name differ in case
        // from win/Data/TRACK.BIN.
        qvtest::WriteFileText(d / "win/disc.cue",
                              "FILE \"data\\track.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
        // These are the failure inputs: 300000 random bytes, a zero-byte file, a directory, and a
        // file of mode 000.
        qvtest::RunOk("cd " + qvtest::ShellQuote(d.path()) +
                      " && head -c 300000 /dev/urandom > random.dat && : > empty.dat && mkdir folder"
                      " && echo secret > unreadable.iso && chmod 000 unreadable.iso");
        // The ISO's sectors as raw Mode 1 frames with no sheet: found by the raw-layout rows.
        std::vector<uint8_t> iso = qvtest::ReadFileBytes(d / "t.iso");
        // Each 2048-byte sector grows to a 2352-byte frame; for example, a 200-sector ISO (409600
        // bytes) gives 470400 bytes, and integer division drops any partial tail sector.
        std::vector<uint8_t> raw(iso.size() / 2048 * 2352);
        for (size_t i = 0; i < iso.size() / 2048; ++i)
            image::MakeMode1Sector(int32_t(i), iso.data() + i * 2048, raw.data() + i * 2352);
        qvtest::WriteFileBytes(d / "raw.img", raw.data(), raw.size());
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    void SetUp() override { foundation::ConsoleMode = false; }
    void TearDown() override { foundation::ConsoleMode = false; }

    // The same helper builds both the path that is opened and the path the tests expect to see in
    // boxes, console lines and the recent list.
    std::string P(const std::string& name) const { return *fixtures_ / name; }
    // Wraps the raw result in DocumentPtr so each test owns the document; a null return means the
    // open failed.
    DocumentPtr Open(const std::string& path, Flags f) {
        return DocumentPtr(app::OpenImageByPath(platform::Utf8ToUtf16(path), f.addToRecent, f.interactive,
                                                       f.forMount));
    }
    // Used only as the assertion message, so a failed open shows what the user was told.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const auto& b : ui_.Boxes()) out.push_back(platform::Utf16ToUtf8(b.request.text));
        return out;
    }

    static qvtest::TempDir* fixtures_;
    RecordingWindow window_;
    // Members are built in declaration order, so window_ and ui_ exist before their scoped
    // installers and outlive them on destruction.
    foundation::ScopedServices<image::SetMainWindowServices> scopedWindow_{&window_};
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> scoped_{&ui_};
};
qvtest::TempDir* OpenDocumentTest::fixtures_ = nullptr;

TEST_F(OpenDocumentTest, IsoOpensAndJoinsTheRecentList) {
    DocumentPtr doc = Open(P("t.iso"), kMainFrame);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->formatCode, image::format_code::kIso);
    // A successful open leaves OperationStatus at 0 and shows no box.
    EXPECT_EQ(foundation::OperationStatus.load(), 0);
    EXPECT_EQ(window_.added, std::vector<std::string>{P("t.iso")});
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(OpenDocumentTest, RawSectorsWithoutASheetOpen) {
    DocumentPtr doc = Open(P("raw.img"), kMainFrame);
    ASSERT_TRUE(doc) << ::testing::PrintToString(BoxTexts());
    // A 2352-byte sector size shows the raw layout was detected without a sheet, and finding
    // /sub/b.bin shows the file system was read through the frames.
    EXPECT_EQ(doc->sectorSize, 2352);
    EXPECT_NE(image::FindItemByPath(doc.get(), doc->rootFolder, u"/sub/b.bin"), nullptr);
}

TEST_F(OpenDocumentTest, NamedSheetOpensItsDataFileAndIsTheRecentEntry) {
    DocumentPtr doc = Open(P("t.cue"), kMainFrame);
    ASSERT_TRUE(doc) << ::testing::PrintToString(BoxTexts());
    // The recent entry is the sheet the user opened, not the .bin it names.
    EXPECT_EQ(window_.added, std::vector<std::string>{P("t.cue")});
}

TEST_F(OpenDocumentTest, DataFileFindsItsCompanionSheetWhateverTheCase) {
    // UPPER.BIN beside upper.cue, whose FILE line says "upper.bin".
    std::u16string imagePath, sheetPath;
    int32_t kind = 0;
    // Opening the data file reports kOpenNamedImage and returns the companion sheet, even though
    // its FILE name differs in case.
    ASSERT_TRUE(app::ResolveOpenPaths(platform::Utf8ToUtf16(P("UPPER.BIN")), imagePath, sheetPath, kind));
    EXPECT_EQ(kind, app::kOpenNamedImage);
    EXPECT_EQ(platform::Utf16ToUtf8(sheetPath), P("upper.cue"));
    DocumentPtr doc = Open(P("UPPER.BIN"), kMainFrame);
    ASSERT_TRUE(doc);
    EXPECT_EQ(window_.added, std::vector<std::string>{P("UPPER.BIN")});
}

// Every row must fail with exactly one stop box reading "path", a blank line, then the message,
// and must drop the path from the recent list.
TEST_F(OpenDocumentTest, FailuresTellTheUserAndLeaveTheRecentList) {
    struct Row {
        const char* name;
        std::string file;
        Flags flags;
        std::string expectedText;   // empty: any non-empty text
    } rows[] = {
        {"random file from the burn dialog", "random.dat", kBurnDialog, "Please select a valid disc image file."},
        {"random file for a mount", "random.dat", kMount, "The archive is invalid or unsupported."},
        {"random file from the main frame", "random.dat", kMainFrame, "The archive is invalid or unsupported."},
        {"empty file", "empty.dat", kMainFrame, "The archive is invalid or unsupported."},
        {"missing file", "missing.iso", kMainFrame, "The system cannot find the file specified."},
        {"a folder", "folder", kMainFrame, "Access is denied."},
        {"an unreadable file", "unreadable.iso", kMainFrame, "Access is denied."},
    };
    for (const Row& row : rows) {
        // Root reads a file of mode 000 all the same.
        if (row.file == "unreadable.iso" && ::geteuid() == 0) continue;
        SCOPED_TRACE(row.name);
        // A fresh scripted UI per row overrides the fixture's ui_ for this iteration only, so
        // Boxes() counts just this row's box.
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        window_.removed.clear();
        window_.added.clear();
        DocumentPtr doc = Open(P(row.file), row.flags);
        EXPECT_FALSE(doc);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
        auto boxes = ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        std::string text = platform::Utf16ToUtf8(boxes[0].request.text);
        // rfind with position 0 is a starts-with test: the text must begin with the path followed
        // by "\r\n\r\n".
        EXPECT_EQ(text.rfind(P(row.file) + "\r\n\r\n", 0), 0u) << text;
        // The +4 skips the "\r\n\r\n"; std::min keeps substr from throwing when the text is
        // shorter than that prefix. For example, a 40-character path starts the message at offset
        // 44.
        std::string said = text.substr(std::min(text.size(), P(row.file).size() + 4));
        if (row.expectedText.empty()) EXPECT_FALSE(said.empty());
        else EXPECT_EQ(said, row.expectedText);
        // Only the icon bits are compared, so the button bits don't matter here.
        EXPECT_EQ(boxes[0].request.flags & foundation::kMbIconMask, foundation::kMbIconStop);
        // The path is removed even for the burn-dialog and mount rows, whose addToRecent is false.
        EXPECT_EQ(window_.removed, std::vector<std::string>{P(row.file)});
        EXPECT_TRUE(window_.added.empty());
    }
}

TEST_F(OpenDocumentTest, ConsoleSaysItOnTheConsoleAndKeepsTheRecentList) {
    qvtest::TempDir out;
    int fd = ::open((out / "console.txt").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The test reads console output from this temporary file afterwards.
    foundation::SetConsoleStreams(-1, fd);
    foundation::ConsoleMode = true;
    DocumentPtr doc = Open(P("random.dat"), {false, true, false});
    // Console routing is undone before the descriptor is closed.
    foundation::ResetConsoleForTests();
    ::close(fd);
    EXPECT_FALSE(doc);
    EXPECT_TRUE(ui_.Boxes().empty());
    EXPECT_TRUE(window_.removed.empty());
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(out / "console.txt");
    std::string console(bytes.begin(), bytes.end());
    EXPECT_NE(console.find(P("random.dat") + ": The archive is invalid or unsupported."), std::string::npos)
        << console;
}

TEST_F(OpenDocumentTest, SheetMadeOnWindowsFindsItsDataFile) {
    // FILE "data\track.bin" names win/Data/TRACK.BIN.
    std::u16string imagePath, sheetPath;
    int32_t kind = 0;
    ASSERT_TRUE(app::ResolveOpenPaths(platform::Utf8ToUtf16(P("win/disc.cue")), imagePath, sheetPath, kind));
    // Opening the sheet reports kOpenNamedSheet and resolves its Windows-style FILE name to the
    // real path despite the backslash and the case differences.
    EXPECT_EQ(kind, app::kOpenNamedSheet);
    EXPECT_EQ(platform::Utf16ToUtf8(imagePath), P("win/Data/TRACK.BIN"));
    DocumentPtr doc = Open(P("win/disc.cue"), kMainFrame);
    ASSERT_TRUE(doc) << ::testing::PrintToString(BoxTexts());
    EXPECT_NE(image::FindItemByPath(doc.get(), doc->rootFolder, u"/sub/b.bin"), nullptr);
    EXPECT_EQ(window_.added, std::vector<std::string>{P("win/disc.cue")});
}

// Every failure of the console's open says "path: text" on one line of the
// console, shows no box and leaves the recent-file list alone.
TEST_F(OpenDocumentTest, ConsoleFailuresAreOneLineEach) {
    struct Row {
        const char* name;
        std::string file;
        Flags flags;
        std::string expectedText;
    } rows[] = {
        {"random file, not interactive", "random.dat", kBurnDialog, "Please select a valid disc image file."},
        {"random file, interactive", "random.dat", {false, true, false}, "The archive is invalid or unsupported."},
        {"missing file", "missing.iso", {false, true, false}, "The system cannot find the file specified."},
        {"empty file for a mount", "empty.dat", kMount, "The archive is invalid or unsupported."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory per row means each console file holds only that row's output.
        qvtest::TempDir out;
        int fd = ::open((out / "console.txt").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        foundation::SetConsoleStreams(-1, fd);
        foundation::ConsoleMode = true;
        DocumentPtr doc = Open(P(row.file), row.flags);
        foundation::ResetConsoleForTests();
        foundation::ConsoleMode = false;
        ::close(fd);
        EXPECT_FALSE(doc);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
        EXPECT_TRUE(ui_.Boxes().empty());
        EXPECT_TRUE(window_.removed.empty());
        EXPECT_TRUE(window_.added.empty());
        std::vector<uint8_t> bytes = qvtest::ReadFileBytes(out / "console.txt");
        // Exact equality: one line, ended by "\n" alone, with nothing else written.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), P(row.file) + ": " + row.expectedText + "\n");
    }
}

// The text of each opener result code, with its box, and the recent list
// losing the file every time.
TEST_F(OpenDocumentTest, ReportOpenFailureTable) {
    namespace r = image::open_result;
    // Flags are compared whole here, not masked, so an extra button bit would fail the row.
    struct Row {
        int code;
        std::string text;
        uint32_t flags;
    } rows[] = {
        {r::kTooLarge, "The file size is too large.", foundation::kMbIconStop},
        {r::kNotRecognised, "The archive is invalid or unsupported.", foundation::kMbIconStop},
        {r::kDirectoryUnreadable, "Can not read directory structure.", foundation::kMbIconStop},
        {r::kPasswordRequired, "You must input password to open this file.", foundation::kMbIconStop},
        {r::kVersionMismatch,
         "File version mismatch. To open this file, please visit our website to get the latest version.",
         foundation::kMbOkCancel | foundation::kMbIconStop},
        {18, "Data error or wrong password!", foundation::kMbIconStop},
        {r::kWrongPassword, "The password is wrong or the archive is invalid.", foundation::kMbIconStop},
        {0, "Please select a valid disc image file.", foundation::kMbIconStop},
        {42, "", foundation::kMbIconStop},
    };
    // Code 42 expects empty text, so the box reads just the path and the blank line.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        ui.QueueBoxAnswer(foundation::kIdCancel);   // code 15: no download page
        window_.removed.clear();
        // Called directly with a path that doesn't need to exist; the report alone removes it from
        // the recent list.
        app::ReportOpenFailure(u"/x/disc.daa", row.code);
        auto boxes = ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].request.text), "/x/disc.daa\r\n\r\n" + row.text);
        EXPECT_EQ(boxes[0].request.flags, row.flags);
        EXPECT_EQ(window_.removed, std::vector<std::string>{"/x/disc.daa"});
    }
}

// Openers that are not linked in yet stand behind their services; these rows
// check the dispatcher's order, the handle rule and the silent cancel.
struct ScriptedOpeners : app::OtherOpenerStandIn {
    // Call counts let the test check which openers the dispatcher reached.
    int diskCalls = 0, wimCalls = 0, archiveCalls = 0;
    // By default the disk opener declines, so the dispatcher moves on to the next opener.
    int diskAnswer = image::open_result::kNotRecognised;
    // The archive opener's answer: its code, and whether it makes a document
    // (and one whose format stays unknown).
    int archiveAnswer = image::open_result::kOk;
    bool archiveDocument = true, archiveFormatUnknown = false;

    // Fails the test if the dispatcher reaches the disk opener without an open file handle.
    image::ImageContext* OpenDiskImage(std::u16string_view, foundation::FileHandle file, int* code) override {
        ++diskCalls;
        EXPECT_NE(file, nullptr);
        *code = diskAnswer;
        return nullptr;
    }
    image::ImageContext* OpenWimArchive(std::u16string_view, foundation::FileHandle, int* code) override {
        ++wimCalls;
        *code = image::open_result::kNotRecognised;
        return nullptr;
    }
    // Unlike the other two openers, this one receives no file handle.
    image::ImageContext* OpenArchiveAsImage(std::u16string_view, bool, int, int* code) override {
        ++archiveCalls;
        *code = archiveAnswer;
        if (!archiveDocument) return nullptr;
        image::ImageContext* ctx = image::NewArchiveDocument(0);
        // The new context's format is overwritten only when the test asks for an unknown format.
        if (archiveFormatUnknown) ctx->formatCode = image::format_code::kUnknown;
        return ctx;
    }
};

// With the disk and WIM openers declining, each opener runs once and the archive opener's document
// is returned and recorded.
TEST_F(OpenDocumentTest, OtherOpenersRunInOrderAndCancelIsSilent) {
    ScriptedOpeners openers;
    foundation::ScopedServices<app::SetOtherOpenerServices> scoped(&openers);
    DocumentPtr doc = Open(P("random.dat"), kMainFrame);
    EXPECT_TRUE(doc);
    EXPECT_EQ(openers.diskCalls, 1);
    EXPECT_EQ(openers.wimCalls, 1);
    EXPECT_EQ(openers.archiveCalls, 1);
    EXPECT_EQ(window_.added, std::vector<std::string>{P("random.dat")});

    // The disk opener's user cancels: WIM is skipped, nothing is shown.
    openers.diskAnswer = image::open_result::kCancelled;
    // Only wimCalls is reset; the other counters are not checked again.
    openers.archiveAnswer = image::open_result::kCancelled;
    openers.archiveDocument = false;
    openers.wimCalls = 0;
    doc = Open(P("random.dat"), kMainFrame);
    EXPECT_FALSE(doc);
    // A cancel from the disk opener skips WIM entirely.
    EXPECT_EQ(openers.wimCalls, 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
    // This checks the fixture's ui_, since no per-row override is installed here.
    EXPECT_TRUE(ui_.Boxes().empty());

    // A document whose format stays unknown is freed without a word.
    openers.archiveAnswer = image::open_result::kOk;
    openers.archiveDocument = true;
    openers.archiveFormatUnknown = true;
    // The archive opener reports success, yet a document whose format stays unknown yields null
    // and a failed status.
    doc = Open(P("random.dat"), kMainFrame);
    EXPECT_FALSE(doc);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
    EXPECT_TRUE(ui_.Boxes().empty());
}

}  // namespace
