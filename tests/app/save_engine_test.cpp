// The save engine against real tools: images it writes are checked by
// isovfy, isoinfo, 7z and bchunk; a save over the document's own file, a
// label-only save in place, formats without a writer, volumes, and a save that
// fails part-way under a file-size limit, each leaving the user's files whole.

#include "app/save_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "app/document_password.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_output.h"
#include "foundation/operation_status.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/password_services.h"
#include "foundation/services.h"
#include "image/iso/volume_texts.h"
#include "image/sectors/raw_sectors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/test_support.h"
#include "image/document/save_request.h"
#include "image/build/add_disk_files.h"
#include "image/iso/el_torito.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

image::DocumentPtr Open(const std::string& path) {
    return image::DocumentPtr(app::OpenImageByPath(U(path), false, true, false));
}

struct Stat {
    ino_t inode = 0;
    off_t size = 0;
    time_t mtime = 0;
};
Stat StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size, st.st_mtime};
}

class SaveEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new qvtest::TempDir;
        RunOk("cd " + ShellQuote(fixtures_->path()) +
              " && mkdir -p src/sub/deeper && echo hello > src/a.txt && head -c 1500000 /dev/urandom > src/sub/big.bin"
              " && echo leaf > src/sub/deeper/leaf.txt && touch -d 2020-01-02 src/a.txt"
              " && SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -J -R -V OLD -o t.iso src");
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    static std::string Fixture(const std::string& name) { return *fixtures_ / name; }

    // A copy of the fixture image in the test's folder.
    std::string CopyImage(const std::string& name) {
        RunOk("cp " + ShellQuote(Fixture("t.iso")) + " " + ShellQuote(dir_ / name));
        return dir_ / name;
    }
    std::string Listing() { return RunOk("ls -A " + ShellQuote(dir_.path())); }
    void ExpectSameTreeAsSource(const std::string& image) {
        const std::string out = dir_ / ("x-" + std::to_string(++extracted_));
        RunOk("7z x -bd -y -o" + ShellQuote(out) + " " + ShellQuote(image) + " >/dev/null");
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(out) + " " + ShellQuote(Fixture("src"))), "");
        RunOk("rm -rf " + ShellQuote(out));
    }

    treetest::TreeDocument faces_;
    qvtest::TempDir dir_;
    int extracted_ = 0;
    static qvtest::TempDir* fixtures_;
};
qvtest::TempDir* SaveEngineTest::fixtures_ = nullptr;

TEST_F(SaveEngineTest, IsoSaveCheckedByPeers) {
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    doc->modified = 2;
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "out.iso"), -1, nullptr), 0);
    EXPECT_EQ(app::SaveResult(), 0);
    EXPECT_EQ(platform::Utf16ToUtf8(doc->documentPath), dir_ / "out.iso");
    const qvtest::CommandResult vfy = qvtest::Run("isovfy " + ShellQuote(dir_ / "out.iso"));
    EXPECT_EQ(vfy.exitCode, 0) << vfy.output;
    EXPECT_NE(vfy.output.find("No errors found"), std::string::npos) << vfy.output;
    EXPECT_NE(RunOk("isoinfo -d -i " + ShellQuote(dir_ / "out.iso")).find("Volume id: OLD"), std::string::npos);
    RunOk("7z t " + ShellQuote(dir_ / "out.iso") + " >/dev/null");
    ExpectSameTreeAsSource(dir_ / "out.iso");
    EXPECT_EQ(Listing(), "out.iso\n");
}

