// The channel's cases as one table against a helper served in this process
// (a private runtime folder, no mount needed), and the request layout.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <chrono>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/other_openers.h"
#include "foundation/byte_order.h"
#include "foundation/console.h"
#include "foundation/drive_device_services.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/program_run.h"
#include "foundation/services.h"
#include "foundation/settings.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "optical/drive/drive_devices.h"
#include "platform/folders.h"
#include "platform/named_objects.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "vdrive/channel_layout.h"
#include "vdrive/channel_wait_services.h"
#include "vdrive/drive_channel.h"
#include "vdrive/drive_server.h"
#include "vdrive/drive_table.h"
#include "vdrive/virtual_drives.h"

namespace {

using namespace vdrive;

// The names of this test process's channel; a child it starts uses them too.
std::string g_suffix;

class PrivateRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        // Each test process gets names of its own as well as a folder.
        g_suffix = "-test-" + std::to_string(::getpid());
        SetChannelNameSuffixForTests(platform::Utf8ToUtf16(g_suffix));
    }
    void TearDown() override {
        if (saved_.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        SetChannelNameSuffixForTests(u"");
    }
    qvtest::TempDir dir_;
    std::string saved_;
};

TEST(ChannelLayout, NtPathsAndPathLimits) {
    EXPECT_EQ(MakeNtPath(u"\\\\server\\share\\a.iso"), u"\\??\\UNC\\server\\share\\a.iso");
    EXPECT_EQ(MakeNtPath(u"C:\\a.iso"), u"\\??\\C:\\a.iso");
    EXPECT_EQ(MakeNtPath(u"\\a.iso"), u"\\a.iso");
    EXPECT_EQ(MakeNtPath(u"/home/u/a.iso"), u"\\??\\/home/u/a.iso");
    for (const std::u16string p : {u"\\\\server\\share\\a.iso", u"C:\\a.iso", u"/home/u/a.iso"})
        EXPECT_EQ(StripNtPrefix(MakeNtPath(p)), p);
    EXPECT_EQ(StripNtPrefix(u"plain"), u"plain");

    image::DocumentPtr doc(image::NewIsoDocument());
    doc->volumeTexts[image::volume_text::kVolumeLabel] = u"BACKUP";
    doc->volumeTexts[image::volume_text::kSystemId] = u"LINUX";
    const auto fits = MakeMountImageRequest(0, u"/a.iso", *doc);
    ASSERT_TRUE(fits);
    EXPECT_EQ(foundation::ReadLE32(fits->data()), kCommandMountImage);
    // The label field carries the volume label, not the system identifier.
    EXPECT_STREQ(reinterpret_cast<const char*>(fits->data() + kRequestDescriptor + kDescriptorLabel), "BACKUP");
    // A path whose descriptor would run past the request area is refused,
    // as is one that fills the path field.
    EXPECT_FALSE(MakeMountImageRequest(0, std::u16string(4500, u'a'), *doc));
    EXPECT_FALSE(MakeMountArchiveRequest(0, std::u16string(1024, u'a'), u""));
    EXPECT_TRUE(MakeMountArchiveRequest(0, std::u16string(1023, u'a'), u""));
}

TEST_F(PrivateRuntime, RequestsWithoutAHelperFail) {
    EXPECT_FALSE(HelperRunning());
    EXPECT_FALSE(SendVirtualDriveRequest(MakeDriveCountRequest(1)).has_value());
}

