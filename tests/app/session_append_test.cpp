// Adding files to an ISO image that xorriso grew session by session, as the
// user does: the image opened, a file added, then Save (over the image) or
// Save As (to a new name). The new session lies after the last one, the
// earlier files keep their sectors, the head of the file names the new tree,
// and every session stays readable at its own start: read back by isoinfo
// (through the head and at each session's start) and by xorriso's table of
// contents and extraction.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "foundation/services.h"
#include "foundation/window_faces.h"
#include "image/document/current_document.h"
#include "image/build/add_disk_files.h"
#include "image/build/session_save.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/iso/image_sessions.h"
#include "platform/text.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/scripted_save_dialog.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The sector isoinfo lists for a name (the "[ extent flags]" before it), -1 when absent.
long ExtentOf(const std::string& listing, const std::string& name) {
    const size_t at = listing.find(name);
    const size_t open = at == std::string::npos ? at : listing.rfind('[', at);
    return open == std::string::npos ? -1 : std::stol(listing.substr(open + 1));
}

// The session starts xorriso finds in the image's table of contents.
std::vector<long> SessionStarts(const std::string& image) {
    const std::string toc = RunOk("xorriso -indev " + ShellQuote(image) + " -toc 2>&1");
    std::vector<long> starts;
    for (size_t at = toc.find("ISO session  :"); at != std::string::npos; at = toc.find("ISO session  :", at + 1)) {
        const size_t comma = toc.find(',', at);
        starts.push_back(std::stol(toc.substr(comma + 1)));
    }
    return starts;
}

class SessionAppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two sessions, each committed by xorriso to the image file.
        RunOk("cd " + ShellQuote(dir_.path()) +
              " && mkdir a b && echo first > a/one.txt && head -c 200000 /dev/urandom > b/two.bin"
              " && echo added > three.txt && echo again > four.txt"
              " && xorriso -dev img.iso -map a /a -commit 2>&1 && xorriso -dev img.iso -map b /b -commit 2>&1");
        previousFaces_ = foundation::SetWindowFaces(&dialog_);
    }
    void TearDown() override {
        app::CloseDocument();
        foundation::SetWindowFaces(previousFaces_);
    }

    // Opens the image as File/Open does and adds a disk file to its root.
    void OpenAndAdd(const std::string& image, const std::string& file) {
        ASSERT_TRUE(app::OpenFileCommand(U(image)));
        image::ImageContext* doc = image::g_CurrentDocument;
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(image::AppendsSessionToImage(*doc));
        ASSERT_TRUE(app::AddDiskPath(doc->rootFolder, U(dir_ / file)));
    }

    // The image holds the files of every session where xorriso put them, and
    // the tree read through its head and at its last session is the same.
    void ExpectGrown(const std::string& image, const std::vector<long>& sessionsBefore, const std::string& added) {
        const std::vector<long> sessions = SessionStarts(image);
        ASSERT_EQ(sessions.size(), sessionsBefore.size() + 1) << RunOk("xorriso -indev " + ShellQuote(image) + " -toc 2>&1");
        for (size_t i = 0; i < sessionsBefore.size(); ++i) EXPECT_EQ(sessions[i], sessionsBefore[i]);
        const long last = sessions.back();
        EXPECT_GT(last, sessionsBefore.back());
        EXPECT_EQ(last % image::kImageSessionAlign, 0);
        const std::string check = RunOk("isovfy " + ShellQuote(image) + " 2>&1");
        EXPECT_NE(check.find("No errors found"), std::string::npos) << check;
        const std::string head = RunOk("isoinfo -l -i " + ShellQuote(image));
        const std::string own = RunOk("isoinfo -l -T " + std::to_string(last) + " -i " + ShellQuote(image));
        for (const std::string& name : {std::string("ONE.TXT"), std::string("TWO.BIN"), added}) {
            EXPECT_NE(head.find(name), std::string::npos) << name << "\n" << head;
            EXPECT_NE(own.find(name), std::string::npos) << name << "\n" << own;
        }
        // The session alone, as a file that starts at its first sector.
        RunOk("dd if=" + ShellQuote(image) + " of=" + ShellQuote(dir_ / "last.session") + " bs=2048 skip=" +
              std::to_string(last) + " status=none");
        const std::string alone = RunOk("isoinfo -l -N " + std::to_string(last) + " -i " +
                                        ShellQuote(dir_ / "last.session") + " && rm " + ShellQuote(dir_ / "last.session"));
        EXPECT_NE(alone.find(added), std::string::npos) << alone;
        EXPECT_NE(alone.find("ONE.TXT"), std::string::npos) << alone;
        EXPECT_EQ(ExtentOf(head, "ONE.TXT"), original_one_);
        EXPECT_EQ(ExtentOf(head, "TWO.BIN"), original_two_);
        EXPECT_GT(ExtentOf(head, added), last);
        // The earlier sessions, read at their own starts, are as xorriso left them.
        const std::string first = RunOk("isoinfo -l -T " + std::to_string(sessions[0]) + " -i " + ShellQuote(image));
        EXPECT_NE(first.find("ONE.TXT"), std::string::npos) << first;
        EXPECT_EQ(first.find("TWO.BIN"), std::string::npos) << first;
        EXPECT_EQ(first.find(added), std::string::npos) << first;
        // The new session has no Rock Ridge: its names are those of ISO 9660.
        // xorriso leaves the extracted tree read-only: a user who is not root
        // removes it only after giving the write bits back.
        qvtest::RunOk("chmod -R u+w " + ShellQuote(dir_ / "back") + " 2>/dev/null; rm -rf " + ShellQuote(dir_ / "back") +
                      " && xorriso -osirrox on -indev " + ShellQuote(image) +
                      " -extract / " + ShellQuote(dir_ / "back") + " >/dev/null 2>&1 && cd " +
                      ShellQuote(dir_ / "back") + " && cmp ../a/one.txt \"$(find . -iname one.txt)\" && cmp ../b/two.bin "
                      "\"$(find . -iname two.bin)\" && cmp ../" + Lower(added) + " \"$(find . -iname " + added + ")\"");
    }

    void RememberOriginalExtents() {
        const std::string head = RunOk("isoinfo -l -i " + ShellQuote(dir_ / "img.iso"));
        original_one_ = ExtentOf(head, "ONE.TXT");
        original_two_ = ExtentOf(head, "TWO.BIN");
        ASSERT_GT(original_one_, 0);
        ASSERT_GT(original_two_, 0);
    }

    treetest::TreeDocument faces_;
    qvtest::TempDir dir_;
    qvtest::ScriptedSaveDialog dialog_;
    foundation::WindowFaces* previousFaces_ = nullptr;
    long original_one_ = -1;
    long original_two_ = -1;
};