// What a user can see of a document: its tree (names, sizes, where each
// file's data is), its boot images, its descriptors and texts, its path and
// password.
std::string DocumentState(const image::ImageContext& ctx) {
    std::ostringstream out;
    std::vector<std::pair<const image::ImageFolder*, std::string>> work{{ctx.rootFolder, ""}};
    while (!work.empty()) {
        auto [folder, path] = work.back();
        work.pop_back();
        for (const image::ImageItem* item = folder->firstItem; item; item = item->next)
            out << path << '/' << platform::Utf16ToUtf8(std::u16string(item->name)) << ' ' << item->size << ' '
                << item->startSector << ' ' << item->sourceMarker << ' ' << platform::Utf16ToUtf8(item->diskPath)
                << ' ' << item->flags << '\n';
        for (const image::ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next)
            work.emplace_back(sub, path + '/' + platform::Utf16ToUtf8(std::u16string(image::FolderName(sub))));
    }
    if (const image::ElToritoState* boot = ctx.elTorito.get()) {
        out << "boot " << boot->catalogueSector << ' ' << boot->startSector << ' ' << boot->sectorCount << ' '
            << boot->patchInfoTable << ' ' << boot->primaryDescriptorSector << '\n';
        out << std::string(boot->bootImage.begin(), boot->bootImage.end())
            << std::string(boot->catalogue.begin(), boot->catalogue.end())
            << std::string(boot->bootRecord.begin(), boot->bootRecord.end());
    }
    out << std::string(ctx.primaryDescriptor.begin(), ctx.primaryDescriptor.end())
        << std::string(ctx.jolietDescriptor.begin(), ctx.jolietDescriptor.end());
    for (const std::u16string& text : ctx.volumeTexts) out << platform::Utf16ToUtf8(text) << '\n';
    out << platform::Utf16ToUtf8(ctx.documentPath) << ' ' << ctx.outputPassword.data() << ' ' << ctx.sessionStartLba
        << ' ' << ctx.endSector << ' ' << ctx.discHead.buffer.size() << ' ' << bool(ctx.composedImage) << '\n';
    return out.str();
}

// A save only reads the document: an edited image with a boot image (whose
// information table the save fills in for the new layout) and files of equal
// content is saved twice, the document showing the same state before and
// after each save, and both saves giving the same bytes. Only the owner's
// adoption names the document after the written file.
TEST_F(SaveEngineTest, ASaveLeavesTheDocumentAsItWas) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p boot/b add && head -c 6144 /dev/urandom > boot/b/boot.img"
          " && echo text > boot/b/readme.txt && head -c 70000 /dev/urandom > add/one.bin && cp add/one.bin add/two.bin"
          " && xorriso -as mkisofs -quiet -J -R -V BOOTED -b b/boot.img -no-emul-boot -boot-load-size 4"
          " -boot-info-table -o boot.iso boot");
    auto doc = Open(dir_ / "boot.iso");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->elTorito);
    ASSERT_NE(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "add"), nullptr), 0);
    doc->modified = 2;
    const std::string before = DocumentState(*doc);
    for (const char* name : {"one.iso", "two.iso"}) {
        SCOPED_TRACE(name);
        image::SaveRequest req;
        image::TakeDocumentSettings(req, *doc);
        ASSERT_EQ(app::SaveDocument(std::as_const(*doc), req, U(dir_ / name), -1, nullptr), 0);
        EXPECT_EQ(platform::Utf16ToUtf8(req.savedPath), dir_ / name);
        EXPECT_EQ(DocumentState(*doc), before);
    }
    EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "one.iso"), qvtest::ReadFileBytes(dir_ / "two.iso"));
    // The written image boots from the catalogue the save laid out, its boot
    // image's information table naming where the save put it; its two equal
    // files share one copy.
    const std::string report = RunOk("xorriso -indev " + ShellQuote(dir_ / "one.iso") +
                                     " -report_el_torito plain 2>/dev/null");
    const size_t line = report.find("El Torito boot img :   1  BIOS  y   none");
    ASSERT_NE(line, std::string::npos) << report;
    const std::string row = report.substr(line, report.find('\n', line) - line);
    const uint32_t loadSector = uint32_t(std::stoul(row.substr(row.find_last_of(' ') + 1)));
    RunOk("cd " + ShellQuote(dir_.path()) + " && 7z x -bd -y -oout one.iso >/dev/null && cmp out/one.bin add/one.bin"
          " && cmp out/two.bin add/two.bin");
    const std::vector<uint8_t> written = qvtest::ReadFileBytes(dir_ / "one.iso");
    ASSERT_GE(written.size(), (size_t(loadSector) + 1) * 2048);
    const uint8_t* bootImage = written.data() + size_t(loadSector) * 2048;
    auto le32 = [&](size_t at) {
        return uint32_t(bootImage[at]) | uint32_t(bootImage[at + 1]) << 8 | uint32_t(bootImage[at + 2]) << 16 |
               uint32_t(bootImage[at + 3]) << 24;
    };
    EXPECT_EQ(le32(8), 16u);
    EXPECT_EQ(le32(12), loadSector);
    const std::string listing = RunOk("isoinfo -l -i " + ShellQuote(dir_ / "one.iso"));
    auto extentOf = [&](const std::string& file) {
        const size_t at = listing.find(file);
        EXPECT_NE(at, std::string::npos) << listing;
        const size_t open = listing.rfind('[', at);
        return listing.substr(open, listing.find(']', open) - open);
    };
    EXPECT_EQ(extentOf(" ONE.BIN"), extentOf(" TWO.BIN"));

    image::SaveRequest failing;
    image::TakeDocumentSettings(failing, *doc);
    EXPECT_EQ(app::SaveDocument(std::as_const(*doc), failing, U(dir_ / "no-such-folder/x.iso"), -1, nullptr), -1);
    EXPECT_TRUE(failing.savedPath.empty());
    EXPECT_EQ(DocumentState(*doc), before);

    image::SaveRequest adopted;
    adopted.savedPath = U(dir_ / "one.iso");
    app::AdoptSavedFile(*doc, adopted);
    EXPECT_EQ(platform::Utf16ToUtf8(doc->documentPath), dir_ / "one.iso");
}