TEST_F(PrivateRuntime, HelperAnswersTheTable) {
    DriveServer server;
    ASSERT_TRUE(server.Start());
    // A second helper does not start beside the first.
    DriveServer second;
    EXPECT_FALSE(second.Start());

    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    SetChannelWaitSliceForTests(200);

    auto raw = [](uint32_t command, uint32_t value) {
        RequestBytes r(kAreaBytes, 0);
        foundation::WriteLE32(r.data(), command);
        foundation::WriteLE32(r.data() + kRequestDrive, value);
        return r;
    };
    RequestBytes unterminated = raw(kCommandMountImage, 0);
    for (size_t i = 0; i < kRequestPathUnits; ++i) unterminated[kRequestPath + 2 * i] = 'a';
    RequestBytes oversizedDescriptor = raw(kCommandMountImage, 0);
    oversizedDescriptor[kRequestPath] = '/';
    foundation::WriteLE32(oversizedDescriptor.data() + kRequestDescriptorLength, uint32_t(kAreaBytes));
    image::DocumentPtr doc(image::NewIsoDocument());
    const RequestBytes missingImage = *MakeMountImageRequest(0, u"/nonexistent/x.iso", *doc);

    const struct {
        const char* what;
        RequestBytes request;
        uint32_t status;
        uint32_t appeared;
        uint32_t wentAway;
    } rows[] = {
        {"command 0", raw(0, 0), kStatusBadRequest, 0, 0},
        {"command 6", raw(6, 0), kStatusBadRequest, 0, 0},
        {"count 24", MakeDriveCountRequest(24), kStatusBadRequest, 0, 0},
        {"unmount before any drive", MakeUnmountRequest(0), kStatusBadRequest, 0, 0},
        {"two drives", MakeDriveCountRequest(2), kStatusOk, (1u << 3) | (1u << 4), 0},
        {"drive 23", MakeUnmountRequest(23), kStatusBadRequest, 0, 0},
        {"drive 2 of 2", MakeUnmountRequest(2), kStatusBadRequest, 0, 0},
        {"unterminated path", unterminated, kStatusBadRequest, 0, 0},
        {"descriptor past the area", oversizedDescriptor, kStatusBadRequest, 0, 0},
        {"image that is not there", missingImage, kStatusOpenFailed, 0, 0},
        {"unmount an empty drive", MakeUnmountRequest(1), kStatusOk, 0, 0},
        {"letter of drive 1", MakeDriveLetterRequest(1, u'q'), kStatusOk, 1u << 16, 1u << 4},
        {"letter in use: the first free one", MakeDriveLetterRequest(0, u'Q'), kStatusOk, 1u << 4, 1u << 3},
        {"one drive", MakeDriveCountRequest(1), kStatusOk, 0, 1u << 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto reply = SendVirtualDriveRequest(row.request);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, row.status);
        EXPECT_EQ(reply->appeared, row.appeared);
        EXPECT_EQ(reply->wentAway, row.wentAway);
    }
    const std::vector<VirtualDriveEntry> table = ReadDriveTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].letter, u'E');

    stop = true;
    serving.join();
    server.Shutdown();
    EXPECT_TRUE(ReadDriveTable().empty());
    SetChannelWaitSliceForTests(1000);
}

TEST_F(PrivateRuntime, AHelperThatDiesLeavesTheClientWithAnError) {
    auto server = std::make_unique<DriveServer>();
    ASSERT_TRUE(server->Start());
    SetChannelWaitSliceForTests(100);
    // The helper takes no request and then goes away: the waiting client
    // notices at its next slice.
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.reset();
    });
    EXPECT_FALSE(SendVirtualDriveRequest(MakeDriveCountRequest(1)).has_value());
    ending.join();
    SetChannelWaitSliceForTests(1000);
}

// A helper served on a thread of this process, with the settings in a
// folder of the test's own (the helper stores the drive count there).
class ServedChannel : public PrivateRuntime {
protected:
    void SetUp() override {
        PrivateRuntime::SetUp();
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        ASSERT_TRUE(server_.Start());
        serving_ = std::thread([this] { server_.Serve(stop_); });
        SetChannelWaitSliceForTests(200);
    }
    void TearDown() override {
        stop_ = true;
        if (serving_.joinable()) serving_.join();
        server_.Shutdown();
        SetChannelWaitSliceForTests(1000);
        ::unsetenv("QV_CONFIG_DIR");
        PrivateRuntime::TearDown();
    }
    // The drive count the helper serves and the one stored agree, and are n.
    void ExpectDrives(uint32_t n) {
        EXPECT_EQ(ReadDriveTable().size(), n);
        EXPECT_EQ(foundation::GetVirtualDriveDword(u"DiskCount", 99), n);
    }
    // Sends a request and says how long it took to be served.
    static std::chrono::milliseconds Timed(const RequestBytes& request) {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = SendVirtualDriveRequest(request);
        EXPECT_TRUE(reply.has_value());
        if (reply) {
            EXPECT_EQ(reply->status, kStatusOk);
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("served in %lld ms\n", static_cast<long long>(took.count()));
        return took;
    }
    qvtest::TempDir config_;
    DriveServer server_;
    std::atomic<bool> stop_{false};
    std::thread serving_;
};

// "About a second": the helper's one-second limit and its poll, plus the
// helper's own work for the requests ahead (drive folders, the stored count)
// on a loaded machine. A stalled holder used to cost 30 seconds.
constexpr auto kFairWait = std::chrono::milliseconds(4000);

// The clients and helpers these tests run beside this process are started by
// exec, never as a fork of it: this process serves the channel on a thread,
// and a fork's child could wait for ever on a lock that thread held (the
// sanitizers' allocator's among them). The child does what its variable says
// (RunChild, at the end of this file) and ends before any test runs.
constexpr char kChildVariable[] = "QV_CHANNEL_TEST_CHILD";

// Starts this test program again as a child; the fields of what it does are joined by
// newlines. readyFd, when given, becomes the child's descriptor 3.
pid_t StartChild(const std::vector<std::string>& fields, int readyFd = -1) {
    std::string spec;
    for (const std::string& f : fields) spec += (spec.empty() ? "" : "\n") + f;
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    variables.push_back(std::string(kChildVariable) + "=" + spec);
    variables.push_back("QV_CHANNEL_TEST_SUFFIX=" + g_suffix);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return -1;
    self.resize(size_t(n));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readyFd >= 0) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A client that asks for count drives and stops itself at stage of its first
// hold; it exits 0 when its request was served.
pid_t StoppingClient(HoldStage stage, uint32_t count) {
    return StartChild({"ask", std::to_string(count), std::to_string(uint32_t(stage))});
}

// Waits for the process to end, at most the bound; its exit code, or -1 when
// it was still running (then it is killed).
int ExitWithin(pid_t pid, std::chrono::milliseconds bound) {
    if (pid <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
}

// However a child goes wrong, no wait for it outlasts this.
constexpr auto kChildBound = std::chrono::seconds(60);

int ExitOf(pid_t pid) { return ExitWithin(pid, kChildBound); }

// Waits until the child has stopped itself (killed if it has not within the
// bound).
void WaitStopped(pid_t pid) {
    ASSERT_GT(pid, 0) << "the child could not be started";
    const auto until = std::chrono::steady_clock::now() + kChildBound;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (r == pid) {
            ASSERT_TRUE(WIFSTOPPED(status));
            return;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child did not stop where it was to";
        }
        ::usleep(10000);
    }
}

// The hold word of the channel the helper serves now.
struct RawChannel {
    std::unique_ptr<platform::SharedMapping> mapping = platform::SharedMapping::Open(ChannelMappingName());
    std::unique_ptr<platform::NamedEvent> free = platform::NamedEvent::Open(ChannelFreeEventName());
    std::atomic_ref<uint64_t> Hold() {
        return std::atomic_ref<uint64_t>(
            *reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(mapping->Data()) + kHoldWordOffset));
    }
    // Takes the channel as a client does (once the last holder's give-back
    // has been seen), then says nothing.
    bool Take() {
        for (int look = 0; look < 100; ++look) {
            uint64_t word = Hold().load();
            if (!HoldTakenBack(word) && HoldStageOf(word) == HoldStage::Free &&
                Hold().compare_exchange_strong(word, HoldWord(HoldGeneration(word), HoldStage::Taken)))
                return true;
            free->Wait(50);
        }
        return false;
    }
};

