// Every entry the window shows answers: for documents of each kind made by
// their own tools (an ISO by genisoimage, a zip by zip, a FAT image by
// mkfs.fat and mcopy, a WIM by wimlib-imagex, an audio CD sheet over sox
// tones, a Video CD by ffmpeg and vcdimager), every command id of the menu
// bar, every context menu, the tool bars and the player bar is walked, with
// a row chosen and without; an enabled entry must have a handler in the
// command table (or be one of the frame's own), and an entry that does
// nothing is never shown. No context menu, nor any menu of the menu bar,
// offers one access key twice.

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/vcd/video_cd.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/faces/menu_adapter.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/context_menus.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

class CommandWalk : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(900, 640);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(panes, nullptr);
    }
    void TearDown() override {
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }

    // Every action with a command id under a widget, by the place it shows.
    static void Collect(QWidget* root, const std::string& where, std::vector<std::pair<std::string, QAction*>>& out) {
        for (QAction* action : root->findChildren<QAction*>())
            if (window::CommandIdOf(action) != 0) out.emplace_back(where, action);
    }

    // The entries that would show: enabled ones must answer, none may be a
    // listed no-op.
    void CheckEntries(const std::vector<std::pair<std::string, QAction*>>& entries) {
        frame->UpdateCommandStates();
        for (const auto& [where, action] : entries) {
            const uint32_t id = window::CommandIdOf(action);
            if (id == kCmdOpenNode || !action->isVisible()) continue;
            const CommandGroup group = GroupOfCommand(id);
            SCOPED_TRACE(where + " " + std::to_string(id) + " " + action->text().toStdString());
            EXPECT_NE(group, CommandGroup::NoAction);
            if (!action->isEnabled()) continue;
            ++enabledWalked;
            EXPECT_NE(group, CommandGroup::None);
            if (group != CommandGroup::Frame) {
                EXPECT_TRUE(HasCommandHandler(id));
            }
        }
    }

    // The access keys of a menu's shown entries, each once.
    static void CheckAccessKeys(QMenu* menu, const std::string& where) {
        std::map<QChar, QString> keys;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            const QString text = action->text().section(u'\t', 0, 0);
            const qsizetype amp = text.indexOf(u'&');
            if (amp < 0 || amp + 1 >= text.size()) continue;
            const QChar key = text[amp + 1].toLower();
            auto [at, fresh] = keys.emplace(key, text);
            EXPECT_TRUE(fresh) << where << ": \"" << text.toStdString() << "\" and \"" << at->second.toStdString()
                               << "\" share the key " << QString(key).toStdString();
        }
    }

    void WalkEverything(const std::string& kind) {
        image::ImageContext* doc = image::g_CurrentDocument;
        ASSERT_NE(doc, nullptr);
        // Without a chosen row, then with the first list row and the first track chosen.
        for (bool chosen : {false, true}) {
            const std::string state = kind + (chosen ? ", a row chosen" : ", nothing chosen");
            QItemSelectionModel* list = panes->DetailsView()->selectionModel();
            list->clear();
            if (chosen && panes->ListModel()->rowCount() > 0)
                list->select(panes->ListModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (panes->TracksModel()->rowCount() > 0) {
                QItemSelectionModel* tracks = panes->TrackView()->selectionModel();
                tracks->clear();
                if (chosen)
                    tracks->select(panes->TracksModel()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            for (QWidget* focus : {static_cast<QWidget*>(panes->TreeView()), static_cast<QWidget*>(panes->DetailsView()),
                                   static_cast<QWidget*>(panes->TrackView())}) {
                if (!focus->isVisible()) continue;
                focus->setFocus();
                std::vector<std::pair<std::string, QAction*>> entries;
                Collect(frame->menuBar(), state + ", menu bar", entries);
                Collect(frame.get(), state + ", bars", entries);
                CheckEntries(entries);
                for (ContextKind menuKind : {ContextKind::FileRow, ContextKind::FolderRow, ContextKind::ListSpace,
                                             ContextKind::TreeNode, ContextKind::TrackSpace, ContextKind::TrackRows,
                                             ContextKind::VideoTrackSpace, ContextKind::VideoTrackRows}) {
                    QMenu menu;
                    BuildContextMenu(frame.get(), &menu, menuKind, 3, 0);
                    std::vector<std::pair<std::string, QAction*>> shown;
                    Collect(&menu, state + ", context menu " + std::to_string(int(menuKind)), shown);
                    CheckEntries(shown);
                    CheckAccessKeys(&menu, state + ", context menu " + std::to_string(int(menuKind)));
                }
            }
            // Every menu of the menu bar, the Action menu as rebuilt for the
            // document, and their pop-ups.
            std::vector<std::pair<QMenu*, std::string>> menus;
            for (QAction* top : frame->menuBar()->actions())
                if (top->menu()) menus.emplace_back(top->menu(), top->text().toStdString());
            ASSERT_GT(menus.size(), 2u);
            for (size_t at = 0; at < menus.size(); ++at) {
                CheckAccessKeys(menus[at].first, state + ", menu " + menus[at].second);
                for (QAction* inner : menus[at].first->actions())
                    if (inner->menu()) menus.emplace_back(inner->menu(), menus[at].second + " > " + inner->text().toStdString());
            }
        }
    }

    void Open(const std::string& path) {
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(path)))
            << (ui.Boxes().empty() ? std::string() : platform::Utf16ToUtf8(ui.Boxes().back().request.text));
        QCoreApplication::processEvents();
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
    int enabledWalked = 0;
};

TEST_F(CommandWalk, EveryShownEntryOfEveryDocumentKindAnswers) {
    const std::string d = ShellQuote(dir.path());
    RunOk("cd " + d + " && mkdir -p src/sub && seq 1 3000 > src/a.txt && echo c > src/sub/c.txt");
    struct Row {
        const char* name;
        std::string make;   // shell commands run in the folder
        std::string open;   // the file opened
        app::DocumentKind kind;
    };
    const Row rows[] = {
        {"ISO", "genisoimage -quiet -J -R -o in.iso src", "in.iso", app::DocumentKind::ImageOrArchive},
        {"zip", "cd src && zip -qr ../in.zip .", "in.zip", app::DocumentKind::ImageOrArchive},
        {"FAT", "mkfs.fat -C -F 12 -i 1 f.img 1440 >/dev/null && mcopy -i f.img -s src/a.txt src/sub ::/", "f.img",
         app::DocumentKind::ImageOrArchive},
        {"WIM", "wimlib-imagex capture src w.wim first >/dev/null", "w.wim", app::DocumentKind::ImageOrArchive},
        {"audio CD",
         "sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw t1.raw synth 1 sine 440 vol 0.5"
         " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw t2.raw synth 1 sine 660 vol 0.5"
         " && cat t1.raw t2.raw > disc.bin && printf 'FILE \"disc.bin\" BINARY\\n  TRACK 01 AUDIO\\n    INDEX 01"
         " 00:00:00\\n  TRACK 02 AUDIO\\n    INDEX 01 00:01:00\\n' > disc.cue",
         "disc.cue", app::DocumentKind::AudioCd},
        {"Video CD",
         "ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i sine=duration=1"
         " -target pal-vcd -fflags +bitexact -y vcd.mpg && vcdimager -t vcd2 -c vcd.cue -b vcd.bin vcd.mpg >/dev/null 2>&1",
         "vcd.cue", app::DocumentKind::VideoCd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + d + " && " + row.make);
        ASSERT_NO_FATAL_FAILURE(Open(dir / row.open));
        EXPECT_EQ(app::CurrentDocumentKind(), row.kind);
        enabledWalked = 0;
        WalkEverything(row.name);
        EXPECT_GT(enabledWalked, 0);
    }

    // A Video CD project made from the same stream: Add Video File(s) and the
    // track export answer, and every other entry shown does too.
    SCOPED_TRACE("Video CD project");
    ASSERT_EQ(app::NewCommand([] { return app::NewVideoCdDocument({}, 1); }), 1);
    EXPECT_EQ(app::CurrentDocumentKind(), app::DocumentKind::VideoCd);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdAddVideoFiles));
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdExportVideoTracks)) << "no track to export yet";
    ASSERT_EQ(image::AddVideoFile(*image::g_CurrentDocument, platform::Utf8ToUtf16(dir / "vcd.mpg")), 0);
    panes->TracksModel()->ShowTracks(image::g_CurrentDocument, panes->TracksModel()->Kind());
    EXPECT_EQ(panes->TracksModel()->rowCount(), 1);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdExportVideoTracks));
    enabledWalked = 0;
    WalkEverything("Video CD project");
    EXPECT_GT(enabledWalked, 0);
}

// Commands that answer only by their id are no use: Split Archive stands in
// the Action menu and opens its dialog from there.
TEST_F(CommandWalk, SplitArchiveIsInTheActionMenu) {
    RunOk("cd " + ShellQuote(dir.path()) + " && echo a > a.txt && zip -q in.zip a.txt");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    frame->UpdateCommandStates();
    const QList<QAction*> top = frame->menuBar()->actions();
    ASSERT_GT(top.size(), 2);
    QAction* split = nullptr;
    for (QAction* action : top[2]->menu()->actions())
        if (window::CommandIdOf(action) == kCmdSplitSettings) split = action;
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->text(), "Split Archiv&e...");
    EXPECT_TRUE(split->isVisible());
    EXPECT_TRUE(split->isEnabled());
    EXPECT_TRUE(HasCommandHandler(kCmdSplitSettings));
}

}  // namespace
}  // namespace window