// The burn's build pass writes no file: the document reads through its
// composed image, whose sectors are those a save writes.
TEST_F(SaveEngineTest, BurnPreparationWritesNoFile) {
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    doc->modified = 2;
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "ref.iso"), -1, nullptr), 0);
    ASSERT_EQ(app::PrepareDocumentForBurn(*doc), 0);
    EXPECT_EQ(doc->composedRead, 1);
    EXPECT_EQ(int64_t(doc->sectorCount) * 2048, int64_t(StatOf(dir_ / "ref.iso").size));
    EXPECT_EQ(doc->nextSessionStart, doc->sectorCount);
    EXPECT_EQ(Listing(), "ref.iso\n");
}

// BIN: raw Mode 1 sectors with a CUE sheet, as bchunk reads them back; the
// sheet says 2352-byte Mode 1 frames also when the source was opened through
// a sheet of 2048-byte sectors (and cd-info reads it as a Mode 1 disc).
TEST_F(SaveEngineTest, BinSaveReadBackByBchunk) {
    RunOk("cp " + ShellQuote(Fixture("t.iso")) + " " + ShellQuote(dir_ / "s.iso") + " && printf 'FILE \"s.iso\" BINARY"
          "\\n  TRACK 01 MODE1/2048\\n    INDEX 01 00:00:00\\n' > " + ShellQuote(dir_ / "s.cue"));
    for (const std::string& source : {Fixture("t.iso"), dir_ / "s.cue"}) {
        SCOPED_TRACE(source);
        RunOk("cd " + ShellQuote(dir_.path()) + " && rm -f out.bin out.cue back01.iso");
        auto doc = Open(source);
        ASSERT_TRUE(doc);
        doc->modified = 2;
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "out.bin"), -1, nullptr), 0);
        RunOk("cd " + ShellQuote(dir_.path()) + " && grep -q 'TRACK 01 MODE1/2352' out.cue" +
              " && bchunk out.bin out.cue back >/dev/null");
        ExpectSameTreeAsSource(dir_ / "back01.iso");
        const std::string info = RunOk("cd " + ShellQuote(dir_.path()) +
                                       " && cd-info --no-header --no-device-info --no-analyze --cue-file out.cue 2>&1");
        EXPECT_NE(info.find("CD-DATA (Mode 1)"), std::string::npos) << info;
    }
}

// A save over the document's own file writes beside it and renames: a new
// file (new inode) under the name, nothing else left in the folder.
TEST_F(SaveEngineTest, SaveOverItsOwnFile) {
    const std::string path = CopyImage("own.iso");
    const Stat before = StatOf(path);
    auto doc = Open(path);
    ASSERT_TRUE(doc);
    doc->modified = 2;
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);   // "The file already exists..."
    ASSERT_EQ(app::SaveDocument(*doc, U(path), -1, nullptr), 0);
    EXPECT_NE(StatOf(path).inode, before.inode);
    EXPECT_EQ(Listing(), "own.iso\n");
    ExpectSameTreeAsSource(path);
    // The document still reads its old data until it is opened again.
    EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / "again.iso"), -1, nullptr), 0);
    ExpectSameTreeAsSource(dir_ / "again.iso");
}

