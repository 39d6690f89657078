// Split saves that pause after each volume: the volumes finished so far take
// their final names at each pause, the next volume goes where the user points
// it, a changed size holds from then on, Cancel leaves nothing of the set, and
// "Autodetect" (no size) fills each volume's disk — a small disk made with a
// file-size limit — before asking for the next. Every set is read back by our
// reader and its files compared with the source tree.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "foundation/create_volume_question.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/prompt_services.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/test_support.h"
#include "image/document/save_request.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Answers the next-volume question as the test's row says, noting what
// stood on disk at each pause.
class NextVolumeAnswers final : public foundation::IPromptServices {
public:
    // Per pause (index of the volume asked for): change the question, or
    // return false to cancel.
    std::function<bool(intptr_t index, foundation::CreateVolumeQuestion& question)> answer;
    std::vector<intptr_t> asked;

    void Show(foundation::UserPromptRequest& request) override {
        foundation::AnswerCancel(request);
        if (request.kind != foundation::prompt_kind::kCreateVolume) return;
        auto* question = static_cast<foundation::CreateVolumeQuestion*>(request.context);
        asked.push_back(request.value);
        if (!question || (answer && !answer(request.value, *question))) return;
        if (question->create(question->path)) request.answer = foundation::kIdOk;
    }
};

class PausedVolumesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new qvtest::TempDir;
        RunOk("cd " + ShellQuote(fixtures_->path()) +
              " && mkdir -p src/sub && head -c 2600000 /dev/urandom > src/sub/big.bin && seq 1 20000 > src/text"
              " && xorriso -as mkisofs -quiet -J -R -o t.iso src");
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override { app::InstallReaders(); }
    void TearDown() override { app::UninstallReaders(); }

    image::DocumentPtr Source(int64_t volumeSize, bool pause) {
        image::DocumentPtr doc(app::OpenImageByPath(U(*fixtures_ / "t.iso"), false, true, false));
        EXPECT_TRUE(doc);
        if (!doc) return doc;
        doc->modified = 2;
        doc->splitOutput = 1;
        doc->volumeSize = volumeSize;
        doc->pauseAfterVolume = pause;
        return doc;
    }
    // Our reader opens the set from its first volume and extracts the tree.
    std::string ReadBack(const std::string& first) {
        image::DocumentPtr back(app::OpenImageByPath(U(first), false, true, false));
        if (!back) return "not opened";
        const std::string out = dir_ / "back";
        RunOk("rm -rf " + ShellQuote(out));
        app::ExtractRequest request;
        request.destination = U(out);
        request.allFiles = true;
        if (app::ExtractItems(back.get(), back->rootFolder, {}, request, nullptr) != 1) return "not extracted";
        return qvtest::Run("diff -r " + ShellQuote(out) + " " + ShellQuote(*fixtures_ / "src")).output;
    }
    std::string Listing(const std::string& folder) { return RunOk("ls -A " + ShellQuote(folder)); }

    treetest::TreeDocument faces_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled_{&ui_};
    NextVolumeAnswers prompts_;
    foundation::ScopedServices<foundation::SetPromptServices> promptsInstalled_{&prompts_};
    qvtest::TempDir dir_;
    static qvtest::TempDir* fixtures_;
};
qvtest::TempDir* PausedVolumesTest::fixtures_ = nullptr;