// Whatever a client does with the channel, the next one waits no more than
// about a second; a client stopped and resumed is served after, in turn, and
// the live drive count is the stored one.
TEST_F(ServedChannel, NoClientKeepsAnotherWaiting) {
    // Killed right after taking it (a Ctrl+C of a mount).
    {
        const pid_t pid = StartChild({"take-and-die"});
        ASSERT_EQ(ExitOf(pid), 128 + SIGKILL);
        EXPECT_LT(Timed(MakeDriveCountRequest(1)), kFairWait) << "after a killed holder";
    }
    // Alive, holding it and silent.
    {
        RawChannel raw;
        ASSERT_TRUE(raw.mapping && raw.Take());
        EXPECT_LT(Timed(MakeDriveCountRequest(2)), kFairWait) << "after a silent holder";
        // Its hold was taken back: nothing it does now reaches the helper.
        EXPECT_TRUE(HoldTakenBack(raw.Hold().load()));
    }
    // Took the free event and never looked at the channel.
    {
        RawChannel raw;
        ASSERT_TRUE(raw.free);
        raw.free->Wait(1000);
        EXPECT_LT(Timed(MakeDriveCountRequest(1)), kFairWait) << "after a taker of the event";
    }
    ExpectDrives(1);

    // Stopped at each stage of its hold while another client works.
    const struct {
        const char* what;
        HoldStage stage;
    } rows[] = {
        {"stopped holding the channel", HoldStage::Taken},
        {"stopped after asking", HoldStage::Asked},
        {"stopped before giving it back", HoldStage::Answered},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const pid_t late = StoppingClient(row.stage, 5);
        WaitStopped(late);
        EXPECT_LT(Timed(MakeDriveCountRequest(2)), kFairWait);
        ExpectDrives(2);
        ::kill(late, SIGCONT);
        EXPECT_EQ(ExitOf(late), 0);
        // Its request was served once, in its turn: before the other's when
        // it had already asked, else after it, asked again.
        const uint32_t live = uint32_t(ReadDriveTable().size());
        EXPECT_EQ(live, row.stage == HoldStage::Taken ? 5u : 2u);
        EXPECT_EQ(foundation::GetVirtualDriveDword(u"DiskCount", 99), live);
        EXPECT_LT(Timed(MakeDriveCountRequest(1)), kFairWait) << "after the late client";
        ExpectDrives(1);
    }
}