// A refused overwrite question writes nothing.
TEST_F(SaveEngineTest, RefusedOverwriteWritesNothing) {
    const std::string path = CopyImage("keep.iso");
    const Stat before = StatOf(path);
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    faces_.ui().QueueBoxAnswer(foundation::kIdNo);
    EXPECT_EQ(app::SaveDocument(*doc, U(path), -1, nullptr), -1);
    EXPECT_EQ(StatOf(path).inode, before.inode);
    EXPECT_EQ(Listing(), "keep.iso\n");
}

// An audio CD saved over its own BIN and CUE: both questions come before
// anything is written, so a "No" to the sheet leaves the image as it was too.
TEST_F(SaveEngineTest, EveryOverwriteQuestionComesBeforeTheSave) {
    struct Row {
        const char* name;
        int binAnswer, cueAnswer;
        int result;
    };
    const Row rows[] = {
        {"no to the sheet", foundation::kIdYes, foundation::kIdNo, -1},
        {"no to the image", foundation::kIdNo, -1, -1},
        {"yes to both", foundation::kIdYes, foundation::kIdYes, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) +
              " && rm -f * && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw disc.bin synth 4 sine 440 vol 0.5"
              " && printf 'FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n' > disc.cue && cp disc.bin old.bin && cp disc.cue old.cue");
        const Stat bin = StatOf(dir_ / "disc.bin"), cue = StatOf(dir_ / "disc.cue");
        {
            auto doc = Open(dir_ / "disc.cue");
            ASSERT_TRUE(doc);
            doc->modified = 2;
            faces_.ui().QueueBoxAnswer(row.binAnswer);
            if (row.cueAnswer != -1) faces_.ui().QueueBoxAnswer(row.cueAnswer);
            EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / "disc.bin"), -1, nullptr), row.result);
        }
        // The audio of a save is the tracks as they were, so the bytes match
        // either way; a file left alone keeps its inode too.
        RunOk("cd " + ShellQuote(dir_.path()) + " && cmp disc.bin old.bin");
        if (row.result == 0) {
            EXPECT_NE(StatOf(dir_ / "disc.bin").inode, bin.inode);
            EXPECT_NE(RunOk("cat " + ShellQuote(dir_ / "disc.cue")).find("TRACK 02 AUDIO"), std::string::npos);
        } else {
            EXPECT_EQ(StatOf(dir_ / "disc.bin").inode, bin.inode);
            EXPECT_EQ(StatOf(dir_ / "disc.cue").inode, cue.inode);
            RunOk("cd " + ShellQuote(dir_.path()) + " && cmp disc.cue old.cue");
        }
        EXPECT_EQ(Listing(), "disc.bin\ndisc.cue\nold.bin\nold.cue\n");
    }
}

// Formats without a writer are refused before anything is written; a name
// the format table does not know gets an ISO image.
TEST_F(SaveEngineTest, FormatsWithoutAWriterWriteNothing) {
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    const std::u16string original = doc->documentPath;
    for (const char* name : {"x.dmg", "x.mzp", "x.zip", "x.7z", "x.nrg", "x.mdf", "x.daa", "x.xdi", "x.isz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / name), -1, nullptr), -1);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
        EXPECT_EQ(doc->documentPath, original);
        EXPECT_EQ(Listing(), "");
    }
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "x.img"), -1, nullptr), 0);
    EXPECT_NE(RunOk("isoinfo -d -i " + ShellQuote(dir_ / "x.img")).find("Volume id: OLD"), std::string::npos);
}

