// Archives as documents through the open entry, the extraction job and the
// save engine, checked against 7z, bsdtar, unzip and the source tree.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/dialog_services.h"
#include "foundation/scripted_prompts.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open.h"
#include "containers/archive/zip_comment.h"
#include "foundation/operation_status.h"
#include "foundation/progress_log_services.h"
#include "image/build/add_disk_files.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/containers/archive/arc_fixture.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/test_support.h"
#include "image/document/save_request.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

class LogLines : public foundation::IProgressLogServices {
public:
    void AddProgressLogLine(std::u16string_view line) override { log.push_back(platform::Utf16ToUtf8(line)); }
    std::vector<std::string> log;
};

class ArchiveDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::InstallReaders();
        RunOk("cd " + ShellQuote(dir_.path()) +
              " && mkdir -p src/sub/deep src/empty && printf 'hello\\n' > src/a.txt && : > src/zero.bin"
              " && head -c 1500000 /dev/urandom > src/sub/big.bin && echo deep > src/sub/deep/c.txt"
              " && echo é > 'src/sub/naïve name.txt'");
    }
    void TearDown() override { app::UninstallReaders(); }

    image::DocumentPtr Open(const std::string& path) {
        return image::DocumentPtr(app::OpenImageByPath(U(path), false, true, false));
    }
    int ExtractAll(image::ImageContext& doc, const std::string& dest) {
        app::ExtractRequest request;
        request.destination = U(dest);
        request.allFiles = true;
        return app::ExtractItems(&doc, doc.rootFolder, {}, request, nullptr);
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    treetest::TreeDocument faces_;
    qvtest::TempDir dir_;
};

TEST_F(ArchiveDocumentTest, ExtractionMatchesBsdtar) {
    const struct {
        const char* name;
        const char* recipe;
    } rows[] = {
        {"a.zip", "cd src && zip -qr ../a.zip ."},
        {"a.7z", "cd src && 7z a -bd ../a.7z . >/dev/null"},
        {"solid.7z", "cd src && 7z a -bd -ms=on ../solid.7z . >/dev/null"},
        {"t.tar.gz", "tar -C src -cf t.tar . && gzip -n t.tar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && rm -rf ours peer && " + row.recipe);
        auto doc = Open(*this / row.name);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kArchive);
        EXPECT_EQ(ExtractAll(*doc, *this / "ours"), 1);
        // Every file went straight to its output: none was set aside and
        // copied again (7z orders a solid block by extension, not by folder).
        const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(*doc);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(std::count_if(link->items.begin(), link->items.end(), [](const auto& rec) { return rec.stored; }), 0);
        RunOk("mkdir " + ShellQuote(*this / "peer") + " && bsdtar -xf " + ShellQuote(*this / row.name) + " -C " +
              ShellQuote(*this / "peer"));
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(*this / "ours") + " " + ShellQuote(*this / "peer")), "");
    }
}

TEST_F(ArchiveDocumentTest, TraversalAndPlantedLinksStayInside) {
    // bsdtar writes the names as given (-P); a tar adds a link pointing out and
    // a file "through" it.
    qvtest::WriteFileText(*this / "l.py",
                          "import io, tarfile\n"
                          "t = tarfile.open('l.tar', 'w')\n"
                          "link = tarfile.TarInfo('out'); link.type = tarfile.SYMTYPE; link.linkname = '../..'\n"
                          "t.addfile(link)\n"
                          "data = b'planted'\n"
                          "f = tarfile.TarInfo('out/planted.txt'); f.size = len(data)\n"
                          "t.addfile(f, io.BytesIO(data))\n"
                          "t.close()\n");
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && echo x > f && bsdtar -cf t.zip --format zip -P -s ',^,../../,' f && python3 l.py");
    for (const char* name : {"t.zip", "l.tar"}) {
        SCOPED_TRACE(name);
        RunOk("rm -rf " + ShellQuote(*this / "dest") + " && mkdir -p " + ShellQuote(*this / "dest/in"));
        auto doc = Open(*this / name);
        ASSERT_TRUE(doc);
        ExtractAll(*doc, *this / "dest/in");
        // Nothing beside the chosen folder, and nothing written through a link.
        EXPECT_EQ(RunOk("cd " + ShellQuote(*this / "dest") + " && ls -A"), "in\n");
        EXPECT_EQ(RunOk("find " + ShellQuote(*this / "dest/in") + " -type l"), "");
        EXPECT_FALSE(platform::FileExists(U(dir_.path() + "/../planted.txt")));
    }
}