// A client stopped at any step of opening or closing any of the channel's
// objects (the running mutex included) keeps no other client waiting.
TEST_F(ServedChannel, NoClientStoppedWhileOpeningKeepsAnotherWaiting) {
    auto objectPath = [](const std::u16string& name) {
        std::string path;
        EXPECT_TRUE(platform::SharedObjectPath(name, path));
        return path;
    };
    // The mutex's lock file sits beside the pipes, under its own prefix.
    std::string mutexPath;
    ASSERT_TRUE(platform::NamedPipePath(HelperRunningMutexName(), mutexPath));
    mutexPath.replace(mutexPath.rfind("/pipe-"), 6, "/mutex-");
    const struct {
        const char* what;
        std::string path;
    } objects[] = {
        {"running mutex", mutexPath},
        {"mapping", objectPath(ChannelMappingName())},
        {"channel-free event", objectPath(ChannelFreeEventName())},
        {"request event", objectPath(RequestReadyEventName())},
        {"reply event", objectPath(ReplyReadyEventName())},
    };
    // Three steps of opening, two of closing.
    constexpr int kSteps = 5;
    uint32_t count = 2;
    for (const auto& object : objects) {
        for (int step = 1; step <= kSteps; ++step) {
            SCOPED_TRACE(std::string(object.what) + ", step " + std::to_string(step));
            const pid_t pid = StartChild({"object-step", object.path, std::to_string(step)});
            WaitStopped(pid);
            EXPECT_LT(Timed(MakeDriveCountRequest(count)), kFairWait);
            ExpectDrives(count);
            ::kill(pid, SIGCONT);
            EXPECT_EQ(ExitOf(pid), 0);
            count = count == 2 ? 3 : 2;
        }
    }
}

// Three clients that stall at different points, side by side: each request is
// served exactly once and the helper ends with what the last one asked.
TEST_F(ServedChannel, StaggeredStallsNeverShareTheChannel) {
    std::vector<pid_t> clients;
    for (const auto& [stage, count] : {std::pair{HoldStage::Taken, 3u}, {HoldStage::Answered, 4u}, {HoldStage::Asked, 6u}})
        clients.push_back(StoppingClient(stage, count));
    for (pid_t pid : clients) WaitStopped(pid);
    EXPECT_LT(Timed(MakeDriveCountRequest(2)), kFairWait);
    for (pid_t pid : clients) ::kill(pid, SIGCONT);
    for (pid_t pid : clients) EXPECT_EQ(ExitOf(pid), 0);
    const uint32_t live = uint32_t(ReadDriveTable().size());
    EXPECT_EQ(foundation::GetVirtualDriveDword(u"DiskCount", 99), live);
    EXPECT_LT(Timed(MakeDriveCountRequest(0)), kFairWait);
    ExpectDrives(0);
}

// A password sent with a mount does not stay in the shared area, neither
// after its reply nor in a channel the helper took back.
TEST_F(ServedChannel, NoPasswordStaysInTheChannel) {
    ASSERT_TRUE(SendVirtualDriveRequest(MakeDriveCountRequest(1)).has_value());
    const std::u16string password = u"Zq7-secret-Zq7";
    auto holds = [&](const platform::SharedMapping& mapping) {
        const auto* bytes = static_cast<const uint8_t*>(mapping.Data());
        const std::string area(reinterpret_cast<const char*>(bytes), kChannelBytes);
        const std::string needle(reinterpret_cast<const char*>(password.data()), 2 * password.size());
        return area.find(needle) != std::string::npos;
    };
    RawChannel before;
    ASSERT_TRUE(before.mapping);
    const auto reply = SendVirtualDriveRequest(*MakeMountArchiveRequest(0, u"/nonexistent/a.zip", password));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, kStatusOpenFailed);
    EXPECT_FALSE(holds(*before.mapping));
    // A client stopped after asking leaves its request in a mapping the
    // helper then takes back: the helper clears it as it leaves.
    const pid_t pid = StartChild({"mount-password", std::to_string(uint32_t(HoldStage::Taken)),
                                  platform::Utf16ToUtf8(password)});
    WaitStopped(pid);
    RawChannel stalled;
    ASSERT_TRUE(stalled.mapping);
    EXPECT_LT(Timed(MakeDriveCountRequest(1)), kFairWait);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(ExitOf(pid), 0);
    EXPECT_FALSE(holds(*stalled.mapping));
    RawChannel after;
    ASSERT_TRUE(after.mapping);
    EXPECT_FALSE(holds(*after.mapping));
}

// A helper in a process of its own; it serves until SIGTERM and says on
// its descriptor 3 once it serves.
pid_t HelperProcess() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = StartChild({"serve"}, ready[1]);
    ::close(ready[1]);
    char c = 0;
    const bool up = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!up && pid > 0) ExitWithin(pid, std::chrono::milliseconds(0));
    return up ? pid : -1;
}

double SecondsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The helper stops, then is killed, while a client waits for its answer; a
// new helper starts at once or none does. The client notices within about a
// second that its helper is gone and asks the new one again, or fails.
TEST_F(PrivateRuntime, AClientOutlivesItsHelper) {
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    const struct {
        const char* what;
        bool restart;
        int clientExit;   // 0 served, 1 not
    } rows[] = {
        {"a new helper starts at once", true, 0},
        {"no helper starts", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const pid_t first = HelperProcess();
        ASSERT_GT(first, 0);
        ASSERT_TRUE(SendVirtualDriveRequest(MakeDriveCountRequest(1)).has_value());
        // Stopped once it has freed the channel again, so the client gets to ask.
        RawChannel raw;
        ASSERT_TRUE(raw.mapping);
        for (int look = 0; look < 500 && HoldStageOf(raw.Hold().load()) != HoldStage::Free; ++look) ::usleep(10000);
        ASSERT_EQ(::kill(first, SIGSTOP), 0);
        const auto asked = std::chrono::steady_clock::now();
        const pid_t client = StartChild({"ask", "2"});
        // Once the client has asked, its helper goes.
        for (int look = 0; look < 500 && HoldStageOf(raw.Hold().load()) != HoldStage::Asked; ++look) ::usleep(10000);
        ASSERT_EQ(HoldStageOf(raw.Hold().load()), HoldStage::Asked);
        ::kill(first, SIGKILL);
        EXPECT_EQ(ExitOf(first), 128 + SIGKILL);
        std::printf("%s: helper killed at %.2f s\n", row.what, SecondsSince(asked));
        const pid_t second = row.restart ? HelperProcess() : 0;
        if (row.restart) {
            ASSERT_GT(second, 0);
            std::printf("%s: new helper serving at %.2f s\n", row.what, SecondsSince(asked));
        }
        EXPECT_EQ(ExitWithin(client, std::chrono::seconds(20)), row.clientExit);
        const double answered = SecondsSince(asked);
        std::printf("%s: client answered at %.2f s\n", row.what, answered);
        EXPECT_LT(answered, 8.0);
        if (row.restart) {
            EXPECT_EQ(ReadDriveTable().size(), 2u);
            ::kill(second, SIGTERM);
            EXPECT_EQ(ExitWithin(second, std::chrono::seconds(20)), 0);
        }
    }
    ::unsetenv("QV_CONFIG_DIR");
}

// Another user tries to make each of the channel's names first, or to list
// them: the private runtime folder refuses it, nothing of the channel is in
// the machine-wide shared-memory folder, and the helper starts and serves.
TEST_F(PrivateRuntime, AnotherUserCannotPlantTheChannelsNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root to switch uid";
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    // The runtime folder as every program makes it, before anyone plants.
    std::string folder;
    ASSERT_TRUE(platform::GetRuntimeFolderUtf8(folder));
    // The temporary folder above it lets the other user through, as
    // /run/user does not: only the runtime folder itself keeps them out.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    std::string mutexPath;
    ASSERT_TRUE(platform::NamedPipePath(HelperRunningMutexName(), mutexPath));
    mutexPath.replace(mutexPath.rfind("/pipe-"), 6, "/mutex-");
    std::vector<std::string> paths{mutexPath};
    for (const std::u16string& name :
         {ChannelMappingName(), ChannelFreeEventName(), RequestReadyEventName(), ReplyReadyEventName()}) {
        std::string path;
        ASSERT_TRUE(platform::SharedObjectPath(name, path));
        EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        paths.push_back(path);
    }
    const pid_t planter = fork();
    if (planter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        int planted = 0;
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || errno != EACCES) ++planted;
            if (::mkfifo((path + "~").c_str(), 0666) == 0 || errno != EACCES) ++planted;
            if (::symlink("/etc/passwd", (path + ".x").c_str()) == 0 || errno != EACCES) ++planted;
        }
        if (::opendir(folder.c_str()) != nullptr || errno != EACCES) ++planted;
        _exit(planted == 0 ? 0 : 10 + planted);
    }
    EXPECT_EQ(ExitOf(planter), 0) << "the other user reached the runtime folder";

    // The names this test's channel has, wherever they would be.
    const std::string ours = "-test-" + std::to_string(::getpid()) + "$";
    const auto started = std::chrono::steady_clock::now();
    const pid_t helper = fork();
    if (helper == 0) {
        int result = 0;
        {
            DriveServer server;
            if (!server.Start()) _exit(1);
            std::atomic<bool> stop{false};
            std::thread serving([&] { server.Serve(stop); });
            const int asked = ExitOf(StartChild({"ask", "1"}));
            // Nothing of the channel is where every user can list it.
            const std::string listed = qvtest::RunOk("ls /dev/shm | grep -e " + qvtest::ShellQuote(ours) + "; true");
            stop = true;
            serving.join();
            server.Shutdown();
            result = asked != 0 ? 5 : listed.empty() ? 0 : 6;
        }
        _exit(result);
    }
    EXPECT_EQ(ExitWithin(helper, std::chrono::seconds(20)), 0);
    std::printf("the helper started and served in %.2f s\n", SecondsSince(started));
    // Every object the helper made went with it.
    EXPECT_EQ(qvtest::RunOk("cd " + qvtest::ShellQuote(folder) + " && ls | grep -v -e '^drives$'; true"), "");
    ::unsetenv("QV_CONFIG_DIR");
}