// A label-only change is written into the file itself: same inode, same size,
// the new label in the primary descriptor (isoinfo) and in the Joliet one.
TEST_F(SaveEngineTest, LabelOnlySaveInPlace) {
    const std::string path = CopyImage("label.iso");
    const Stat before = StatOf(path);
    auto doc = Open(path);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(app::CanUpdateInPlace(*doc));
    image::SetVolumeField(*doc, image::kVolumeLabel, u"NEWLABEL");
    // The More Labels fields go with it.
    image::SetVolumeField(*doc, image::kPublisherId, u"NEWPUB");
    image::SetVolumeField(*doc, image::kPreparerId, u"PREPARER");
    image::SetVolumeField(*doc, image::kApplicationId, u"APPLICATION");
    ASSERT_EQ(app::UpdateImageInPlace(*doc, U(path)), 0);
    const Stat after = StatOf(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.size, before.size);
    const std::string info = RunOk("isoinfo -d -i " + ShellQuote(path));
    for (const char* line : {"Volume id: NEWLABEL", "Publisher id: NEWPUB", "Data preparer id: PREPARER",
                             "Application id: APPLICATION"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    EXPECT_NE(RunOk("isoinfo -d -J -i " + ShellQuote(path)).find("NEWLABEL"), std::string::npos);
    RunOk("isovfy " + ShellQuote(path) + " >/dev/null");
    ExpectSameTreeAsSource(path);
    // Opened again, the document shows the new label.
    auto again = Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(image::GetVolumeField(*again, image::kVolumeLabel), u"NEWLABEL");
}

// A document read from a protected DAA, MZP, XDI image or zip archive is
// saved again protected: with the password it was opened with, or (the zip,
// whose listing needed none) the one asked for before it is written. Without
// the password the copy opens to nobody; 7z checks the zip both ways.
TEST_F(SaveEngineTest, AProtectedSourceIsSavedAgainProtected) {
    class GivenPassword final : public image::IPasswordServices {
    public:
        bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
            ++asked;
            ctx->outputPassword.fill(0);
            std::string("Secret").copy(ctx->outputPassword.data(), 6);
            return true;
        }
        int asked = 0;
    } password;
    app::InstallReaders();
    RunOk("cd " + ShellQuote(Fixture("src")) + " && zip -q -P Secret -r " + ShellQuote(dir_ / "p.zip") + " .");
    for (const char* type : {"daa", "mzp", "xdi", "zip"}) {
        SCOPED_TRACE(type);
        const std::string source = dir_ / (std::string("p.") + type);
        const std::string copy = dir_ / (std::string("again.") + type);
        if (std::string(type) != "zip") {
            auto doc = Open(Fixture("t.iso"));
            ASSERT_TRUE(doc);
            ASSERT_TRUE(app::SetDocumentPassword(*doc, "Secret"));
            ASSERT_EQ(app::SaveDocument(*doc, U(source), -1, nullptr), 0);
        }
        {
            foundation::ScopedServices<image::SetPasswordServices> given{&password};
            auto doc = Open(source);
            ASSERT_TRUE(doc);
            // What the property sheet shows.
            EXPECT_TRUE(doc->passwordEnabled);
            EXPECT_EQ(app::SaveDocument(*doc, U(copy), -1, nullptr), 0);
        }
        if (std::string(type) == "zip") {
            RunOk("7z t -bd -pSecret " + ShellQuote(copy) + " >/dev/null");
            EXPECT_NE(qvtest::Run("7z t -bd -pWrong " + ShellQuote(copy)).exitCode, 0);
            continue;
        }
        const int before = password.asked;
        {
            foundation::ScopedServices<image::SetPasswordServices> given{&password};
            auto doc = Open(copy);
            ASSERT_TRUE(doc);
            image::TreeStatistics stats;
            image::GetTreeStatistics(doc.get(), doc->rootFolder, &stats, true);
            EXPECT_GT(stats.fileBytes, 1500000);
        }
        EXPECT_EQ(password.asked, before + 1) << "the copy asks for its password";
        auto closed = Open(copy);
        EXPECT_TRUE(!closed || closed->rootFolder == nullptr || closed->passwordMissing) << "opened without a password";
    }
    app::UninstallReaders();
}

// A 7z whose names are encrypted (made by 7z with -mhe=on) is saved again as
// a 7z with its names still encrypted: 7z lists nothing with a wrong
// password, the whole tree with the right one. A zip cannot hide its names:
// the user is told so before they are written readable.
TEST_F(SaveEngineTest, A7zWithEncryptedNamesKeepsThemSoOrSaysTheyWillBeReadable) {
    class GivenPassword final : public image::IPasswordServices {
    public:
        bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
            ctx->outputPassword.fill(0);
            std::string("Secret").copy(ctx->outputPassword.data(), 6);
            return true;
        }
    } password;
    app::InstallReaders();
    RunOk("cd " + ShellQuote(Fixture("src")) + " && 7z a -bd -pSecret -mhe=on " + ShellQuote(dir_ / "e.7z") +
          " . >/dev/null");
    const struct Row {
        const char* copy;
        bool namesHidden;
    } rows[] = {{"again.7z", true}, {"again.zip", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.copy);
        const std::string copy = dir_ / row.copy;
        const size_t boxes = faces_.ui().Boxes().size();
        {
            foundation::ScopedServices<image::SetPasswordServices> given{&password};
            auto doc = Open(dir_ / "e.7z");
            ASSERT_TRUE(doc);
            ASSERT_EQ(app::SaveDocument(*doc, U(copy), -1, nullptr), 0);
        }
        bool told = false;
        for (size_t n = boxes; n < faces_.ui().Boxes().size(); ++n)
            told |= faces_.ui().Boxes()[n].request.text.find(u"will be readable") != std::u16string::npos;
        EXPECT_EQ(told, !row.namesHidden);
        const qvtest::CommandResult wrong = qvtest::Run("7z l -bd -pWrong " + ShellQuote(copy));
        EXPECT_EQ(wrong.output.find("leaf.txt") == std::string::npos, row.namesHidden) << wrong.output;
        if (row.namesHidden) {
            EXPECT_NE(wrong.exitCode, 0);
        }
        RunOk("7z t -bd -pSecret " + ShellQuote(copy) + " >/dev/null");
        EXPECT_NE(RunOk("7z l -bd -pSecret " + ShellQuote(copy)).find("leaf.txt"), std::string::npos);
    }
    app::UninstallReaders();
}