TEST_F(PausedVolumesTest, FinishedVolumesTakeTheirNamesAtEachPauseAndTheSetReadsBack) {
    struct Row {
        const char* name;
        const char* file;
        const char* firstVolume;
        const char* secondVolume;
    };
    for (const Row& row : {Row{"DAA", "p.daa", "p.part01.daa", "p.part02.daa"},
                           Row{"MZP", "p.mzp", "p.part01.mzp", "p.part02.mzp"}}) {
        SCOPED_TRACE(row.name);
        RunOk("rm -rf " + ShellQuote(dir_.path()) + "/*");
        auto doc = Source(app::kMinVolumeBytes, true);
        ASSERT_TRUE(doc);
        std::vector<std::string> seen;
        prompts_.asked.clear();
        prompts_.answer = [&](intptr_t, foundation::CreateVolumeQuestion&) {
            seen.push_back(Listing(dir_.path()));
            return true;
        };
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / row.file), -1, nullptr), 0) << foundation::OperationStatus.load();
        ASSERT_GE(prompts_.asked.size(), 2u);
        EXPECT_EQ(prompts_.asked[0], 1);
        // At the first pause the first volume stands under its name, alone.
        EXPECT_EQ(seen[0], std::string(row.firstVolume) + "\n");
        EXPECT_NE(seen[1].find(row.secondVolume), std::string::npos);
        EXPECT_EQ(ReadBack(dir_ / row.firstVolume), "");
        // Whole under its names: the window opens the set as the document.
        EXPECT_FALSE(app::LastSaveLeftSetAway());
    }
}

TEST_F(PausedVolumesTest, APathAndSizeChangedAtThePauseHoldFromThere) {
    auto doc = Source(app::kMinVolumeBytes, true);
    ASSERT_TRUE(doc);
    RunOk("mkdir " + ShellQuote(dir_ / "disk2"));
    prompts_.answer = [&](intptr_t index, foundation::CreateVolumeQuestion& question) {
        if (index != 1) return true;
        // The second volume goes to another "disk", and the rest in one go.
        question.path = U(dir_ / "disk2/p.part02.daa");
        question.volumeSize = int64_t(64) << 20;
        question.pause = false;
        return true;
    };
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "p.daa"), -1, nullptr), 0);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(Listing(dir_ / "disk2"), "p.part02.daa\n");
    EXPECT_EQ(Listing(dir_.path()), "disk2\np.part01.daa\n");
    // Not whole under its names: the window keeps the document and says so.
    EXPECT_TRUE(app::LastSaveLeftSetAway());
    // Put back beside the first, the set reads whole.
    RunOk("mv " + ShellQuote(dir_ / "disk2/p.part02.daa") + " " + ShellQuote(dir_.path()));
    EXPECT_EQ(ReadBack(dir_ / "p.part01.daa"), "");
}

TEST_F(PausedVolumesTest, CancelAtAPauseLeavesNothingOfTheSet) {
    auto doc = Source(app::kMinVolumeBytes, true);
    ASSERT_TRUE(doc);
    prompts_.answer = [](intptr_t index, foundation::CreateVolumeQuestion&) { return index < 2; };
    EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / "p.daa"), -1, nullptr), -1);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled);
    EXPECT_EQ(prompts_.asked.size(), 2u);
    EXPECT_EQ(Listing(dir_.path()), "");
    // A stop the user asked for is not reported as a failure.
    EXPECT_TRUE(ui_.Boxes().empty());
}