TEST_F(ArchiveDocumentTest, CrcErrorIsReportedAndLogged) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && printf 'some stored text here\\n' > f.txt && zip -q0 -X c.zip f.txt"
          " && printf Z | dd of=c.zip bs=1 seek=35 conv=notrunc 2>/dev/null");
    LogLines log;
    foundation::ScopedServices<foundation::SetProgressLogServices> dialogs{&log};
    auto doc = Open(*this / "c.zip");
    ASSERT_TRUE(doc);
    EXPECT_EQ(ExtractAll(*doc, *this / "out"), -1);
    EXPECT_NE(foundation::OperationStatus.load(), foundation::kStatusNone);
    ASSERT_FALSE(log.log.empty());
    EXPECT_EQ(log.log.back(), "Extracting f.txt ...    CRC failed!");
    // Never left under its name as if it were whole.
    EXPECT_FALSE(platform::FileExists(U(*this / "out/f.txt")));
}

// The items of a non-solid archive are decoded on several threads, each
// through an instance of the archive of its own: a damaged one among them is
// still told and logged, never left under its name, and the others are whole.
TEST_F(ArchiveDocumentTest, ItemsDecodedSideBySideKeepTheirErrors) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && printf 'some stored text here\\n' > f.txt && seq 1 20000 > g.txt && head -c 300000 /dev/urandom > h.bin"
          " && zip -q -X c.zip f.txt g.txt h.bin && printf Z | dd of=c.zip bs=1 seek=35 conv=notrunc 2>/dev/null"
          " && mkdir peer && cp g.txt h.bin peer/");
    LogLines log;
    foundation::ScopedServices<foundation::SetProgressLogServices> dialogs{&log};
    auto doc = Open(*this / "c.zip");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(containers::archive::ArchiveExtractsBeside(*doc));
    EXPECT_EQ(ExtractAll(*doc, *this / "out"), -1);
    EXPECT_NE(foundation::OperationStatus.load(), foundation::kStatusNone);
    ASSERT_FALSE(log.log.empty());
    EXPECT_EQ(log.log.back(), "Extracting f.txt ...    CRC failed!");
    EXPECT_FALSE(platform::FileExists(U(*this / "out/f.txt")));
    // The box names the file and says why, as on the job's own thread.
    ASSERT_EQ(faces_.ui().Boxes().size(), 1u);
    const std::string box = platform::Utf16ToUtf8(faces_.ui().Boxes()[0].request.text);
    EXPECT_NE(box.find("f.txt"), std::string::npos) << box;
    EXPECT_NE(box.find("CRC failed!"), std::string::npos) << box;
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(*this / "out") + " " + ShellQuote(*this / "peer")), "");
    // They went through instances opened again, kept for the next extraction.
    const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(*doc);
    ASSERT_NE(link, nullptr);
    EXPECT_NE(link->sideArchives, nullptr);
}

// A solid 7z with blocks of one file (here one block per extension): those
// files are decoded beside the pass over the shared block, and everything
// still comes out as bsdtar gives it, nothing set aside in the cache.
TEST_F(ArchiveDocumentTest, SolidBlocksOfOneFileDecodeBesideThePass) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && mkdir -p e/sub && head -c 300000 /dev/urandom > e/a.bin && seq 1 50000 > e/b.dat"
          " && echo one > e/c.txt && echo two > e/sub/d.txt && cd e && 7z a -bd -ms=e ../e.7z . >/dev/null");
    auto doc = Open(*this / "e.7z");
    ASSERT_TRUE(doc);
    const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(*doc);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->solid);
    int alone = 0;
    for (const auto& rec : link->items) alone += rec.aloneInBlock ? 1 : 0;
    EXPECT_EQ(alone, 2);   // a.bin and b.dat; the two .txt files share a block
    EXPECT_EQ(ExtractAll(*doc, *this / "ours"), 1);
    EXPECT_NE(link->sideArchives, nullptr);
    EXPECT_EQ(std::count_if(link->items.begin(), link->items.end(), [](const auto& rec) { return rec.stored; }), 0);
    RunOk("mkdir " + ShellQuote(*this / "peer") + " && bsdtar -xf " + ShellQuote(*this / "e.7z") + " -C " +
          ShellQuote(*this / "peer"));
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(*this / "ours") + " " + ShellQuote(*this / "peer")), "");
}

