// Files written beside their name and renamed over it: what a replaced file
// keeps, what a failure or a killed run leaves, and a set of files that is replaced together
// or not at all, even when its commit is killed half-way.

#include "platform/folders.h"
#include "platform/set_commit_record.h"
#include "platform/staged_file.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::string ReadAll(const std::string& path) {
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool WriteAll(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()) == ssize_t(text.size()); }

// Everything in the folder, one name a line, sorted.
std::string Listing(const qvtest::TempDir& dir) {
    return qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && ls -A | sort");
}

mode_t UmaskNow() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A run killed outright is played by a child: this test program started
// again for the one test that starts it, which finds its part in the
// environment, does it and holds there until it is killed.
constexpr const char* kChildPart = "QV_TEST_STAGED_CHILD";

// Starts the current test again as a child playing `part` on `folder`, waits
// until it holds (the file `held` exists), kills it with SIGKILL and waits
// for it to end.
::testing::AssertionResult KillChildWhenHeld(const std::string& part, const std::string& folder,
                                             const std::string& held, const std::string& environment = "") {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string log = qvtest::ShellQuote(held + ".log");
    const std::string waitFor = qvtest::ShellQuote(held);
    const std::string script =
        environment + " " + kChildPart + "=" + part + " QV_TEST_STAGED_FOLDER=" + qvtest::ShellQuote(folder) +
        " QV_TEST_STAGED_HELD=" + waitFor + " " + qvtest::ShellQuote(self) + " --gtest_filter=" +
        test->test_suite_name() + "." + test->name() + " >" + log + " 2>&1 & C=$!\n" +
        "for i in $(seq 2400); do [ -e " + waitFor + " ] && break; kill -0 $C 2>/dev/null || break; sleep 0.05; done\n" +
        "[ -e " + waitFor + " ] || { echo never-held; cat " + log + "; }\n" +
        "kill -KILL $C; wait $C; echo child=$?\n";
    const qvtest::CommandResult r = qvtest::Run("bash -c " + qvtest::ShellQuote(script));
    if (r.output.find("never-held") == std::string::npos && r.output.find("child=137") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.output;
}

// The child's part: its folder and the file it makes once it holds.
std::string ChildFolder() { return std::getenv("QV_TEST_STAGED_FOLDER"); }
[[noreturn]] void HoldUntilKilled() {
    qvtest::WriteFileText(std::getenv("QV_TEST_STAGED_HELD"), "");
    for (;;) ::pause();
}

TEST(StagedFile, ReplacedFileKeepsModeOwnerAndGroupAndNewFileFollowsUmask) {
    qvtest::TempDir dir;
    struct Row {
        const char* name;
        bool existing;
        mode_t oldMode;
        uid_t oldOwner;
        gid_t oldGroup;
        mode_t newFileMode;
        mode_t writerMode;   // what the writer set on its file itself; 0 none
        mode_t expectedMode;
    };
    const mode_t mask = UmaskNow();
    const Row rows[] = {
        {"a private image stays private", true, 0600, ::geteuid(), ::getegid(), 0666, 0, 0600},
        {"another group's shared file", true, 0640, ::geteuid(), 1, 0666, 0, 0640},
        {"an executable stub stays executable", true, 0755, ::geteuid(), ::getegid(), 0666, 0, 0755},
        {"a new file: the caller's mode less the umask", false, 0, 0, 0, 0666, 0, mode_t(0666 & ~mask)},
        {"a new private store", false, 0, 0, 0, 0600, 0, mode_t(0600 & ~mask)},
        {"a new program keeps the mode its writer gave", false, 0, 0, 0, 0666, 0755, 0755},
        {"a program over a shared file runs for all", true, 0644, ::geteuid(), ::getegid(), 0666, 0755, 0755},
        {"a program over a private file runs for its owner", true, 0600, ::geteuid(), ::getegid(), 0666, 0755, 0700},
    };
    // By path (a named temporary), and in an open folder as extraction
    // writes (a file without a name until the commit).
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const bool inFolder : {false, true})
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (inFolder ? " (in an open folder)" : " (by path)"));
        const std::string path = dir / "image.iso";
        ::unlink(path.c_str());
        if (row.existing) {
            qvtest::WriteFileText(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), row.oldMode), 0);
            // Only root gives a file to another group it is not in.
            if (row.oldGroup != ::getegid() && ::chown(path.c_str(), row.oldOwner, row.oldGroup) != 0)
                GTEST_SKIP() << "a group change needs root";
        }
        platform::StagedFile file;
        platform::StagedFileOptions options;
        options.newFileMode = row.newFileMode;
        if (inFolder) {
            ASSERT_TRUE(file.BeginAt(folder, "image.iso", options));
            // While it is written nobody can open it: it has no name at all.
            EXPECT_EQ(Listing(dir), row.existing ? "image.iso\n" : "");
        } else {
            ASSERT_TRUE(file.Begin(U16(path), options));
            // While it is written the copy is private, whatever it will become.
            struct stat temp {};
            ASSERT_EQ(::fstat(file.Fd(), &temp), 0);
            EXPECT_EQ(temp.st_mode & 07777, 0600u);
        }
        ASSERT_TRUE(WriteAll(file.Fd(), "new"));
        if (row.writerMode != 0) {
            ASSERT_EQ(::fchmod(file.Fd(), row.writerMode), 0);
        }
        if (row.existing) {
            EXPECT_EQ(ReadAll(path), "old");
        }
        ASSERT_TRUE(file.Commit());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(ReadAll(path), "new");
        EXPECT_EQ(st.st_mode & 07777, row.expectedMode);
        if (row.existing) {
            EXPECT_EQ(st.st_uid, row.oldOwner);
            EXPECT_EQ(st.st_gid, row.oldGroup);
        }
        EXPECT_EQ(Listing(dir), "image.iso\n");
    }
    // Abandoned in an open folder: nothing was ever there.
    ::unlink((dir / "image.iso").c_str());
    {
        platform::StagedFile file;
        ASSERT_TRUE(file.BeginAt(folder, "image.iso"));
        ASSERT_TRUE(WriteAll(file.Fd(), "half"));
    }
    EXPECT_EQ(Listing(dir), "");
    ::close(folder);
}