// File/Save: the image itself grows by a session, written beside it and
// renamed over it; Save again after another add grows it by one more.
TEST_F(SessionAppendTest, SaveAddsASessionAfterTheLastOne) {
    const std::string image = dir_ / "img.iso";
    ASSERT_NO_FATAL_FAILURE(RememberOriginalExtents());
    const std::vector<long> before = SessionStarts(image);
    ASSERT_EQ(before.size(), 2u);
    const ino_t inode = InodeOf(image);

    // A boot record in the system area, as a hybrid image has one there.
    RunOk("head -c 32768 /dev/urandom | dd of=" + ShellQuote(image) + " conv=notrunc status=none");
    const std::vector<uint8_t> systemArea = qvtest::ReadFileBytes(image);
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(image, "three.txt"));
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);   // replace the image
    ASSERT_TRUE(app::SaveCommand());
    const std::vector<uint8_t> grown = qvtest::ReadFileBytes(image);
    EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 32768, systemArea.begin()));
    EXPECT_NE(InodeOf(image), inode);   // a new file renamed over the old one
    EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir_.path())), "a\nb\nfour.txt\nimg.iso\nthree.txt\n");
    ASSERT_NO_FATAL_FAILURE(ExpectGrown(image, before, "THREE.TXT"));

    // The saved image is opened again and takes a further session.
    const std::vector<long> three = SessionStarts(image);
    ASSERT_NE(image::g_CurrentDocument, nullptr);
    ASSERT_TRUE(app::AddDiskPath(image::g_CurrentDocument->rootFolder, U(dir_ / "four.txt")));
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(app::SaveCommand());
    ASSERT_NO_FATAL_FAILURE(ExpectGrown(image, three, "FOUR.TXT"));
    const std::string head = RunOk("isoinfo -l -i " + ShellQuote(image));
    EXPECT_NE(head.find("THREE.TXT"), std::string::npos) << head;
    const std::string second = RunOk("isoinfo -l -T " + std::to_string(three.back()) + " -i " + ShellQuote(image));
    EXPECT_EQ(second.find("FOUR.TXT"), std::string::npos) << second;
}

