// The Virtual Drive menu: its items for each state of the drives (a table),
// and the live menu of a frame whose commands go to a helper served in this
// process (a private runtime folder): the number of drives, the options and
// unmount all change what the helper and the menu show. The live menu is
// also drawn into a picture (QV_DRIVE_MENU_SHOT names the file) to be looked at.

#include "window/frame/drive_menu.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/dialog_services.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "foundation/scripted_prompts.h"
#include "foundation/services.h"
#include "foundation/settings.h"
#include "foundation/window_faces.h"
#include "window/frame/main_frame.h"
#include "foundation/language.h"
#include "window/dialogs/enter_password_dialog.h"
#include "window/dialogs/prompt_face.h"
#include "window/faces/channel_wait_face.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "window/models/command_ids.h"
#include "platform/text.h"
#include "tests/support/password_copies.h"
#include "tests/support/scripted_save_dialog.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "vdrive/channel_layout.h"
#include "vdrive/drive_channel.h"
#include "vdrive/drive_options.h"
#include "vdrive/drive_server.h"
#include "vdrive/drive_table.h"
#include "vdrive/virtual_drives.h"

namespace {

using window::DriveMenuFacts;
using foundation::MenuTemplateNode;

// "text=id" per item, "-" for a separator, "text{...}" for a popup.
std::string Describe(const MenuTemplateNode& node) {
    std::string out;
    for (const MenuTemplateNode& child : node.children) {
        if (!out.empty()) out += " ";
        const std::string text = platform::Utf16ToUtf8(child.text);
        if (child.popup) out += text + "{" + Describe(child) + "}";
        else if (child.commandId == 0) out += "-";
        else out += text + "=" + std::to_string(child.commandId);
    }
    return out;
}

const MenuTemplateNode* FindPopup(const MenuTemplateNode& node, std::u16string_view text) {
    for (const MenuTemplateNode& child : node.children)
        if (child.popup && child.text == text) return &child;
    return nullptr;
}

TEST(DriveMenuTemplate, ItemsForEachStateOfTheDrives) {
    const std::string options = "&Options{Auto&start=32927 Auto&mount=32928 - &Configuration...=33276}";
    struct Row {
        const char* name;
        DriveMenuFacts facts;
        std::string head;   // the items before the first separator
    };
    const Row rows[] = {
        // The one entry says what the user can do: start the helper, or learn
        // why /dev/fuse cannot be used.
        {"no helper", {false, {{u'D', u""}}, 0, vdrive::DriveState::HelperNotRunning},
         "Start the Virtual Drive Helper (qvhelper)...=33268"},
        {"no access to /dev/fuse", {false, {}, 0, vdrive::DriveState::FuseDenied},
         "Why Virtual Drives Cannot Be Used...=33268"},
        {"no /dev/fuse", {false, {}, 0, vdrive::DriveState::NoFuse}, "Why Virtual Drives Cannot Be Used...=33268"},
        {"no drive", {true, {}, 3}, "<No Drive>=32938"},
        {"one drive", {true, {{u'F', u""}}, 1}, "Mount Archive to Drive [F:] =33067 Unmount Drive [F:]=33099"},
        {"two drives, one mounted", {true, {{u'E', u"/x/a.iso"}, {u'G', u""}}, 2},
         "Drive [E:] /x/a.iso{&Mount Archive...=33067 &Unmount Archive=33099} "
         "Drive [G:] <No media>{&Mount Archive...=33068 &Unmount Archive=33100}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MenuTemplateNode menu = window::DriveMenuTemplate(row.facts);
        const std::string all = Describe(menu);
        EXPECT_EQ(all.substr(0, all.find(" - ")), row.head);
        if (!row.facts.available) {
            EXPECT_EQ(all, row.head);
            continue;
        }
        EXPECT_NE(all.find("- &Unmount All Drives=32937 - " + options), std::string::npos) << all;
        const MenuTemplateNode* counts = FindPopup(menu, u"&Set Number of Drives");
        ASSERT_TRUE(counts);
        // Up to eight drives the counts 9 to 23 wait under "More".
        EXPECT_EQ(Describe(*counts).substr(0, 40), "Disable=33034 1 Drives=33035 2 Drives=33");
        const MenuTemplateNode* more = FindPopup(*counts, u"More");
        ASSERT_TRUE(more);
        EXPECT_EQ(more->children.size(), 15u);
        EXPECT_EQ(more->children.back().commandId, window::kCmdLastDriveCount);
        for (uint32_t id = window::kCmdDriveCount; id <= window::kCmdLastDriveCount; ++id)
            EXPECT_EQ(window::DriveMenuChecked(row.facts, id), id - window::kCmdDriveCount == row.facts.drives.size())
                << id;
        EXPECT_EQ(window::DriveMenuChecked(row.facts, window::kCmdAutostart), (row.facts.options & 1) != 0);
        EXPECT_EQ(window::DriveMenuChecked(row.facts, window::kCmdAutomount), (row.facts.options & 2) != 0);
    }
    // Nine drives or more: every count stands in the popup itself.
    DriveMenuFacts many{true, std::vector<DriveMenuFacts::Drive>(12, {u'H', u""}), 0};
    const MenuTemplateNode manyMenu = window::DriveMenuTemplate(many);
    const MenuTemplateNode* counts = FindPopup(manyMenu, u"&Set Number of Drives");
    ASSERT_TRUE(counts);
    EXPECT_FALSE(FindPopup(*counts, u"More"));
    EXPECT_EQ(counts->children.size(), 24u);
}

class LiveDriveMenu : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // The configuration and the desktop's autostart folder, both private.
        setenv("QV_CONFIG_DIR", (config_ / "quendravine").c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        vdrive::SetChannelNameSuffixForTests(platform::Utf8ToUtf16("-menu-" + std::to_string(::getpid())));
        vdrive::SetChannelWaitSliceForTests(200);
    }
    void TearDown() override {
        vdrive::SetChannelWaitSliceForTests(1000);
        vdrive::SetChannelNameSuffixForTests(u"");
        unsetenv("QV_CONFIG_DIR");
        unsetenv("XDG_CONFIG_HOME");
    }
    qvtest::TempDir config_, runtime_;
};

// A helper served on a thread of this process, until the test's end.
struct ServedHelper {
    vdrive::DriveServer server;
    std::atomic<bool> stop{false};
    std::thread serving;
    bool Start() {
        if (!server.Start()) return false;
        serving = std::thread([this] { server.Serve(stop); });
        return true;
    }
    ~ServedHelper() {
        stop = true;
        if (serving.joinable()) serving.join();
        server.Shutdown();
    }
};

// A frame with the Virtual Drive menu, its helper serving one drive.
struct OneDriveFrame {
    window::CMainFrame frame{0, nullptr};
    uint32_t number = 0;
    std::string folder;
    bool Create() {
        if (!frame.Create()) return false;
        window::InstallVirtualDriveMenu(frame);
        if (!frame.ExecuteCommand(window::kCmdDriveCount + 1)) return false;
        const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
        if (drives.size() != 1) return false;
        number = drives[0].number;
        folder = vdrive::DriveFolder(drives[0].letter);
        return true;
    }
};

QAction* ActionOf(QMenu* menu, uint32_t id) {
    for (QAction* action : menu->findChildren<QAction*>())
        if (window::CommandIdOf(action) == id) return action;
    return nullptr;
}

TEST_F(LiveDriveMenu, CommandsReachTheHelperAndTheMenuFollows) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    ServedHelper helper;
    ASSERT_TRUE(helper.Start());
    {
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        window::InstallVirtualDriveMenu(frame);
        QMenu* menu = window::VirtualDriveMenu(frame);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->title(), QStringLiteral("Virtual Drive"));
        // It sits in the Tools menu where the placeholder was.
        QMenu* tools = frame.menuBar()->actions()[3]->menu();
        ASSERT_TRUE(tools);
        EXPECT_EQ(tools->actions().back()->menu(), menu);