// The same for a raw image: the rewritten sectors carry their EDC and ECC.
TEST_F(SaveEngineTest, LabelOnlySaveInPlaceOfABin) {
    {
        auto doc = Open(Fixture("t.iso"));
        ASSERT_TRUE(doc);
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "l.bin"), -1, nullptr), 0);
    }
    const Stat before = StatOf(dir_ / "l.bin");
    auto doc = Open(dir_ / "l.cue");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(app::CanUpdateInPlace(*doc));
    image::SetVolumeField(*doc, image::kVolumeLabel, u"RAWLABEL");
    ASSERT_EQ(app::UpdateImageInPlace(*doc, doc->imagePath), 0);
    EXPECT_EQ(StatOf(dir_ / "l.bin").inode, before.inode);
    EXPECT_EQ(StatOf(dir_ / "l.bin").size, before.size);
    RunOk("cd " + ShellQuote(dir_.path()) + " && bchunk l.bin l.cue back >/dev/null");
    EXPECT_NE(RunOk("isoinfo -d -i " + ShellQuote(dir_ / "back01.iso")).find("Volume id: RAWLABEL"), std::string::npos);
    const std::vector<uint8_t> raw = qvtest::ReadFileBytes(dir_ / "l.bin");
    for (int32_t sector : {doc->primaryDescriptorSector, doc->jolietDescriptorSector}) {
        ASSERT_GE(raw.size(), size_t(sector + 1) * 2352);
        EXPECT_EQ(image::CheckRawSector(raw.data() + size_t(sector) * 2352), image::RawSectorCheck::Ok) << sector;
    }
}