// An image xorriso grew with long names (Rock Ridge, no Joliet) takes a
// session that names every file, earlier ones too, with Joliet: isoinfo -J
// and 7z read every name whole, xorriso finds one more session, and the user
// is told in one line that the Rock Ridge attributes stay behind.
TEST_F(SessionAppendTest, LongNamesOfEarlierSessionsReadBackWhole) {
    const std::string long1 = "My Long Document Name.txt";
    const std::string long2 = "another rather long file name, with a comma.bin";
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p l/docs l/Deep\\ Folder\\ Name && echo doc > " +
          ShellQuote("l/docs/" + long1) + " && head -c 5000 /dev/urandom > " +
          ShellQuote("l/Deep Folder Name/" + long2) + " && echo new > 'added later with a long name.txt'" +
          " && xorriso -dev long.iso -joliet off -map l/docs /docs -commit 2>&1" +
          " && xorriso -dev long.iso -joliet off -map " + ShellQuote("l/Deep Folder Name") + " " +
          ShellQuote("/Deep Folder Name") + " -commit 2>&1");
    const std::string image = dir_ / "long.iso";
    ASSERT_NE(RunOk("isoinfo -d -i " + ShellQuote(image)).find("NO Joliet present"), std::string::npos);
    const std::vector<long> before = SessionStarts(image);
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(image, "added later with a long name.txt"));
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);   // replace the image
    const size_t boxes = faces_.ui().Boxes().size();
    ASSERT_TRUE(app::SaveCommand());
    const auto shown = faces_.ui().Boxes();
    const auto told = std::count_if(shown.begin() + long(boxes), shown.end(), [](const auto& box) {
        return box.request.text.find(u"Rock Ridge attributes") != std::u16string::npos;
    });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(SessionStarts(image).size(), before.size() + 1);
    const std::string joliet = RunOk("isoinfo -J -f -i " + ShellQuote(image));
    for (const std::string& path : {"/docs/" + long1, "/Deep Folder Name/" + long2,
                                    std::string("/added later with a long name.txt")})
        EXPECT_NE(joliet.find(path + "\n"), std::string::npos) << path << "\n" << joliet;
    RunOk("cd " + ShellQuote(dir_.path()) + " && 7z x -bd -oback7 long.iso >/dev/null" +
          " && cmp " + ShellQuote("l/docs/" + long1) + " " + ShellQuote("back7/docs/" + long1) +
          " && cmp " + ShellQuote("l/Deep Folder Name/" + long2) + " " + ShellQuote("back7/Deep Folder Name/" + long2) +
          " && cmp 'added later with a long name.txt' 'back7/added later with a long name.txt'");
}

// File/Save As: the new file holds the grown image; the one opened is untouched.
TEST_F(SessionAppendTest, SaveAsWritesTheGrownImageToTheNewName) {
    const std::string image = dir_ / "img.iso";
    ASSERT_NO_FATAL_FAILURE(RememberOriginalExtents());
    const std::vector<long> before = SessionStarts(image);
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(image);
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(image, "three.txt"));
    dialog_.answer = U(dir_ / "grown.iso");
    ASSERT_TRUE(app::SaveAsCommand());
    EXPECT_EQ(qvtest::ReadFileBytes(image), original);
    EXPECT_EQ(platform::Utf16ToUtf8(image::g_CurrentDocument->imagePath), dir_ / "grown.iso");
    ASSERT_NO_FATAL_FAILURE(ExpectGrown(dir_ / "grown.iso", before, "THREE.TXT"));
}

// Images of one session (made whole by genisoimage, and one xorriso wrote
// once to a file) and a grown one: only images whose head copies a session
// that starts later are grown; the others are rebuilt as any image is.
TEST_F(SessionAppendTest, OnlyImagesGrownInPlaceTakeASession) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && genisoimage -quiet -J -R -o whole.iso a"
          " && xorriso -dev once.iso -map a /a -commit 2>&1");
    struct Row {
        const char* image;
        bool grows;
    } rows[] = {{"img.iso", true}, {"whole.iso", false}, {"once.iso", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        ASSERT_TRUE(app::OpenFileCommand(U(dir_ / row.image)));
        image::ImageContext* doc = image::g_CurrentDocument;
        EXPECT_EQ(image::AppendsSessionToImage(*doc), row.grows);
        if (row.grows) {
            // Where xorriso itself would write the next session.
            const std::string toc = RunOk("xorriso -indev " + ShellQuote(dir_ / row.image) + " -toc 2>&1");
            const size_t at = toc.find("Media nwa    :");
            ASSERT_NE(at, std::string::npos) << toc;
            EXPECT_EQ(doc->nextWritableSector, std::stol(toc.substr(at + 14))) << toc;
        }
        app::CloseDocument();
    }
}