TEST(StagedFile, FailureAndAbandonLeaveTheTargetAsItWas) {
    qvtest::TempDir dir;
    const std::string path = dir / "sheet.cue";
    qvtest::WriteFileText(path, "old");
    {
        platform::StagedFile file;
        ASSERT_TRUE(file.Begin(U16(path)));
        ASSERT_TRUE(WriteAll(file.Fd(), "half"));
        // Two begun at once get two temporaries: no fixed name to collide on.
        platform::StagedFile other;
        ASSERT_TRUE(other.Begin(U16(path)));
        EXPECT_NE(file.TemporaryPathUtf8(), other.TemporaryPathUtf8());
        EXPECT_EQ(ReadAll(file.TemporaryPathUtf8()), "half");
        other.Abandon();
    }   // dropped uncommitted
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(Listing(dir), "sheet.cue\n");

    // A folder at the target: the rename fails and says so; nothing is left.
    ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0700), 0);
    qvtest::WriteFileText(dir / "taken/inside", "x");
    platform::StagedFile file;
    ASSERT_TRUE(file.Begin(U16(dir / "taken")));
    ASSERT_TRUE(WriteAll(file.Fd(), "new"));
    EXPECT_FALSE(file.Commit());
    EXPECT_NE(platform::GetLastError(), platform::kErrorSuccess);
    EXPECT_EQ(ReadAll(dir / "taken/inside"), "x");
    EXPECT_EQ(Listing(dir), "sheet.cue\ntaken\n");

    // A missing folder is "path not found" unless the caller asked for it.
    EXPECT_FALSE(file.Begin(U16(dir / "new/sub/track.flac")));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    platform::StagedFileOptions options;
    options.createFolders = true;
    ASSERT_TRUE(file.Begin(U16(dir / "new/sub/track.flac"), options));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(dir / "new/sub/track.flac"), "");
}