// A save that the file-size limit stops part-way, in a child process: the
// original file, its inode and its bytes stay; no temporary is left; the
// document keeps its path and its modified mark.
TEST_F(SaveEngineTest, FailedSaveLeavesTheOriginal) {
    const std::string path = CopyImage("limit.iso");
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(path);
    const Stat before = StatOf(path);
    auto doc = Open(path);
    ASSERT_TRUE(doc);
    doc->modified = 2;
    const std::u16string documentPath = doc->documentPath;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        foundation::OverwriteAll = true;
        const int result = app::SaveDocument(*doc, U(path), -1, nullptr);
        const bool kept = doc->modified == 2 && doc->documentPath == documentPath;
        ::_exit(result == -1 && kept && foundation::OperationStatus.load() != 0 ? 10 : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    EXPECT_EQ(StatOf(path).inode, before.inode);
    EXPECT_EQ(qvtest::ReadFileBytes(path), original);
    EXPECT_EQ(Listing(), "limit.iso\n");
}

// Volumes: a writer that writes three volumes through the output set. On
// failure every volume it wrote goes and files already there keep their
// bytes; on success all three are there; a volume that is the document's own
// file (here through a second name) is refused.
int g_volumeFailAfter = -1;
int VolumeWriter(app::SaveJob& request) {
    for (int i = 1; i <= 3; ++i) {
        if (i == g_volumeFailAfter + 1) {
            foundation::OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
        const std::u16string name = request.path + platform::Utf8ToUtf16(".00" + std::to_string(i));
        platform::FileHandle file = request.output.OpenVolume(name);
        if (!file) return -1;
        platform::FileWriteAt(file, 0, "volume", 6);
    }
    return 1;
}

TEST_F(SaveEngineTest, VolumesAreAllOrNothing) {
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    doc->splitOutput = 1;
    doc->volumeSize = app::kMinVolumeBytes;
    const app::DocumentWriter before = app::SetDocumentWriter(image::format_code::kMzp, VolumeWriter);
    qvtest::WriteFileText(dir_ / "set.mzp.002", "old");
    foundation::OverwriteAll = true;

    g_volumeFailAfter = 2;
    EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / "set.mzp"), -1, nullptr), -1);
    EXPECT_EQ(Listing(), "set.mzp.002\n");
    EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "set.mzp.002"), std::vector<uint8_t>({'o', 'l', 'd'}));

    g_volumeFailAfter = -1;
    EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / "set.mzp"), -1, nullptr), 0);
    EXPECT_EQ(Listing(), "set.mzp.001\nset.mzp.002\nset.mzp.003\n");

    // Split targets that are the document's own file, by another name.
    const std::string path = CopyImage("own.iso");
    auto own = Open(path);
    ASSERT_TRUE(own);
    own->splitOutput = 1;
    own->volumeSize = app::kMinVolumeBytes;
    RunOk("ln " + ShellQuote(path) + " " + ShellQuote(dir_ / "alias.mzp"));
    EXPECT_EQ(app::SaveDocument(*own, U(dir_ / "alias.mzp"), -1, nullptr), -1);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
    foundation::OverwriteAll = false;
    app::SetDocumentWriter(image::format_code::kMzp, before);
}

// A save writes as its request asks, from the first byte to the last: what
// changes the document while it writes (here its writer, standing for the
// window thread) reaches neither this save nor its output, and the document
// keeps the settings it had.
image::ImageContext* g_changedUnderTheSave = nullptr;
app::DocumentWriter g_daaWriter = nullptr;
int ChangingWriter(app::SaveJob& job) {
    // The window thread holds the document writable; the save only reads it.
    image::ImageContext& window = const_cast<image::ImageContext&>(job.ctx);
    g_changedUnderTheSave = &window;
    window.compressionLevel = 0;
    window.volumeSize = app::kMinVolumeBytes;
    return g_daaWriter(job);
}

TEST_F(SaveEngineTest, TheSaveWritesAsItsRequestAsks) {
    app::InstallReaders();
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    doc->compressionLevel = 1;
    image::SaveRequest req;
    image::TakeDocumentSettings(req, *doc);
    req.compressionLevel = 2;
    req.splitOutput = 1;
    req.volumeSize = int64_t(1) << 20;
    g_daaWriter = app::GetDocumentWriter(image::format_code::kDaa);
    ASSERT_NE(g_daaWriter, nullptr);
    const app::DocumentWriter before = app::SetDocumentWriter(image::format_code::kDaa, ChangingWriter);
    EXPECT_EQ(app::SaveDocument(*doc, req, U(dir_ / "r.daa"), -1, nullptr), 0);
    app::SetDocumentWriter(image::format_code::kDaa, before);
    EXPECT_EQ(g_changedUnderTheSave, doc.get());
    // Two volumes of 1 MiB for the 1.5 MB file, at the best level (header byte 56).
    EXPECT_EQ(Listing(), "r.part01.daa\nr.part02.daa\n");
    EXPECT_EQ(std::stoi(RunOk("od -An -tu1 -j56 -N1 " + ShellQuote(dir_ / "r.part01.daa"))), 2);
    // The document has what it was given, never the save's request.
    EXPECT_EQ(doc->splitOutput, 0);
    EXPECT_EQ(doc->compressionLevel, 0);
    EXPECT_EQ(doc->volumeSize, app::kMinVolumeBytes);
    // The set reads back whole.
    auto back = Open(dir_ / "r.part01.daa");
    ASSERT_TRUE(back);
    image::TreeStatistics stats;
    image::GetTreeStatistics(back.get(), back->rootFolder, &stats, true);
    EXPECT_GT(stats.fileBytes, 1500000);
    app::UninstallReaders();
}