// A paused save over an earlier set of the same name: each volume handed
// over at a pause sets the earlier file at its name aside, so a Cancel at
// any pause leaves the earlier set byte for byte as it was (cmp), with
// nothing of the new one and nothing hidden beside it; a save that runs to
// its end replaces the whole earlier set, its longer tail too.
TEST_F(PausedVolumesTest, CancelAtAnyPauseKeepsTheEarlierSetAsItWas) {
    // How many pauses a whole save makes.
    size_t pauses = 0;
    {
        auto doc = Source(app::kMinVolumeBytes, true);
        ASSERT_TRUE(doc);
        prompts_.answer = [](intptr_t, foundation::CreateVolumeQuestion&) { return true; };
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "count.daa"), -1, nullptr), 0);
        pauses = prompts_.asked.size();
        ASSERT_GE(pauses, 2u);
        RunOk("rm -rf " + ShellQuote(dir_.path()) + "/*");
    }
    // The earlier set: two volumes longer than the new one, of bytes no save writes.
    const std::string earlier = dir_ / "earlier";
    RunOk("mkdir " + ShellQuote(earlier) + " && cd " + ShellQuote(earlier) + " && for n in $(seq -w 1 " +
          std::to_string(pauses + 3) + "); do head -c 1000 /dev/urandom > p.part$n.daa; done");
    const std::string out = dir_ / "out";
    foundation::OverwriteAll = true;
    for (size_t cancelAt = 1; cancelAt <= pauses + 1; ++cancelAt) {
        const bool whole = cancelAt == pauses + 1;
        SCOPED_TRACE(whole ? std::string("not cancelled") : "cancelled at pause " + std::to_string(cancelAt));
        RunOk("rm -rf " + ShellQuote(out) + " && cp -a " + ShellQuote(earlier) + " " + ShellQuote(out));
        auto doc = Source(app::kMinVolumeBytes, true);
        ASSERT_TRUE(doc);
        prompts_.asked.clear();
        prompts_.answer = [cancelAt](intptr_t index, foundation::CreateVolumeQuestion&) {
            return size_t(index) < cancelAt;
        };
        const int result = app::SaveDocument(*doc, U(out + "/p.daa"), -1, nullptr);
        if (whole) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(RunOk("cd " + ShellQuote(out) + " && ls -A | grep -vc '^p.part[0-9]*.daa$' || true"), "0\n");
            EXPECT_EQ(RunOk("ls -A " + ShellQuote(out) + " | wc -l"), std::to_string(pauses + 1) + "\n");
            EXPECT_EQ(ReadBack(out + "/p.part01.daa"), "");
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled);
        EXPECT_EQ(prompts_.asked.size(), cancelAt);
        // Every earlier volume as it was, and nothing else.
        EXPECT_EQ(qvtest::Run("diff -r " + ShellQuote(earlier) + " " + ShellQuote(out)).output, "");
        EXPECT_TRUE(ui_.Boxes().empty());
    }
    foundation::OverwriteAll = false;
}

TEST_F(PausedVolumesTest, AutodetectFillsEachDiskAndAsksForTheNext) {
    struct Row {
        const char* name;
        const char* file;
        const char* firstVolume;
    };
    for (const Row& row : {Row{"DAA", "a.daa", "a.part01.daa"}, Row{"MZP", "a.mzp", "a.part01.mzp"}}) {
        SCOPED_TRACE(row.name);
        RunOk("rm -rf " + ShellQuote(dir_.path()) + "/*");
        auto doc = Source(app::kAutodetectVolumeBytes, false);
        ASSERT_TRUE(doc);
        prompts_.asked.clear();
        prompts_.answer = {};
        // Every "disk" takes 1 MiB: files may not grow past it.
        constexpr rlim_t kDisk = rlim_t(1) << 20;
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &before);
        struct rlimit small = was;
        small.rlim_cur = kDisk;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int saved = app::SaveDocument(*doc, U(dir_ / row.file), -1, nullptr);
        ::setrlimit(RLIMIT_FSIZE, &was);
        ::sigaction(SIGXFSZ, &before, nullptr);
        ASSERT_EQ(saved, 0) << foundation::OperationStatus.load();
        // 2.6 MB that does not compress: at least three full disks.
        EXPECT_GE(prompts_.asked.size(), 2u);
        const std::string sizes = RunOk("cd " + ShellQuote(dir_.path()) + " && stat -c %s * | sort -n | tail -1");
        EXPECT_EQ(std::stoll(sizes), int64_t(kDisk));
        EXPECT_EQ(ReadBack(dir_ / row.firstVolume), "");
    }
}

TEST_F(PausedVolumesTest, AutodetectIsAcceptedForASplitSave) {
    auto doc = Source(app::kAutodetectVolumeBytes, false);
    ASSERT_TRUE(doc);
    app::SaveTarget target;
    image::SaveRequest req;
    image::TakeDocumentSettings(req, *doc);
    EXPECT_EQ(app::PrepareSaveTarget(*doc, req, U(dir_ / "v.daa"), -1, target), image::format_code::kDaa);
    EXPECT_TRUE(target.volumes);
    EXPECT_TRUE(req.pauseAfterVolume);
    EXPECT_TRUE(ui_.Boxes().empty());
}

}  // namespace