// A run killed outright (SIGKILL, a power loss) leaves its temporary; the
// next Begin of the same target removes it, and only it: a live writer's
// temporary is locked, whatever process holds it, and a file of the user's
// named like one of ours (without our mark) stays, as does an earlier file
// set aside or a set's record that no record of ours names.
TEST(StagedFile, TheNextBeginRemovesWhatAKilledRunLeft) {
    if (const char* part = std::getenv(kChildPart); part && std::string(part) == "write") {
        platform::StagedFile file;
        if (file.Begin(U16(ChildFolder() + "/x.bin")) && WriteAll(file.Fd(), "half")) HoldUntilKilled();
        FAIL() << "the child could not begin its file";
    }
    qvtest::TempDir dir, scratch;
    const std::string target = dir / "x.bin";
    qvtest::WriteFileText(target, "old");
    // What a killed run of ours left: a temporary of the name, unlocked.
    ASSERT_TRUE(KillChildWhenHeld("write", dir.path(), scratch / "held"));
    const std::string killedListing = Listing(dir);
    const size_t at = killedListing.find(".x.bin.qvtmp-");
    ASSERT_NE(at, std::string::npos) << killedListing;
    const std::string dead = killedListing.substr(at, killedListing.find('\n', at) - at);
    platform::StagedFile live;
    ASSERT_TRUE(live.Begin(U16(target)));
    ASSERT_TRUE(WriteAll(live.Fd(), "live"));
    // Each of these stays.
    const struct Row {
        const char* name;
        bool locked;   // held by a writer still at work
        bool folder;
    } rows[] = {
        {".x.bin.qvtmp-abcdef12", false, false},   // the user's own text files
        {".x.cue.qvtmp-12345678", false, false},
        {".x.bin.qvtmp-1234abcd", true, false},
        {".e.bin.qvtmp-0badf00d", false, false},   // another target's
        {".x.bin.qvtmp-0badf00", false, false},    // not a name we make
        {".x.bin.qvtmp-0BADF00D", false, false},
        {".x.bin.qvtmp-abcdef13", false, true},
        {".x.bin.qvold-0badf00d", false, false},   // an earlier file moved aside is the user's
        {".x.bin.qvset-0badf00d", false, false},   // named like a set's record
    };
    std::vector<int> locks;
    for (const Row& row : rows) {
        const std::string path = dir / row.name;
        if (row.folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            continue;
        }
        qvtest::WriteFileText(path, "left");
        if (!row.locked) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
    }
    // The BIN and its sheet, as a conversion writes them.
    platform::StagedFile next, sheet;
    ASSERT_TRUE(next.Begin(U16(target)));
    ASSERT_TRUE(sheet.Begin(U16(dir / "x.cue")));
    ASSERT_TRUE(WriteAll(next.Fd(), "new"));
    ASSERT_TRUE(WriteAll(sheet.Fd(), "sheet"));
    platform::StagedFile* const pair[] = {&next, &sheet};
    ASSERT_TRUE(platform::CommitStagedSet(pair));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(::access((dir / row.name).c_str(), F_OK), 0);
        if (!row.folder) {
            EXPECT_EQ(ReadAll(dir / row.name), "left");
        }
    }
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(ReadAll(live.TemporaryPathUtf8()), "live");
    EXPECT_NE(::access((dir / dead).c_str(), F_OK), 0) << "the killed run's " << dead << " is still there";
    ASSERT_TRUE(live.Commit());
    EXPECT_EQ(ReadAll(target), "live");
    for (int fd : locks) ::close(fd);
}