        struct Step {
            const char* name;
            uint32_t command;
            size_t drives;
            uint32_t options;
        };
        const Step steps[] = {
            {"two drives", window::kCmdDriveCount + 2, 2, 1},
            {"automount on", window::kCmdAutomount, 2, 3},
            {"unmount all", window::kCmdUnmountAll, 2, 3},
            {"autostart off", window::kCmdAutostart, 2, 2},
            {"three drives", window::kCmdDriveCount + 3, 3, 2},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_TRUE(frame.ExecuteCommand(step.command));
            EXPECT_EQ(vdrive::ReadDriveTable().size(), step.drives);
            EXPECT_EQ(vdrive::GetVirtualDriveOptions() & 3, step.options);
            emit menu->aboutToShow();
            QAction* count = ActionOf(menu, window::kCmdDriveCount + uint32_t(step.drives));
            ASSERT_TRUE(count);
            EXPECT_TRUE(count->isChecked());
            EXPECT_EQ(ActionOf(menu, window::kCmdAutomount)->isChecked(), (step.options & 2) != 0);
            // Nothing is mounted: the drives can take an image, none can give one back.
            EXPECT_TRUE(ActionOf(menu, window::kCmdMount)->isEnabled());
            EXPECT_FALSE(ActionOf(menu, window::kCmdUnmount)->isEnabled());
            EXPECT_TRUE(ActionOf(menu, window::kCmdConfiguration)->isEnabled());
        }
        EXPECT_EQ(vdrive::ReadDriveTable()[2].letter, u'F');
        // A language switch retranslates the menu bar: the popup stays in place.
        frame.RefreshMenus();
        EXPECT_EQ(tools->actions().back()->menu(), menu);
        emit menu->aboutToShow();
        EXPECT_EQ(menu->title(), QStringLiteral("Virtual Drive"));