// A UDF bridge image that took a session on a disc that has no sessions (the
// first session from sector 0, the second's descriptors copied to the head):
// no tool writes such an image file, so the second session is made by the
// engine from a genisoimage image, as a burn to a DVD+RW leaves it. The user
// then adds a file and saves: the new session carries UDF again, found by
// udfinfo and 7z through the head, and the earlier files stay where they were.
TEST_F(SessionAppendTest, AUdfImageGrowsWithUdf) {
    const std::string one = dir_ / "udf1.iso";
    const std::string image = dir_ / "udf.iso";
    // The UDF reader and writer of the program.
    app::InstallReaders();
    struct Uninstall {
        ~Uninstall() { app::UninstallReaders(); }
    } uninstall;
    RunOk("genisoimage -quiet -udf -J -R -V FIRST -o " + ShellQuote(one) + " " + ShellQuote(dir_ / "a"));
    {
        image::DocumentPtr first(app::OpenImageByPath(U(one), false, true, false));
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->udfPresent);
        ASSERT_FALSE(image::AppendsSessionToImage(*first));
        first->nextWritableSector =
            (first->volumeSpaceSize + image::kImageSessionAlign - 1) / image::kImageSessionAlign * image::kImageSessionAlign;
        first->discHeadSourcePath = U(one);
        ASSERT_NE(image::AddDiskFolderContents(first.get(), first->rootFolder, U(dir_ / "b"), nullptr), 0);
        ASSERT_EQ(image::SaveSessionToImageFile(*first, U(image), nullptr), 1);
    }
    const std::string before = RunOk("isoinfo -l -i " + ShellQuote(image));
    const long oneAt = ExtentOf(before, "ONE.TXT");
    const long twoAt = ExtentOf(before, "TWO.BIN");
    ASSERT_GT(oneAt, 0);
    ASSERT_GT(twoAt, 0);
    EXPECT_NE(RunOk("udfinfo " + ShellQuote(image) + " 2>&1").find("numfiles=2"), std::string::npos);

    ASSERT_TRUE(app::OpenFileCommand(U(image)));
    ASSERT_TRUE(image::g_CurrentDocument->udfPresent);
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(image, "three.txt"));
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(app::SaveCommand());
    const std::string udf = RunOk("udfinfo " + ShellQuote(image) + " 2>&1");
    EXPECT_NE(udf.find("numfiles=3"), std::string::npos) << udf;
    const std::string head = RunOk("isoinfo -l -i " + ShellQuote(image));
    EXPECT_EQ(ExtentOf(head, "ONE.TXT"), oneAt) << head;
    EXPECT_EQ(ExtentOf(head, "TWO.BIN"), twoAt) << head;
    EXPECT_NE(head.find("THREE.TXT"), std::string::npos) << head;
    RunOk("cd " + ShellQuote(dir_.path()) + " && 7z x -tudf -oudfback " + ShellQuote(image) +
          " >/dev/null && cmp a/one.txt udfback/one.txt && cmp b/two.bin udfback/two.bin"
          " && cmp three.txt udfback/three.txt");
}

// A save that cannot be completed (the file-size limit stops the copy of the
// earlier sessions, then the new session's write past it) leaves the image as
// it was and no temporary file beside it.
TEST_F(SessionAppendTest, AFailedSaveLeavesTheImageWhole) {
    const std::string image = dir_ / "img.iso";
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(image);
    const std::string listing = RunOk("ls -A " + ShellQuote(dir_.path()));
    for (const rlim_t limit : {rlim_t(64 * 1024), rlim_t(original.size() + 4096)}) {
        SCOPED_TRACE(limit);
        image::DocumentPtr doc(app::OpenImageByPath(U(image), false, true, false));
        ASSERT_TRUE(doc);
        ASSERT_TRUE(image::AppendsSessionToImage(*doc));
        ASSERT_NE(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "b"), nullptr), 0);
        doc->modified = 2;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            foundation::OverwriteAll = true;
            const int result = app::SaveDocument(*doc, U(image), -1, nullptr);
            ::_exit(result == -1 && foundation::OperationStatus.load() != 0 ? 10 : 20);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 10);
        EXPECT_EQ(qvtest::ReadFileBytes(image), original);
        EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir_.path())), listing);
    }
}