// Two writers of one name, each sweeping what killed runs left beside the
// name as it begins: neither's sweep ever takes the other's file, which is
// marked and locked before its name can be seen, so every commit of both
// succeeds. A failure says which writer and step failed, at which commit,
// with the error it set and what the folder held at that moment.
TEST(StagedFile, TwoWritersOfOneNameBothCommitEveryTime) {
    qvtest::TempDir dir;
    const std::string target = dir / "shared.iso";
    constexpr int kCommits = 3000;
    std::atomic<int> failed{0};
    std::mutex failureLock;
    std::string firstFailure;
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < kCommits; ++i) {
            platform::StagedFile file;
            const char* step = !file.Begin(U16(target))                   ? "Begin"
                               : !file.Write(text.data(), text.size()) ? "Write"
                               : !file.Commit()                        ? "Commit"
                                                                       : nullptr;
            if (!step) continue;
            const int err = errno;
            const uint32_t error = platform::GetLastError();
            ++failed;
            std::string names;
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ignored))
                names += " " + entry.path().filename().string();
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!firstFailure.empty()) continue;
            firstFailure = "writer \"" + text + "\", commit " + std::to_string(i) + ": " + step + " failed with " +
                           platform::Utf16ToUtf8(platform::ErrorText(error)) + " (last error " +
                           std::to_string(error) + ", errno " + std::strerror(err) + "); the folder held:" + names;
        }
    };
    std::thread one(writer, "one"), two(writer, "two");
    one.join();
    two.join();
    EXPECT_EQ(failed.load(), 0) << firstFailure;
    const std::string last = ReadAll(target);
    EXPECT_TRUE(last == "one" || last == "two") << last;
    EXPECT_EQ(Listing(dir), "shared.iso\n");
}