        if (const char* shot = std::getenv("QV_DRIVE_MENU_SHOT")) {
            frame.resize(700, 420);
            frame.show();
            tools->popup(frame.mapToGlobal(QPoint(120, 20)));
            QTest::qWait(200);
            menu->popup(tools->mapToGlobal(QPoint(tools->width(), 0)));
            QTest::qWait(300);
            QMenu* counts = nullptr;
            for (QMenu* sub : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
                if (sub->title() == QStringLiteral("&Set Number of Drives")) counts = sub;
            ASSERT_TRUE(counts);
            counts->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
            QTest::qWait(300);
            const QPixmap pictures[] = {tools->grab(), menu->grab(), counts->grab()};
            int width = 0, height = 0;
            for (const QPixmap& p : pictures) {
                width += p.width() + 4;
                height = std::max(height, p.height());
            }
            QPixmap whole(width, height);
            whole.fill(Qt::white);
            {
                QPainter painter(&whole);
                int x = 0;
                for (const QPixmap& p : pictures) {
                    painter.drawPixmap(x, 0, p);
                    x += p.width() + 4;
                }
            }
            counts->hide();
            whole.save(QString::fromUtf8(shot));
            menu->hide();
            tools->hide();
        }
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveCount));
        EXPECT_TRUE(vdrive::ReadDriveTable().empty());
        app::CloseDocument();
    }
}

// Without a helper the menu's entry offers to start it: Yes starts the real
// qvhelper (the install folder's, in this test's runtime folder) and the menu
// then shows the drives; No starts nothing. A /dev/fuse the user cannot open
// is told as such.
TEST(DriveHelperOffer, TheMenuStartsTheHelperOrSaysWhyTheDrivesCannotBeUsed) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    qvtest::EnsureApplication();
    qvtest::TempDir config, runtime;
    setenv("QV_CONFIG_DIR", (config / "quendravine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    foundation::SetVirtualDriveString(u"Install_Dir", platform::Utf8ToUtf16(QV_PROGRAM_DIR));
    foundation::SetVirtualDriveDword(u"DiskCount", 0);   // no drive mounted on the way
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    // The helper this test starts, found by its runtime folder; stopped
    // however the test ends (it holds the test's output open).
    const auto findHelper = [&runtime] {
        pid_t found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path() / "exe", error).filename() != "qvhelper") continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (environ.find(std::string("XDG_RUNTIME_DIR=") + runtime.path() + '\0') != std::string::npos)
                found = std::stoi(name);
        }
        return found;
    };
    struct StopHelper {
        std::function<pid_t()> find;
        ~StopHelper() {
            const pid_t pid = find();
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } stopHelper{findHelper};
    {
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        window::InstallVirtualDriveMenu(frame);
        QMenu* menu = window::VirtualDriveMenu(frame);
        ASSERT_TRUE(menu);
        ASSERT_FALSE(vdrive::HelperRunning());
        emit menu->aboutToShow();
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Start the Virtual Drive Helper (qvhelper)..."));

        ui.QueueBoxAnswer(foundation::kIdNo);
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveHelper));
        ASSERT_EQ(ui.Boxes().size(), 1u);
        EXPECT_EQ(ui.Boxes()[0].request.text,
                  u"Virtual drives need the helper program qvhelper, which is not running.\r\n\r\nStart it now?");
        EXPECT_FALSE(vdrive::HelperRunning());

        ui.QueueBoxAnswer(foundation::kIdYes);
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveHelper));
        EXPECT_EQ(ui.Boxes().size(), 2u);   // no failure told
        EXPECT_TRUE(vdrive::HelperRunning());
        emit menu->aboutToShow();
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("<No Drive>"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("&Unmount All Drives")));
        EXPECT_GT(findHelper(), 0);
        app::CloseDocument();
    }
    // A user who may not open the device is told that, not to reinstall.
    qvtest::TempDir dir;
    vdrive::SetFuseDevicePathForTests(dir / "missing-fuse");
    {
        const vdrive::DriveCheck check = vdrive::CheckVirtualDrives();
        EXPECT_EQ(check.state, vdrive::DriveState::NoFuse);
        EXPECT_EQ(platform::Utf16ToUtf8(vdrive::DriveUnavailableText(check)).find("Virtual drives need " + (dir / "missing-fuse")), 0u);
    }
    vdrive::SetFuseDevicePathForTests("");
    unsetenv("QV_CONFIG_DIR");
    unsetenv("XDG_CONFIG_HOME");
}