// A helper started again brings back the stored number of drives.
TEST_F(PrivateRuntime, ARestartedHelperHasTheStoredDrives) {
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    for (const auto& [stored, expected] : {std::pair{2u, 2u}, {0u, 0u}, {30u, 1u}}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(foundation::SetVirtualDriveDword(u"DiskCount", stored));
        for (int start = 0; start < 2; ++start) {
            DriveServer server;
            ASSERT_TRUE(server.Start());
            server.RestoreStoredDrives();
            EXPECT_EQ(ReadDriveTable().size(), expected);
            server.Shutdown();
        }
    }
    ::unsetenv("QV_CONFIG_DIR");
}

// Two optical drives (sr0 and sr1, so D: and E:) keep their letters: the
// virtual drives start at F:, and asking for an optical letter gives a free one.
TEST_F(PrivateRuntime, OpticalDriveLettersStayTheirs) {
    qvtest::RunOk("mkdir -p " + dir_.path() + "/dev && touch " + dir_.path() + "/dev/sr0 " + dir_.path() + "/dev/sr1");
    optical::SrDriveDevices optical(u'D', dir_ / "dev");
    foundation::ScopedServices<foundation::SetDriveDeviceServices> installed{&optical};
    DriveServer server;
    ASSERT_TRUE(server.Start());
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    SetChannelWaitSliceForTests(200);
    struct Row {
        const char* what;
        RequestBytes request;
        std::u16string letters;   // of the drives afterwards, by number
    };
    const Row rows[] = {
        {"two drives", MakeDriveCountRequest(2), u"FG"},
        {"drive 0 asks for D:", MakeDriveLetterRequest(0, u'D'), u"HG"},
        {"drive 1 asks for E:", MakeDriveLetterRequest(1, u'e'), u"HF"},
        {"four drives", MakeDriveCountRequest(4), u"HFGI"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto reply = SendVirtualDriveRequest(row.request);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, kStatusOk);
        std::u16string letters;
        for (const VirtualDriveEntry& d : ReadDriveTable()) letters += d.letter;
        EXPECT_EQ(letters, row.letters);
    }
    stop = true;
    serving.join();
    server.Shutdown();
    SetChannelWaitSliceForTests(1000);
}