// An earlier file that a commit moved aside: back under its name over the
// new file, back only where its name is free, or removed once the commit
// stands; what it holds and its mode come back unchanged.
TEST(StagedFile, AnEarlierFileSetAsideGoesBackOrGoes) {
    const struct Row {
        const char* name;
        enum { RestoreOver, RestoreIfFree, Discard } step;
        bool nameTakenMeanwhile;   // the user put another file at the name
        const char* expected;      // what the name holds at the end
        bool keptAside;            // the earlier file still waits under its hidden name
    } rows[] = {
        {"put back over the new file", Row::RestoreOver, false, "earlier", false},
        {"put back where the new file was taken away", Row::RestoreIfFree, false, "earlier", false},
        {"another file at the name stays", Row::RestoreIfFree, true, "another", true},
        {"the commit stands", Row::Discard, false, "new", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        const std::string target = dir / "v.part01.daa";
        qvtest::WriteFileText(target, "earlier");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        platform::StagedFile file;
        ASSERT_TRUE(file.Begin(U16(target)));
        ASSERT_TRUE(WriteAll(file.Fd(), "new"));
        platform::SetAsideFile earlier;
        platform::SetCommitRecord record;
        ASSERT_TRUE(file.CommitKeepingEarlier(earlier, record));
        ASSERT_TRUE(earlier.Held());
        EXPECT_EQ(ReadAll(target), "new");
        EXPECT_EQ(ReadAll(earlier.AsidePathUtf8()), "earlier");
        if (row.step != Row::RestoreOver) ::unlink(target.c_str());
        if (row.nameTakenMeanwhile) qvtest::WriteFileText(target, "another");
        if (row.step == Row::Discard) {
            qvtest::WriteFileText(target, "new");
            earlier.Discard();
        } else {
            EXPECT_EQ(earlier.Restore(row.step == Row::RestoreOver), !row.keptAside);
        }
        EXPECT_EQ(ReadAll(target), row.expected);
        EXPECT_EQ(earlier.Held(), row.keptAside);
        // Settled either way: the record of the set goes.
        record.Close();
        const std::string listing = Listing(dir);
        EXPECT_EQ(listing.find(".qvold-") != std::string::npos, row.keptAside) << listing;
        EXPECT_EQ(listing.find(".qvset-"), std::string::npos) << listing;
        if (std::string(row.expected) == "earlier") {
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
}

TEST(StagedFile, PlantedLinkIsReplacedNeverFollowed) {
    qvtest::TempDir dir;
    qvtest::WriteFileText(dir / "victim", "keep");
    ASSERT_EQ(::chmod((dir / "victim").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "out.wav").c_str()), 0);
    // In an open folder too, as extraction writes.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    platform::StagedFile file;
    ASSERT_TRUE(file.BeginAt(folder, "out.wav"));
    EXPECT_EQ(file.TemporaryPathUtf8(), "");
    ASSERT_TRUE(WriteAll(file.Fd(), "new"));
    ASSERT_TRUE(file.Commit());
    ::close(folder);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "out.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The link's mode is no file's mode: the new file is an ordinary new one.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0666 & ~UmaskNow()));
    EXPECT_EQ(ReadAll(dir / "out.wav"), "new");
    EXPECT_EQ(ReadAll(dir / "victim"), "keep");
}

// A set of volumes "v.1" .. "v.n" with the given contents.
void MakeSet(const qvtest::TempDir& dir, const std::vector<std::string>& contents) {
    for (size_t i = 0; i < contents.size(); ++i) qvtest::WriteFileText(dir / ("v." + std::to_string(i + 1)), contents[i]);
}

struct NewSet {
    std::vector<std::unique_ptr<platform::StagedFile>> files;
    std::vector<platform::StagedFile*> pointers;
};

NewSet BeginSet(const std::string& folder, size_t count) {
    NewSet set;
    for (size_t i = 0; i < count; ++i) {
        set.files.push_back(std::make_unique<platform::StagedFile>());
        EXPECT_TRUE(set.files.back()->Begin(U16(folder + "/v." + std::to_string(i + 1))));
        EXPECT_TRUE(WriteAll(set.files.back()->Fd(), "new" + std::to_string(i + 1)));
        set.pointers.push_back(set.files.back().get());
    }
    return set;
}

TEST(StagedFileSet, FailedCommitPutsThePreviousSetBack) {
    qvtest::TempDir dir;
    MakeSet(dir, {"old1", "old2", "old3", "old4", "old5", "old6"});
    ASSERT_EQ(::chmod((dir / "v.2").c_str(), 0600), 0);
    // Volume 3's name is taken by a folder with something in it: the commit
    // fails after volumes 1 and 2 were moved aside.
    ::unlink((dir / "v.3").c_str());
    ASSERT_EQ(::mkdir((dir / "v.3").c_str(), 0700), 0);
    qvtest::WriteFileText(dir / "v.3/inside", "x");
    const std::string before = Listing(dir);
    NewSet set = BeginSet(dir.path(), 4);
    const std::vector<std::u16string> trailing{U16(dir / "v.5"), U16(dir / "v.6")};
    EXPECT_FALSE(platform::CommitStagedSet(set.pointers, trailing));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(Listing(dir), before);
    for (int v : {1, 2, 4, 5, 6}) EXPECT_EQ(ReadAll(dir / ("v." + std::to_string(v))), "old" + std::to_string(v));
    EXPECT_EQ(ReadAll(dir / "v.3/inside"), "x");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "v.2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(StagedFileSet, SuccessReplacesEveryVolumeAndDropsTheLongerSetsTail) {
    qvtest::TempDir dir;
    MakeSet(dir, {"old1", "old2", "old3", "old4", "old5", "old6"});
    ASSERT_EQ(::chmod((dir / "v.1").c_str(), 0600), 0);
    // A name of the set that was free before is simply taken.
    ::unlink((dir / "v.4").c_str());
    NewSet set = BeginSet(dir.path(), 4);
    const std::vector<std::u16string> trailing{U16(dir / "v.5"), U16(dir / "v.6")};
    ASSERT_TRUE(platform::CommitStagedSet(set.pointers, trailing));
    EXPECT_EQ(Listing(dir), "v.1\nv.2\nv.3\nv.4\n");
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(ReadAll(dir / ("v." + std::to_string(v))), "new" + std::to_string(v));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "v.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A set's commit killed outright (SIGKILL: no cleanup of its own runs) at
// each of its steps, and a set whose first volume was handed over at a pause
// when its run was killed, are settled by the next Begin in their folder and
// by a program's start (through the index in the settings folder): the
// earlier set is back, the same files byte for byte, until every new file
// had its name; from then on the new set stands whole and the earlier set's
// longer tail is gone. Nothing of ours is left beside it, and the index
// forgets the set.
TEST(StagedFileSet, AKilledCommitIsSettledByTheNextBeginAndByAStart) {
    if (const char* part = std::getenv(kChildPart)) {
        const std::string folder = ChildFolder();
        if (std::string(part) == "commit") {
            NewSet set = BeginSet(folder, 3);
            const std::vector<std::u16string> trailing{U16(folder + "/v.4")};
            // Held at the step the parent chose, where it is killed.
            platform::CommitStagedSet(set.pointers, trailing);
        } else {
            platform::StagedFile file;
            platform::SetAsideFile earlier;
            platform::SetCommitRecord record;
            if (file.Begin(U16(folder + "/v.1")) && WriteAll(file.Fd(), "new1") &&
                file.CommitKeepingEarlier(earlier, record))
                HoldUntilKilled();
        }
        FAIL() << "the child was not held";
    }
    const struct Row {
        const char* name;
        const char* part;
        const char* step;   // where a commit is held
        bool whole;
    } rows[] = {
        {"an earlier file moved aside", "commit", "moved", false},
        {"a new file renamed in", "commit", "renamed", false},
        {"every new file in", "commit", "whole", true},
        {"a volume handed over", "handover", "", false},
    };
    const std::string index = platform::ConfigFolderPathUtf8() + "/unsettled-sets";
    for (const Row& row : rows)
    for (const bool atStart : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (atStart ? ", settled at a start" : ", settled by the next Begin"));
        qvtest::TempDir dir, scratch;
        // The earlier set: v.1, v.3 and a fourth volume the new set of three
        // drops; v.2 is free.
        MakeSet(dir, {"old1", "", "old3", "old4"});
        ASSERT_EQ(::unlink((dir / "v.2").c_str()), 0);
        ASSERT_EQ(::chmod((dir / "v.1").c_str(), 0640), 0);
        const std::string stat = "cd " + qvtest::ShellQuote(dir.path()) + " && stat -c '%n %a %i %s' v.*";
        const std::string before = qvtest::RunOk(stat);
        ASSERT_TRUE(KillChildWhenHeld(row.part, dir.path(), scratch / "held",
                                      "QV_TEST_SET_COMMIT_STEP=" + std::string(row.step) +
                                          " QV_TEST_SET_COMMIT_GAP=" + qvtest::ShellQuote(scratch / "held")));
        const std::string killed = Listing(dir);
        EXPECT_NE(killed.find(".qvset-"), std::string::npos) << killed;
        if (atStart) {
            platform::SettleInterruptedSets();
        } else {
            platform::StagedFile next;
            ASSERT_TRUE(next.Begin(U16(dir / "v.1")));
        }
        if (row.whole) {
            EXPECT_EQ(Listing(dir), "v.1\nv.2\nv.3\n") << "killed with " << killed;
            for (int v = 1; v <= 3; ++v)
                EXPECT_EQ(ReadAll(dir / ("v." + std::to_string(v))), "new" + std::to_string(v));
        } else {
            EXPECT_EQ(Listing(dir), "v.1\nv.3\nv.4\n") << "killed with " << killed;
            EXPECT_EQ(qvtest::RunOk(stat), before);
            for (int v : {1, 3, 4}) EXPECT_EQ(ReadAll(dir / ("v." + std::to_string(v))), "old" + std::to_string(v));
        }
        // The next start forgets the set, whichever route settled it.
        platform::SettleInterruptedSets();
        EXPECT_EQ(qvtest::RunOk("ls -A " + qvtest::ShellQuote(index)), "");
    }
}

}  // namespace