// A drive a program works in stays mounted, and the window says so and names
// the program, as the console does. The mount is made in a mount namespace of
// its own (the test runs itself again under unshare), so none is left behind.
// A request the helper is slow to answer waits off the window's event loop:
// the loop runs on (a timer fires, and only that timer lets the helper
// serve), and after the delay a busy dialog says what the window waits for.
TEST_F(LiveDriveMenu, ASlowHelperNeverStopsTheEventLoop) {
    vdrive::DriveServer server;
    ASSERT_TRUE(server.Start());
    std::atomic<bool> stop{false};
    std::thread serving;
    window::ChannelWaitFace face;
    foundation::ScopedServices<vdrive::SetChannelWaitServices> installed{&face};
    window::SetChannelWaitDialogDelayForTests(200);
    bool busyShown = false;
    QTimer::singleShot(700, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("channelWaitDialog") && widget->isVisible()) busyShown = true;
        serving = std::thread([&] { server.Serve(stop); });
    });
    const auto reply = vdrive::SendVirtualDriveRequest(vdrive::MakeDriveCountRequest(1));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, vdrive::kStatusOk);
    EXPECT_TRUE(busyShown);
    EXPECT_TRUE(serving.joinable());
    stop = true;
    if (serving.joinable()) serving.join();
    server.Shutdown();
    window::SetChannelWaitDialogDelayForTests(1000);
}

// The waiting box's Cancel gives the request up: it fails at once, saying it
// was cancelled, while the helper still has not answered.
TEST_F(LiveDriveMenu, TheWaitingBoxCancelsTheRequest) {
    vdrive::DriveServer server;
    ASSERT_TRUE(server.Start());
    window::ChannelWaitFace face;
    foundation::ScopedServices<vdrive::SetChannelWaitServices> installed{&face};
    window::SetChannelWaitDialogDelayForTests(100);
    bool cancelled = false;
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QProgressDialog*>(widget);
            if (!box || box->objectName() != QStringLiteral("channelWaitDialog") || !box->isVisible()) continue;
            QPushButton* cancel = box->findChild<QPushButton*>();
            if (!cancel || cancelled) continue;
            EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
            cancel->click();
            cancelled = true;
        }
    });
    press.start();
    const auto reply = vdrive::SendVirtualDriveRequest(vdrive::MakeDriveCountRequest(1));
    press.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(vdrive::ChannelFailureText(), u"The request was cancelled before the virtual drive helper answered it.");
    server.Shutdown();
    window::SetChannelWaitDialogDelayForTests(1000);
}