// A request given up while the helper works on it (its caller cancelled, a
// signal ended the caller's run, or the helper stood still past the limit)
// is not carried out: the drive stays
// as it was, empty or with its earlier image, and the stored image names what
// is mounted; a mount whose work goes on past the limit is waited for and
// done. Real FUSE mounts, in a mount namespace of the test's own (it runs
// itself again under unshare); the helper is held at a step of its work.
TEST_F(PrivateRuntime, AGivenUpRequestLeavesTheDriveAsItWas) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    if (qvtest::RanInPrivateMounts(300)) return;
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    for (const char* name : {"a", "b"})
        qvtest::RunOk("mkdir -p " + (dir_ / name) + " && printf " + name + " > " + (dir_ / name) + "/which.txt" +
                      " && genisoimage -quiet -J -R -o " + (dir_ / name) + ".iso " + (dir_ / name));
    const std::u16string earlier = platform::Utf8ToUtf16(dir_ / "a.iso");
    const std::u16string later = platform::Utf8ToUtf16(dir_ / "b.iso");
    app::InstallReaders();
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    // The caller's Cancel, as the window's waiting box gives it.
    struct CancellableWait final : IChannelWaitServices {
        std::atomic<bool> cancel{false};
        void RunChannelWait(const Send& send) override { send(cancel); }
    } wait;
    foundation::ScopedServices<SetChannelWaitServices> waitInstalled{&wait};
    DriveServer server;
    ASSERT_TRUE(server.Start());
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    SetChannelWaitSliceForTests(200);
    ASSERT_TRUE(SetVirtualDriveCount(1));
    const std::string folder = DriveFolder(ReadDriveTable().at(0).letter);
    auto shown = [&] {
        std::ifstream in(folder + "/which.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    enum class Ask { Mount, Unmount };
    enum class How { Cancel, TimeLimit, RunEndedBySignal, WorkPastTheLimit };
    constexpr uint32_t kLimitMs = 800;
    const struct {
        const char* what;
        bool held;   // the drive holds the earlier image first
        Ask ask;
        DriveServer::ServeStep step;
        How how;
    } rows[] = {
        {"mount cancelled while its image opens, empty drive", false, Ask::Mount, DriveServer::ServeStep::MountOpened,
         How::Cancel},
        {"mount cancelled while its image opens", true, Ask::Mount, DriveServer::ServeStep::MountOpened, How::Cancel},
        {"mount cancelled once mounted, empty drive", false, Ask::Mount, DriveServer::ServeStep::Done, How::Cancel},
        {"mount cancelled once mounted", true, Ask::Mount, DriveServer::ServeStep::Done, How::Cancel},
        {"mount timed out while its image opens", true, Ask::Mount, DriveServer::ServeStep::MountOpened,
         How::TimeLimit},
        {"mount timed out once mounted, empty drive", false, Ask::Mount, DriveServer::ServeStep::Done, How::TimeLimit},
        {"mount timed out once mounted", true, Ask::Mount, DriveServer::ServeStep::Done, How::TimeLimit},
        {"unmount cancelled once done", true, Ask::Unmount, DriveServer::ServeStep::Done, How::Cancel},
        {"mount whose run a signal ended while its image opens", true, Ask::Mount,
         DriveServer::ServeStep::MountOpened, How::RunEndedBySignal},
        {"mount whose run a signal ended once mounted, empty drive", false, Ask::Mount, DriveServer::ServeStep::Done,
         How::RunEndedBySignal},
        {"mount working past the limit", true, Ask::Mount, DriveServer::ServeStep::MountOpened,
         How::WorkPastTheLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(UnmountVirtualDrive(0));
        if (row.held) {
            ASSERT_TRUE(MountOnVirtualDrive(0, earlier));
        }
        ASSERT_EQ(shown(), row.held ? "a" : "");
        const size_t boxes = ui.Boxes().size();

        std::promise<void> given;
        std::shared_future<void> givenUp = given.get_future().share();
        std::atomic<bool> armed{true};
        // The caller a signal ends is a program of its own (a child).
        std::atomic<pid_t> client{0};
        DriveServer::SetServeStepHookForTests([&](DriveServer::ServeStep step) {
            if (step != row.step || !armed.exchange(false)) return;
            if (row.how == How::RunEndedBySignal) {
                while (client.load() == 0) std::this_thread::yield();
                ::kill(client.load(), SIGTERM);
            }
            if (row.how == How::WorkPastTheLimit) {
                // Slow work that keeps the processor busy: its client waits.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kLimitMs);
                while (std::chrono::steady_clock::now() < until) {
                }
                return;
            }
            if (row.how == How::Cancel) wait.cancel = true;
            // Held, using no processor, until its client has given it up.
            givenUp.wait();
        });
        bool done = false;
        if (row.how == How::RunEndedBySignal) {
            const pid_t pid = StartChild({"mount-until-ended", platform::Utf16ToUtf8(later)});
            ASSERT_GT(pid, 0);
            client = pid;
            // Ended by the signal, as its run ends: the helper was told first.
            EXPECT_EQ(ExitOf(pid), 128 + SIGTERM);
        } else {
            SetChannelAnswerLimitForTests(kLimitMs);
            done = row.ask == Ask::Mount ? MountOnVirtualDrive(0, later) : UnmountVirtualDrive(0);
            SetChannelAnswerLimitForTests(0);
        }
        const std::u16string failure = DriveFailureText();
        given.set_value();
        wait.cancel = false;
        // The next request is served once the helper is through with this one.
        ASSERT_TRUE(SetVirtualDriveCount(1));
        DriveServer::SetServeStepHookForTests(nullptr);
        EXPECT_FALSE(armed.load());

        const bool carried = row.how == How::WorkPastTheLimit;
        EXPECT_EQ(done, carried);
        const std::u16string expected = carried ? later : row.held ? earlier : u"";
        EXPECT_EQ(platform::Utf16ToUtf8(ReadDriveTable().at(0).mounted), platform::Utf16ToUtf8(expected));
        EXPECT_EQ(shown(), carried ? "b" : row.held ? "a" : "");
        EXPECT_EQ(qvtest::Run("mountpoint -q " + qvtest::ShellQuote(folder)).exitCode, expected.empty() ? 32 : 0);
        EXPECT_EQ(platform::Utf16ToUtf8(foundation::GetVirtualDriveString(u"ImageName0").value_or(u"")),
                  platform::Utf16ToUtf8(expected));
        if (!carried && row.how != How::RunEndedBySignal) {
            EXPECT_EQ(failure, row.how == How::Cancel
                                   ? u"The request was cancelled before the virtual drive helper answered it."
                                   : u"The virtual drive helper does not answer.");
        }
        // The window tells a failed mount, and only that.
        const bool told = !carried && row.ask == Ask::Mount && row.how != How::RunEndedBySignal;
        EXPECT_EQ(ui.Boxes().size(), boxes + (told ? 1 : 0));
    }
    ASSERT_TRUE(SetVirtualDriveCount(0));
    stop = true;
    serving.join();
    server.Shutdown();
    SetChannelWaitSliceForTests(1000);
    app::UninstallReaders();
    ::unsetenv("QV_CONFIG_DIR");
}

TEST_F(PrivateRuntime, DriveTableKeepsOnlyValidRows) {
    qvtest::RunOk("mkdir -p " + dir_.path() + "/quendravine/drives && chmod 700 " + dir_.path() + "/quendravine");
    qvtest::WriteFileText(dir_ / "quendravine/drives/table",
                          "1 E\n0 D\n23 F\n2 C\n3 E\n4 zz\nx y\n1 G\n5 Z\n");
    const std::vector<VirtualDriveEntry> table = ReadDriveTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].number, 0u);
    EXPECT_EQ(table[0].letter, u'D');
    EXPECT_EQ(table[1].letter, u'E');
    EXPECT_EQ(table[2].number, 5u);
}