// A cancel reaches the items being decoded on the other threads: they stop
// within their next write, nothing half-written stays, and no failure is
// told for them.
TEST_F(ArchiveDocumentTest, CancelStopsItemsDecodedSideBySide) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && mkdir big && for i in 1 2 3 4; do seq 1 3000000 > big/t$i.txt; done"
          " && cd big && zip -q -1 -X ../big.zip t1.txt t2.txt t3.txt t4.txt");
    const int64_t each = int64_t(std::filesystem::file_size(*this / "big/t1.txt"));
    auto doc = Open(*this / "big.zip");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(containers::archive::ArchiveExtractsBeside(*doc));
    foundation::ProgressCallbacks progress;
    std::atomic<int64_t> done{0};
    progress.AddDone = [&](int64_t bytes) { done += bytes; };
    // The user cancels as the second file is handed to a writer thread,
    // while the first is being decoded.
    progress.SetCurrentItem = [&](std::u16string_view name) {
        if (name == u"t2.txt") progress.cancelEvent.Set();
    };
    app::ExtractRequest request;
    request.destination = U(*this / "out");
    request.allFiles = true;
    const size_t boxes = faces_.ui().Boxes().size();
    EXPECT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, &progress), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled);
    EXPECT_EQ(faces_.ui().Boxes().size(), boxes);
    EXPECT_LT(done.load(), 2 * each);
    // Nothing but a first file that was whole before the cancel.
    const std::string left = RunOk("cd " + ShellQuote(*this / "out") + " && find . -type f");
    EXPECT_TRUE(left.empty() || left == "./t1.txt\n") << left;
    if (!left.empty()) {
        EXPECT_EQ(RunOk("cmp " + ShellQuote(*this / "out/t1.txt") + " " + ShellQuote(*this / "big/t1.txt")), "");
    }
    foundation::OperationStatus = 0;
}

// Saves through the engine, verified by the peers and by extracting the result.
TEST_F(ArchiveDocumentTest, SavedArchivesPassThePeers) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && cd src && 7z a -bd -ms=on ../opened.7z . >/dev/null");
    const struct {
        const char* name;
        bool fromDisk;
        const char* password;
        int64_t volumeSize;
    } rows[] = {
        {"n.zip", true, nullptr, 0},
        {"n.7z", true, nullptr, 0},
        {"u.zip", false, nullptr, 0},
        {"u.7z", false, nullptr, 0},
        {"p.zip", true, "secret", 0},
        {"p.7z", false, "secret", 0},
        {"v.zip", true, nullptr, 400000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        image::DocumentPtr doc;
        if (row.fromDisk) {
            doc.reset(image::NewArchiveDocument(std::string(row.name).ends_with(".7z") ? 2 : 1));
            ASSERT_TRUE(doc);
            ASSERT_GE(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(*this / "src"), nullptr), 0);
        } else {
            doc = Open(*this / "opened.7z");
            ASSERT_TRUE(doc);
        }
        if (row.password) std::strcpy(doc->outputPassword.data(), row.password);
        if (row.volumeSize) {
            doc->splitOutput = 1;
            doc->volumeSize = row.volumeSize;
        }
        const std::string out = *this / row.name;
        ASSERT_EQ(app::SaveDocument(*doc, U(out), -1, nullptr), 0);
        std::string first = out;
        if (row.volumeSize) {
            first = out + ".001";
            EXPECT_TRUE(platform::FileExists(U(out + ".004")));
            RunOk("cat " + ShellQuote(out) + ".0* > " + ShellQuote(*this / "joined.zip") + " && unzip -tq " +
                  ShellQuote(*this / "joined.zip"));
        }
        const std::string pw = row.password ? std::string(" -p") + row.password : std::string(" -p-");
        RunOk("7z t -bd" + pw + " " + ShellQuote(first));
        if (std::string(row.name).ends_with(".zip") && !row.volumeSize)
            RunOk(std::string("unzip -tq ") + (row.password ? "-P secret " : "") + ShellQuote(out));
        if (!row.password && !row.volumeSize) RunOk("bsdtar -tf " + ShellQuote(first) + " >/dev/null");
        RunOk("rm -rf " + ShellQuote(*this / "x") + " && 7z x -bd -y" + pw + " -o" + ShellQuote(*this / "x") + " " +
              ShellQuote(first) + " >/dev/null");
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(*this / "x") + " " + ShellQuote(*this / "src")), "");
        // And our own reader takes it back.
        doc.reset();
        int code = -1;
        image::DocumentPtr back(containers::archive::OpenArchiveAsImage(U(first), false, 0, &code));
        EXPECT_TRUE(back) << code;
    }
}