// Cancel during the save (here before its first step) writes nothing.
TEST_F(SessionAppendTest, ACancelledSaveWritesNothing) {
    const std::string image = dir_ / "img.iso";
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(image);
    const std::string listing = RunOk("ls -A " + ShellQuote(dir_.path()));
    image::DocumentPtr doc(app::OpenImageByPath(U(image), false, true, false));
    ASSERT_TRUE(doc);
    ASSERT_NE(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "b"), nullptr), 0);
    foundation::ProgressCallbacks progress;
    progress.cancelEvent.Set();
    EXPECT_EQ(image::SaveSessionToImageFile(*doc, U(image), &progress), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled);
    EXPECT_EQ(qvtest::ReadFileBytes(image), original);
    EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir_.path())), listing);
    EXPECT_TRUE(doc->discHead.buffer.empty());
    EXPECT_EQ(doc->sessionStartLba, 0);
}

// Damaged copies of a grown image (a few bytes of its head and sessions
// changed): each opens or is refused, and the search for its sessions reads
// no more than the image holds (the sanitizers watch every read).
TEST_F(SessionAppendTest, DamagedGrownImagesOpenOrAreRefused) {
    const std::string image = dir_ / "img.iso";
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(image);
    const size_t span = std::min<size_t>(original.size(), 128 * 2048);
    uint32_t seed = 67;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const std::string damaged = dir_ / "damaged.iso";
    int grown = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = original;
        for (int flip = 0; flip < 40; ++flip) bytes[next() % span] ^= uint8_t(1u << (next() % 8));
        // Now and then an image cut short.
        if (round % 10 == 9) bytes.resize(next() % bytes.size());
        qvtest::WriteFileBytes(damaged, bytes.data(), bytes.size());
        image::DocumentPtr doc(app::OpenImageByPath(U(damaged), false, true, false));
        if (doc && image::AppendsSessionToImage(*doc)) {
            ++grown;
            EXPECT_GT(doc->nextWritableSector, 0);
            // Never past the file: an image shorter than its volume takes no session.
            EXPECT_LE(int64_t(doc->nextWritableSector) * 2048, int64_t(bytes.size()) + 32 * 2048);
        }
    }
    // Most damage misses the descriptors: the image is still found grown.
    EXPECT_GT(grown, 0);
}

// UDF asked for in the new session reaches the head up to sector 256, where
// the first sessions' files lie: the save is refused with the reason, and the
// image and the document are kept.
TEST_F(SessionAppendTest, AnEarlierFileUnderTheNewHeadIsRefused) {
    app::InstallReaders();
    struct Uninstall {
        ~Uninstall() { app::UninstallReaders(); }
    } uninstall;
    const std::string image = dir_ / "img.iso";
    const std::vector<uint8_t> before = qvtest::ReadFileBytes(image);
    ASSERT_NO_FATAL_FAILURE(OpenAndAdd(image, "three.txt"));
    ASSERT_LT(ExtentOf(RunOk("isoinfo -l -i " + ShellQuote(image)), "ONE.TXT"), 257);
    image::g_CurrentDocument->udfFlag = true;
    faces_.ui().QueueBoxAnswer(foundation::kIdYes);
    const size_t boxes = faces_.ui().Boxes().size();
    EXPECT_FALSE(app::SaveCommand());
    const auto shown = faces_.ui().Boxes();
    ASSERT_GT(shown.size(), boxes);
    EXPECT_NE(platform::Utf16ToUtf8(shown.back().request.text).find("can not append data to it"), std::string::npos)
        << platform::Utf16ToUtf8(shown.back().request.text);
    EXPECT_EQ(qvtest::ReadFileBytes(image), before);
    EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir_.path())), "a\nb\nfour.txt\nimg.iso\nthree.txt\n");
    EXPECT_EQ(image::g_CurrentDocument->modified, 2);
}

}  // namespace