// --- The children ---------------------------------------------------------

// Where a client stops itself, once: at a stage of its first hold, or at the
// given step of opening or closing the object whose file is g_stopPath,
// counted from the first.
HoldStage g_stopAt = HoldStage::Free;
void StopHere(HoldStage stage) {
    if (stage != g_stopAt) return;
    g_stopAt = HoldStage::Free;
    ::raise(SIGSTOP);
}
std::string g_stopPath;
int g_stopStep = 0;
void StopAtObjectStep(const char* path) {
    if (g_stopPath != path || --g_stopStep != 0) return;
    ::raise(SIGSTOP);
}

std::atomic<bool> g_helperStop{false};
void StopHelper(int) { g_helperStop = true; }

// What a child started by StartChild does; its exit code:
//   ask COUNT [STAGE]           asks for COUNT drives (stopping at STAGE): 0 when served
//   take-and-die                takes the channel as a client does, then is killed
//   object-step PATH STEP       asks for one drive, stopping at that step of the object
//   mount-password STAGE TEXT   asks to mount an archive with that password, stopping at STAGE
//   mount-until-ended PATH      a console run that mounts PATH on drive 0, for a signal to end
//   serve                       a helper until SIGTERM; says "r" on descriptor 3 once it serves
int RunChild(const std::string& spec) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        const size_t end = spec.find('\n', at);
        f.push_back(spec.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const char* suffix = std::getenv("QV_CHANNEL_TEST_SUFFIX");
    SetChannelNameSuffixForTests(platform::Utf8ToUtf16(suffix ? suffix : ""));
    SetChannelWaitSliceForTests(200);
    auto stopAt = [](const std::string& stage) {
        g_stopAt = HoldStage(std::stoul(stage));
        SetChannelStageHookForTests(StopHere);
    };
    auto served = [](const std::optional<ChannelReply>& reply) { return reply && reply->status == kStatusOk ? 0 : 1; };
    if (f[0] == "ask" && f.size() >= 2) {
        if (f.size() >= 3) stopAt(f[2]);
        return served(SendVirtualDriveRequest(MakeDriveCountRequest(uint32_t(std::stoul(f[1])))));
    }
    if (f[0] == "take-and-die") {
        RawChannel raw;
        if (!raw.mapping || !raw.Take()) return 10;
        ::kill(::getpid(), SIGKILL);
    }
    if (f[0] == "object-step" && f.size() == 3) {
        g_stopPath = f[1];
        g_stopStep = std::stoi(f[2]);
        platform::SetObjectStepHookForTests(StopAtObjectStep);
        return served(SendVirtualDriveRequest(MakeDriveCountRequest(1)));
    }
    if (f[0] == "mount-password" && f.size() == 3) {
        stopAt(f[1]);
        (void)SendVirtualDriveRequest(*MakeMountArchiveRequest(0, u"/nonexistent/a.zip", platform::Utf8ToUtf16(f[2])));
        return 0;
    }
    if (f[0] == "mount-until-ended" && f.size() == 2) {
        foundation::StartProgramRun();
        foundation::ConsoleMode = true;
        app::InstallReaders();
        (void)MountOnVirtualDrive(0, platform::Utf8ToUtf16(f[1]));
        return 0;
    }
    if (f[0] == "serve") {
        ::signal(SIGTERM, StopHelper);
        DriveServer server;
        if (!server.Start()) return 3;
        (void)!::write(3, "r", 1);
        ::close(3);
        server.Serve(g_helperStop);
        server.Shutdown();
        return 0;
    }
    return 99;
}

// Last in this file, so everything above is ready: a child does its part
// and ends here, before the tests' main.
[[maybe_unused]] const int g_child = [] {
    if (const char* spec = std::getenv(kChildVariable)) ::_exit(RunChild(spec));
    return 0;
}();

}  // namespace