// The archive comment reaches a ZIP file's end record (unzip and 7z read it);
// a file that does not end in a bare end record
// is left as it was.
TEST_F(ArchiveDocumentTest, ZipCarriesTheComment) {
    image::DocumentPtr doc(image::NewArchiveDocument(1));
    ASSERT_TRUE(doc);
    ASSERT_GE(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(*this / "src"), nullptr), 0);
    doc->archiveComment = "first line\nsecond line";
    doc->archiveCommentPresent = 1;
    const std::string out = *this / "c.zip";
    ASSERT_EQ(app::SaveDocument(*doc, U(out), -1, nullptr), 0);
    EXPECT_NE(RunOk("unzip -z " + ShellQuote(out)).find("first line\nsecond line"), std::string::npos);
    RunOk("unzip -tq " + ShellQuote(out));
    EXPECT_NE(RunOk("7z l -slt " + ShellQuote(out)).find("Comment = \n{\nfirst line\nsecond line\n}"), std::string::npos);

    RunOk("printf 'not an archive, twenty-two bytes or more' > " + ShellQuote(*this / "plain.bin"));
    platform::FileHandle plain =
        platform::FileOpen(U(*this / "plain.bin"), platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(containers::archive::AppendZipComment(plain, "x"));
    platform::FileClose(plain);
    EXPECT_EQ(RunOk("cat " + ShellQuote(*this / "plain.bin")), "not an archive, twenty-two bytes or more");
}

}  // namespace

namespace {

using arctest::PasswordAnswer;

// The password of an encrypted source is asked before anything is written:
// refused, no file; given, the written archive reads back with it.
TEST_F(ArchiveDocumentTest, EncryptedSourceAsksBeforeTheSave) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && cd src && 7z a -bd -psecret ../enc.zip a.txt sub >/dev/null");
    {
        PasswordAnswer refuse(nullptr);
        arctest::ScopedAnswer dialogs{&refuse};
        auto doc = Open(*this / "enc.zip");
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->encryptionWanted, 1);
        const int asksAtOpen = refuse.asked;
        EXPECT_EQ(app::SaveDocument(*doc, U(*this / "out.zip"), -1, nullptr), -1);
        EXPECT_EQ(refuse.asked, asksAtOpen + 1);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled);
        EXPECT_FALSE(platform::FileExists(U(*this / "out.zip")));
    }
    PasswordAnswer give("secret");
    arctest::ScopedAnswer dialogs{&give};
    auto doc = Open(*this / "enc.zip");
    ASSERT_TRUE(doc);
    EXPECT_EQ(app::SaveDocument(*doc, U(*this / "out.7z"), -1, nullptr), 0);
    // The answer was for this save and the source's reading: the document's
    // own writing settings are as they were, and a second save is not asked.
    EXPECT_STREQ(doc->writePassword.data(), "");
    const int asked = give.asked;
    EXPECT_EQ(app::SaveDocument(*doc, U(*this / "again.7z"), -1, nullptr), 0);
    EXPECT_EQ(give.asked, asked);
    RunOk("7z t -psecret " + ShellQuote(*this / "again.7z") + " >/dev/null");
    RunOk("7z x -bd -psecret -o" + ShellQuote(*this / "back") + " " + ShellQuote(*this / "out.7z") + " >/dev/null");
    EXPECT_EQ(RunOk("diff " + ShellQuote(*this / "back/a.txt") + " " + ShellQuote(*this / "src/a.txt")), "");
    // A document without an archive behind it drops the wish for encryption.
    image::DocumentPtr iso(image::NewIsoDocument());
    ASSERT_TRUE(iso);
    image::SaveRequest req;
    req.encryptionWanted = 1;
    EXPECT_EQ(app::EnsureSavePassword(*iso, req), 1);
    EXPECT_EQ(req.encryptionWanted, 0);
}