TEST_F(LiveDriveMenu, ARefusedUnmountNamesWhatHoldsTheDrive) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    if (qvtest::RanInPrivateMounts(120)) return;
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(dir / "src/sub") + " && echo a > " +
                  qvtest::ShellQuote(dir / "src/sub/a.txt") + " && genisoimage -quiet -J -R -o " +
                  qvtest::ShellQuote(dir / "t.iso") + " " + qvtest::ShellQuote(dir / "src"));
    app::InstallReaders();
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    ServedHelper helper;
    ASSERT_TRUE(helper.Start());
    {
        OneDriveFrame one;
        ASSERT_TRUE(one.Create());
        window::CMainFrame& frame = one.frame;
        const uint32_t number = one.number;
        const std::string& folder = one.folder;
        ASSERT_TRUE(vdrive::MountOnVirtualDrive(number, platform::Utf8ToUtf16(dir / "t.iso")));
        const pid_t holder = ::fork();
        if (holder == 0) {
            if (::chdir((folder + "/sub").c_str()) == 0) ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(holder, 0);
        // Until the holder works inside the drive.
        const std::string cwd = "/proc/" + std::to_string(holder) + "/cwd";
        std::error_code error;
        for (int i = 0; i < 200 && std::filesystem::read_symlink(cwd, error) != folder + "/sub"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(std::filesystem::read_symlink(cwd, error), folder + "/sub");
        const size_t before = ui.Boxes().size();
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdUnmount + number));
        ASSERT_EQ(ui.Boxes().size(), before + 1);
        const std::string text = platform::Utf16ToUtf8(ui.Boxes().back().request.text);
        EXPECT_EQ(text.find("Unmount failed."), 0u) << text;
        EXPECT_NE(text.find(std::string("is in use by: sleep (") + std::to_string(holder) + ")"), std::string::npos)
            << text;
        // No drives while one is in use: it stays, and the box says whose it is.
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveCount));
        ASSERT_EQ(ui.Boxes().size(), before + 2);
        const std::string count = platform::Utf16ToUtf8(ui.Boxes().back().request.text);
        EXPECT_EQ(count.find("The number of virtual drives cannot be set to 0.\r\n\r\nDrive["), 0u) << count;
        EXPECT_NE(count.find(std::string("is in use by: sleep (") + std::to_string(holder) + ")"), std::string::npos)
            << count;
        EXPECT_EQ(vdrive::GetVirtualDriveList().size(), 1u);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdUnmount + number));
        EXPECT_EQ(ui.Boxes().size(), before + 2);
        EXPECT_TRUE(vdrive::GetVirtualDriveList().size() == 1u);
        EXPECT_NE(qvtest::Run("mountpoint -q " + qvtest::ShellQuote(folder)).exitCode, 0);
        app::CloseDocument();
    }
    app::UninstallReaders();
}

// Mount Archive on a drive that holds an image, with a file that cannot be
// mounted (random bytes; a 7z whose names need the password, its question
// cancelled): the mount is refused and said, and the drive keeps the image it
// held, its folder still serving it and the stored name still naming it. In a
// mount namespace of its own, as above.
TEST_F(LiveDriveMenu, AFailedMountArchiveKeepsWhatTheDriveHeld) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    if (qvtest::RanInPrivateMounts(120)) return;
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir src && printf kept > src/a.txt &&"
                  " genisoimage -quiet -J -R -o t.iso src && head -c 100000 /dev/urandom > junk.bin &&"
                  " (cd src && 7z a -pS3cret -mhe=on ../locked.7z a.txt >/dev/null)");
    app::InstallReaders();
    app::InstallDialogServices();
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    // Every question is answered with Cancel.
    foundation::ScriptedPrompts prompts;
    foundation::ScopedServices<foundation::SetPromptServices> promptsInstalled{&prompts};
    ServedHelper helper;
    ASSERT_TRUE(helper.Start());
    {
        OneDriveFrame one;
        ASSERT_TRUE(one.Create());
        window::CMainFrame& frame = one.frame;
        const uint32_t number = one.number;
        qvtest::ScriptedSaveDialog chosen;
        foundation::ScopedServices<foundation::SetWindowFaces> facesInstalled{&chosen};
        const std::u16string image = platform::Utf8ToUtf16(dir / "t.iso");
        chosen.openAnswer = image;
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdMount + number));
        ASSERT_EQ(vdrive::ReadDriveTable().at(0).mounted, image);
        const struct {
            const char* what;
            std::string file;
            size_t questions;   // password questions asked (and cancelled)
        } rows[] = {
            {"random bytes", dir / "junk.bin", 0},
            {"a 7z whose names need its password, not given", dir / "locked.7z", 1},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const size_t boxes = ui.Boxes().size();
            const size_t asked = prompts.Shown().size();
            chosen.openAnswer = platform::Utf8ToUtf16(row.file);
            EXPECT_TRUE(frame.ExecuteCommand(window::kCmdMount + number));
            EXPECT_EQ(prompts.Shown().size() - asked, row.questions);
            ASSERT_GT(ui.Boxes().size(), boxes);
            const std::string told = platform::Utf16ToUtf8(ui.Boxes().back().request.text);
            EXPECT_EQ(told.find("Mount archive failed.\r\n\r\n" + row.file), 0u) << told;
            EXPECT_EQ(vdrive::ReadDriveTable().at(0).mounted, image);
            EXPECT_EQ(qvtest::Run("cat " + qvtest::ShellQuote(one.folder + "/a.txt")).output, "kept");
            EXPECT_EQ(foundation::GetVirtualDriveString(u"ImageName0").value_or(u""), image);
        }
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveCount));
        app::CloseDocument();
    }
    app::RemoveDialogServices();
    app::UninstallReaders();
}