// Volume sizes that cannot work are refused before anything is written.
TEST_F(SaveEngineTest, UnworkableVolumeSizesAreRefused) {
    auto doc = Open(Fixture("t.iso"));
    ASSERT_TRUE(doc);
    image::SaveRequest req;
    req.splitOutput = 1;
    for (int64_t size : {int64_t(0), int64_t(-5), int64_t(4096)}) {
        req.volumeSize = size;
        app::SaveTarget target;
        EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v.mzp"), -1, target), -1) << size;
    }
    // More than 999 volumes: 3 GiB of data in 1 MiB volumes.
    treetest::AddFile(doc->rootFolder, u"huge.bin", int64_t(3) << 30);
    req.volumeSize = app::kMinVolumeBytes;
    app::SaveTarget refused;
    EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v.mzp"), -1, refused), -1);
    // A hundred volumes and more take three-digit part numbers.
    req.volumeSize = int64_t(20) << 20;
    app::SaveTarget many;
    EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v.mzp"), -1, many), image::format_code::kMzp);
    EXPECT_EQ(many.volumeNamingStyle, 1);
    EXPECT_EQ(req.volumeNamingStyle, 1);
    EXPECT_EQ(platform::Utf16ToUtf8(many.firstVolume), dir_ / "v.part001.mzp");
    image::DeleteItem(doc.get(), image::FindChildByName(doc->rootFolder, u"huge.bin"));
    req.volumeSize = app::kMinVolumeBytes;
    app::SaveTarget target;
    EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v.xdi"), -1, target), image::format_code::kXdi);
    EXPECT_EQ(platform::Utf16ToUtf8(target.path), dir_ / "v.part01.xdi");
    EXPECT_EQ(target.volumeNamingStyle, 0);
    EXPECT_EQ(req.volumeNamingStyle, 0);
    app::SaveTarget mzp;
    EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v"), -1, mzp), image::format_code::kMzp);
    EXPECT_EQ(platform::Utf16ToUtf8(mzp.firstVolume), dir_ / "v.part01.mzp");
    EXPECT_EQ(Listing(), "");
}

}  // namespace

namespace {

// A file of more than 4 GiB in several ISO 9660 extents (xorriso -iso-level 3)
// is saved again: ISO 9660 records hold 32-bit sizes, so the image becomes
// UDF only, and 7z and udfinfo read the whole file back. It writes two 4.3 GB
// images, so it runs only when QV_SLOW_TESTS is set.
TEST_F(SaveEngineTest, FileOver4GiBIsSavedAsUdf) {
    if (!std::getenv("QV_SLOW_TESTS")) GTEST_SKIP() << "set QV_SLOW_TESTS=1 to write two 4.3 GB images";
    app::InstallReaders();   // the UDF writer
    struct Uninstall {
        ~Uninstall() { app::UninstallReaders(); }
    } uninstall;
    const std::string cd = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(cd + "mkdir d && truncate -s 4300M d/big.bin && printf head | dd of=d/big.bin conv=notrunc status=none"
               " && printf tail | dd of=d/big.bin bs=1 seek=4508876000 conv=notrunc status=none"
               " && xorriso -as mkisofs -iso-level 3 -J -o big.iso d >/dev/null 2>&1");
    {
        auto doc = Open(dir_ / "big.iso");
        ASSERT_TRUE(doc);
        doc->modified = 2;
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "out.iso"), -1, nullptr), 0)
            << foundation::OperationStatus.load() << platform::Utf16ToUtf8(foundation::GetLastErrorTextOverride());
    }
    RunOk(cd + "rm big.iso");
    const std::string info = RunOk("udfinfo " + ShellQuote(dir_ / "out.iso") + " 2>&1");
    EXPECT_NE(info.find("numfiles=1"), std::string::npos) << info;
    const std::string listed = RunOk("7z l " + ShellQuote(dir_ / "out.iso"));
    EXPECT_NE(listed.find("4508876800"), std::string::npos) << listed;
    RunOk(cd + "7z x -so out.iso big.bin | cmp - d/big.bin");
    auto back = Open(dir_ / "out.iso");
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->rootFolder && back->rootFolder->firstItem);
    const image::ImageItem* item = back->rootFolder->firstItem;
    while (item && item->name != u"big.bin") item = item->next;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, 4300LL * 1024 * 1024);
}

}  // namespace