// Through the programs' own dialog services: the password the save asks for
// an encrypted archive reads its data too. Asked again for the data, the same
// answer was taken for a wrong one ("Password wrong!").
TEST_F(ArchiveDocumentTest, TheSavePasswordReadsTheArchiveWithoutAskingAgain) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && cd src && 7z a -bd -psecret ../enc.7z a.txt sub >/dev/null");
    qvtest::TempDir config;
    setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    app::ClearPasswordCache();
    app::InstallDialogServices();
    foundation::ScriptedPrompts prompts;
    foundation::ScriptedUiServices ui;
    {
        foundation::ScopedServices<foundation::SetPromptServices> promptScope{&prompts};
        foundation::ScopedServices<foundation::SetUiServices> uiScope{&ui};
        foundation::ScriptedAnswer typed;
        typed.answer = foundation::kIdOk;
        typed.outText = u"secret";
        prompts.Push(typed);
        auto doc = Open(*this / "enc.7z");
        ASSERT_TRUE(doc);
        EXPECT_EQ(app::SaveDocument(*doc, U(*this / "out.iso"), -1, nullptr), 0);
        EXPECT_EQ(prompts.Shown().size(), 1u);
    }
    app::RemoveDialogServices();
    app::ClearPasswordCache();
    unsetenv("QV_CONFIG_DIR");
    RunOk("cd " + ShellQuote(dir_.path()) + " && isoinfo -J -x /sub/big.bin -i out.iso > big.bin");
    EXPECT_EQ(RunOk("cd " + ShellQuote(dir_.path()) + " && cmp big.bin src/sub/big.bin && echo same"), "same\n");
}

// A password the data proves wrong is not kept: the extraction stops at the
// first file with one message, and the next one asks whether to try again and
// then for the password; with the right one it equals `7z x`.
TEST_F(ArchiveDocumentTest, AWrongPasswordIsAskedAgainByTheNextExtraction) {
    struct Row {
        const char* name;
        const char* recipe;   // run in src, makes ../<name>
    };
    const Row rows[] = {
        {"enc.zip", "zip -q -r -P secret ../enc.zip a.txt sub"},
        {"enc.7z", "7z a -bd -psecret ../enc.7z a.txt sub >/dev/null"},
    };
    qvtest::TempDir config;
    setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    app::InstallDialogServices();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app::ClearPasswordCache();
        RunOk("cd " + ShellQuote(dir_.path()) + "/src && " + row.recipe);
        const std::string ext = std::string(row.name).substr(std::string(row.name).find('.') + 1);
        const std::string wrongOut = *this / (ext + "-wrong"), rightOut = *this / (ext + "-right"),
                          reference = *this / (ext + "-7z");
        RunOk("7z x -bd -y -psecret -o" + ShellQuote(reference) + " " + ShellQuote(*this / row.name) + " >/dev/null");
        foundation::ScriptedPrompts prompts;
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetPromptServices> promptScope{&prompts};
        foundation::ScopedServices<foundation::SetUiServices> uiScope{&ui};
        auto doc = Open(*this / row.name);
        ASSERT_TRUE(doc);

        foundation::ScriptedAnswer typed;
        typed.answer = foundation::kIdOk;
        typed.outText = u"wrong";
        prompts.Push(typed);
        EXPECT_EQ(ExtractAll(*doc, wrongOut), -1);
        const std::vector<foundation::ScriptedUiServices::ShownBox> failed = ui.Boxes();
        ASSERT_EQ(failed.size(), 1u);   // one message for the extraction, not one a file
        EXPECT_NE(failed[0].request.text.find(u"Extract failed!"), std::u16string::npos);
        EXPECT_NE(failed[0].request.text.find(u"wrong password"), std::u16string::npos);

        ui.QueueBoxAnswer(foundation::kIdOk);   // "The password is wrong. ": try again
        typed.outText = u"secret";
        prompts.Push(typed);
        EXPECT_EQ(ExtractAll(*doc, rightOut), 1);
        const std::vector<foundation::ScriptedUiServices::ShownBox> boxes = ui.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].request.text, u"The password is wrong. ");
        const std::vector<foundation::RecordedPrompt> asked = prompts.Shown();
        ASSERT_EQ(asked.size(), 2u);
        for (const foundation::RecordedPrompt& p : asked) EXPECT_EQ(p.kind, foundation::prompt_kind::kPassword);
        RunOk("diff -r " + ShellQuote(reference) + " " + ShellQuote(rightOut));
        // Right now: the next extraction asks nothing.
        EXPECT_EQ(ExtractAll(*doc, *this / (ext + "-again")), 1);
        EXPECT_EQ(prompts.Shown().size(), 2u);
        EXPECT_EQ(ui.Boxes().size(), 2u);
    }
    app::RemoveDialogServices();
    app::ClearPasswordCache();
    unsetenv("QV_CONFIG_DIR");
}

}  // namespace