// A mount through the window's menu, its password typed into the password
// dialog key by key, then its unmount: neither the real helper nor the
// window (this process) keeps a copy of the password in writable memory, for
// an encrypted image of the program's own and for a zip made by zip -P.
TEST(WindowRouteMount, NoPasswordStaysInTheHelperOrTheWindow) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    if (qvtest::RanInPrivateMounts(300)) return;
    // Never whole in this process's writable memory but in what it is asked
    // to find: the halves are joined by the shell, the dialog and the scan.
    static const char kHead[] = "Wn5q";
    static const char kTail[] = "Tz7Lk";
    qvtest::EnsureApplication();
    qvtest::TempDir dir, config, runtime;
    const std::string programs = qvtest::ProgramDir();
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir src && printf hi > src/a.txt &&"
                  " head -c 50000 /dev/urandom > src/b.bin && genisoimage -quiet -J -R -o t.iso src && H=" +
                  kHead + " && PW=${H}" + kTail + " && (cd src && zip -q -P \"$PW\" ../pw.zip a.txt b.bin) && " +
                  qvtest::ShellQuote(programs + "/zarn") + " convert t.iso -o s.daa -setpassword \"$PW\""
                  " </dev/null >/dev/null");
    setenv("QV_CONFIG_DIR", (config / "quendravine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string helperPath = programs + "/qvhelper";
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::execl(helperPath.c_str(), "qvhelper", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(helper, 0);
    struct StopHelper {
        pid_t pid;
        ~StopHelper() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stopHelper{helper};
    for (int i = 0; i < 600 && !vdrive::IsVirtualDriveAvailable(false); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(vdrive::IsVirtualDriveAvailable(false));
    app::InstallReaders();
    app::InstallDialogServices();
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    window::dialogs::WindowPrompts prompts;
    foundation::ScopedServices<foundation::SetPromptServices> promptsInstalled{&prompts};
    {
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        window::InstallVirtualDriveMenu(frame);
        qvtest::ScriptedSaveDialog chosen;
        foundation::ScopedServices<foundation::SetWindowFaces> facesInstalled{&chosen};
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveCount + 1));
        const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
        ASSERT_EQ(drives.size(), 1u);
        const uint32_t number = drives[0].number;
        const std::string folder = vdrive::DriveFolder(drives[0].letter);
        for (const char* name : {"s.daa", "pw.zip"}) {
            SCOPED_TRACE(name);
            chosen.openAnswer = platform::Utf8ToUtf16(dir / name);
            // The dialog is typed into as a user would, one key at a time.
            int asked = 0;
            QTimer typist;
            typist.setInterval(10);
            QObject::connect(&typist, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<window::dialogs::CEnterPasswordDlg*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) return;
                ++asked;
                auto* edit = dialog->ControlAs<QLineEdit>(1133);
                for (const char* half : {kHead, kTail})
                    for (const char* c = half; *c; ++c) QTest::keyClick(edit, *c);
                dialog->ControlAs<QPushButton>(1)->click();
            });
            typist.start();
            EXPECT_TRUE(frame.ExecuteCommand(window::kCmdMount + number));
            typist.stop();
            EXPECT_EQ(asked, 1);
            ASSERT_EQ(vdrive::ReadDriveTable().at(0).mounted, *chosen.openAnswer);
            EXPECT_EQ(qvtest::Run("cmp " + qvtest::ShellQuote(folder + "/b.bin") + " " +
                                  qvtest::ShellQuote(dir / "src/b.bin")).exitCode, 0);
            EXPECT_TRUE(frame.ExecuteCommand(window::kCmdUnmount + number));
            EXPECT_NE(qvtest::Run("mountpoint -q " + qvtest::ShellQuote(folder)).exitCode, 0);
        }
        EXPECT_TRUE(ui.Boxes().empty());
        EXPECT_EQ(qvtest::PasswordCopies(helper, kHead, kTail), 0) << "the helper";
        EXPECT_EQ(qvtest::PasswordCopies(::getpid(), kHead, kTail), 0) << "the window";
        EXPECT_TRUE(frame.ExecuteCommand(window::kCmdDriveCount));
    }
    app::RemoveDialogServices();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
