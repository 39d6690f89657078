/*
 * Tests for the main frame's toolbars and status bar, run against a real `CMainFrame` that is
 * shown on screen. The fixture first points the configuration and runtime variables at per-test
 * temporary folders and installs scripted UI services. It then creates, sizes, shows and waits for
 * the frame, and refreshes the command states so every action matches the frame's rules before a
 * test looks at it. The tests compare each bar with its `BarButtons` table and drive commands
 * through `ExecuteCommand`, reading back visibility, enabled and checked states. They also check
 * the icon pixel rules, where drop-down menus open, the status bar counts over an ISO built with
 * xorriso, and when Save is offered.
 */
#include "window/frame/main_toolbars.h"

#include <QImage>
#include <QCursor>
#include "window/models/bar_image_rules.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/document_lifecycle.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_status_bar.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/pane_layout.h"
#include "window/panes/player_bar.h"
#include "image/document/image_context.h"
#include "foundation/messages_scripted.h"
#include "window/faces/menu_adapter.h"
#include "image/document/current_document.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

using namespace app;
using namespace window;

namespace {

// The longest caption sets the width, and shorter ones get half the difference on each side,
// rounded down. For "New" against "Properties" the difference is 10 - 3 = 7, so there are 3 blanks
// each side and 9 characters in all.
TEST(ToolBarCaptions, CentredWithBlanks) {
    struct Row {
        std::vector<std::u16string> in, out;
    };
    const Row rows[] = {{{u"New", u"Properties"}, {u"   New   ", u"Properties"}},
                        {{u"Open", u"Extract"}, {u" Open ", u"Extract"}},   // odd difference: one short
                        {{u"Add", u"Add"}, {u"Add", u"Add"}},
                        {{u"", u"Help"}, {u"", u"Help"}}};   // no caption stays none
    for (const Row& row : rows) EXPECT_EQ(PadCaptions(row.in), row.out);
}

// Each test gets a fresh frame. Members are declared so that `ui` outlives `uiInstalled`, and both
// outlive `frame`, so the frame is destroyed while the scripted services are still installed.
class Bars : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // These variables are set before the frame exists, so whatever it reads or writes through
        // them stays inside this test's temporary folders.
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        frame = std::make_unique<CMainFrame>(0, nullptr);
        // `Create` must succeed before any bar or status bar can be asked for.
        ASSERT_TRUE(frame->Create());
        frame->resize(1000, 700);
        frame->show();
        // The tests read `isVisible` and map button geometry to global coordinates, which only
        // reflect a real window once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // Actions take their enabled and checked states only when this runs, so the first
        // comparisons see the frame's current rules.
        frame->UpdateCommandStates();
    }
    void TearDown() override {
        // The document is closed before the frame is destroyed.
        CloseDocument();
        frame.reset();
        unsetenv("QV_CONFIG_DIR");
    }
    // `dir` holds the xorriso source tree and the ISO made from it.
    qvtest::TempDir config, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
};

// For each bar, the ids shown on the bar, with 0 for separators and the address box's own id
// property, must equal the table's `commandId` list exactly. Table order and separator placement
// therefore both matter.
TEST_F(Bars, EveryButtonOfTheTablesRunsItsCommandUnderTheMenuRules) {
    CMainToolBars* bars = frame->ToolBars();
    ASSERT_NE(bars, nullptr);
    for (BarType type : {BarType::Main, BarType::Navigation, BarType::Address, BarType::View}) {
        QToolBar* bar = bars->Bar(type);
        ASSERT_NE(bar, nullptr);
        std::vector<uint32_t> shown;
        for (QAction* action : bar->actions()) {
            if (action->isSeparator()) {
                shown.push_back(0);
                continue;
            }
            const uint32_t id = window::CommandIdOf(action);
            // The address box's action carries no command id of its own; its id is read from the
            // `kCommandIdProperty` of the line edit itself.
            if (id == 0) {   // the address box
                shown.push_back(bars->AddressBox()->property(window::kCommandIdProperty).toUInt());
                continue;
            }
            shown.push_back(id);
            EXPECT_FALSE(action->icon().isNull()) << id;
            // A button's enabled state must agree with the frame's own rule for the same id.
            EXPECT_EQ(action->isEnabled(), frame->IsCommandEnabled(id)) << id;
        }
        std::vector<uint32_t> table;
        for (const BarButton& button : BarButtons(type)) table.push_back(button.commandId);
        EXPECT_EQ(shown, table) << static_cast<int>(type);
    }
    // The address box takes a typed path (confirmed with Enter).
    EXPECT_FALSE(bars->AddressBox()->isReadOnly());
    // Captions: the longest ("Properties") sets the width the others are centred in.
    for (QAction* action : bars->Bar(BarType::Main)->actions()) {
        if (window::CommandIdOf(action) == kCmdNew) {
            EXPECT_EQ(action->text(), QStringLiteral("   New   "));
        }
    }

    // The bar flags: the main bar, then the other three, hidden and shown again.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdToolBar));
    EXPECT_FALSE(bars->Bar(BarType::Main)->isVisible());
    EXPECT_TRUE(bars->Bar(BarType::Navigation)->isVisible());
    ASSERT_TRUE(frame->ExecuteCommand(kCmdExplorerBar));
    EXPECT_FALSE(bars->Bar(BarType::View)->isVisible());
    ASSERT_TRUE(frame->ExecuteCommand(kCmdToolBar));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdExplorerBar));
    EXPECT_TRUE(bars->Bar(BarType::Main)->isVisible());
    EXPECT_TRUE(bars->Bar(BarType::Address)->isVisible());

    // The tree button is pressed while the tree shows.
    QAction* tree = bars->Bar(BarType::View)->actions().front();
    // The tree starts shown, so the first toggle hides it and the second shows it again.
    // `UpdateCommandStates` is needed each time because the checked mark is refreshed only there.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTree));
    frame->UpdateCommandStates();
    EXPECT_FALSE(tree->isChecked());
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTree));
    frame->UpdateCommandStates();
    EXPECT_TRUE(tree->isChecked());
    // Save is enabled exactly while a document exists.
    CloseDocument();
    frame->UpdateCommandStates();
    for (QAction* action : bars->Bar(BarType::Main)->actions()) {
        if (window::CommandIdOf(action) == kCmdSave) {
            EXPECT_FALSE(action->isEnabled());
        }
    }
}

TEST_F(Bars, StatusBarCountsTheFolderAndTheSelection) {
    CMainStatusBar* status = frame->StatusBar();
    ASSERT_NE(status, nullptr);
    // The frame's `QMainWindow` status bar must be this `CMainStatusBar` itself.
    EXPECT_EQ(frame->statusBar(), status);

    // An empty new document: no objects, nothing selected.
    status->UpdateCounts();
    // A new document that is empty still gives zero counts in the full text format, unlike the
    // no-document case at the end, which gives empty text.
    EXPECT_EQ(status->TotalsText(), QStringLiteral("Total 0 objects, 0 KB(0 bytes)"));
    EXPECT_EQ(status->SelectionText(), QStringLiteral("Selected 0 objects, 0 KB(0 bytes)"));

    // Many changes in a row: one recount, when the timer fires.
    const int before = status->Recounts();
    // A thousand calls restart one timer rather than queuing a thousand recounts. `QTRY_VERIFY`
    // keeps the event loop running until the timer has fired, and the counter must then have grown
    // by exactly one.
    for (int i = 0; i < 1000; ++i) status->StartTimer();
    EXPECT_TRUE(status->TimerRunning());
    QTRY_VERIFY(!status->TimerRunning());
    EXPECT_EQ(status->Recounts(), before + 1);

    // An image from xorriso: two files and a folder, all selected.
    if (qvtest::Run("command -v xorriso").exitCode != 0) FAIL() << "xorriso is not installed";
    const std::string src = dir / "src";
    mkdir(src.c_str(), 0700);
    mkdir((src + "/sub").c_str(), 0700);
    qvtest::WriteFileText(src + "/a.txt", "a");
    qvtest::WriteFileText(src + "/b.bin", std::string(5000, 'b'));
    // The ISO holds a.txt of 1 byte, b.bin of 5000 bytes and the empty folder sub.
    ASSERT_EQ(qvtest::Run("xorriso -as mkisofs -quiet -R -o " + qvtest::ShellQuote(dir / "s.iso") + " " +
                          qvtest::ShellQuote(src))
                  .exitCode,
              0);
    ASSERT_TRUE(OpenFileCommand(platform::Utf8ToUtf16(dir / "s.iso")));
    auto* panes = frame->findChild<FramePanes*>();
    ASSERT_NE(panes, nullptr);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSelectAll));
    QTRY_VERIFY(!status->TimerRunning());
    EXPECT_TRUE(status->TotalsText().startsWith(QStringLiteral("Total 3 objects, "))) << status->TotalsText().toStdString();
    // Worked through: 1 + 5000 = 5001 bytes across the two files and the folder. 5001 / 1024 =
    // 4.88, shown as "4.9 KB", and the byte count is written with a thousands separator.
    EXPECT_EQ(status->SelectionText(), QStringLiteral("Selected 3 objects, 4.9 KB(5,001 bytes)"));

    // No document: both panes empty.
    CloseDocument();
    // Without a document both texts are empty, rather than showing zero counts.
    status->UpdateCounts();
    EXPECT_TRUE(status->TotalsText().isEmpty());
    EXPECT_TRUE(status->SelectionText().isEmpty());
}

// Each opaque pixel of the Active and Disabled pictures must equal `HotPixel` or `DisabledPixel`
// applied to the same pixel of the Normal picture. The main bar is checked at 32 pixels and the
// navigation bar at 16.
TEST_F(Bars, ButtonsCarryHotAndDisabledPicturesByTheRules) {
    for (BarType type : {BarType::Main, BarType::Navigation}) {
        const int side = type == BarType::Main ? 32 : 16;
        for (QAction* action : frame->ToolBars()->Bar(type)->actions()) {
            // Separators and icon-less entries such as the address box have no picture to compare.
            if (action->isSeparator() || action->icon().isNull()) continue;
            const uint32_t id = window::CommandIdOf(action);
            // All three images are converted to ARGB32 so that `pixel()` returns values in one
            // format that can be compared word for word.
            QImage normal = action->icon().pixmap(side, side, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage hot = action->icon().pixmap(side, side, QIcon::Active).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage disabled =
                action->icon().pixmap(side, side, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(normal.size(), QSize(side, side)) << id;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const uint32_t pixel = normal.pixel(x, y);
                    // A pixmap keeps its colours premultiplied: only opaque
                    // pixels come back exactly.
                    if (qAlpha(pixel) != 255) continue;
                    ASSERT_EQ(static_cast<uint32_t>(hot.pixel(x, y)), window::HotPixel(pixel)) << id;
                    ASSERT_EQ(static_cast<uint32_t>(disabled.pixel(x, y)), window::DisabledPixel(pixel)) << id;
                }
            }
        }
    }
}

TEST_F(Bars, DropDownsOpenUnderTheirButtons) {
    QToolBar* main = frame->ToolBars()->Bar(BarType::Main);
    for (QAction* action : main->actions()) {
        if (window::CommandIdOf(action) != kCmdMountButton) continue;
        QWidget* button = main->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        // The mount menu must open at the bottom-left corner of its button, in global coordinates.
        EXPECT_EQ(DropPointFor(frame.get(), kCmdMountButton), button->mapToGlobal(QPoint(0, button->height())));
    }
    // No button for the id: the menu opens at the mouse.
    EXPECT_EQ(DropPointFor(frame.get(), 1), QCursor::pos());
}

// Rows are applied in order and carry state forward: the explorer bar switch is toggled only when
// it differs from the row's value. Each row first replaces the document with an audio CD project
// or a new zip archive.
TEST_F(Bars, BarsFollowTheDocumentKindAndTheExplorerBarSwitch) {
    CMainToolBars* bars = frame->ToolBars();
    // Only a direct child of the frame is accepted as its panes.
    auto* panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(panes, nullptr);
    struct Row {
        const char* name;
        bool audio;      // an audio CD project, else a new zip archive
        bool explorer;   // the explorer bar switch
        bool folderBars, playerBar;   // the player bar within its row
    };
    const Row rows[] = {
        {"an audio CD: no folder bars", true, true, false, true},
        {"an audio CD, explorer bar off: no player bar either", true, false, false, false},
        // The player bar is left as it is; its row does not show for an archive.
        {"an archive, explorer bar on again", false, true, true, true},
        {"an audio CD again", true, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lambda builds the document and `NewCommand` must report 1.
        if (row.audio) ASSERT_EQ(NewCommand([] { return NewAudioCdDocument({}); }), 1);
        else ASSERT_EQ(NewCommand([] { return NewArchiveDocument({}, 1); }), 1);
        if (frame->ExplorerBarFlag() != row.explorer) {
            ASSERT_TRUE(frame->ExecuteCommand(kCmdExplorerBar));
        }
        for (BarType type : {BarType::Navigation, BarType::Address, BarType::View})
            EXPECT_EQ(bars->Bar(type)->isVisible(), row.folderBars) << static_cast<int>(type);
        EXPECT_TRUE(bars->Bar(BarType::Main)->isVisible());
        auto* player = panes->PlayerPane()->findChild<CPlayerBar*>();
        ASSERT_NE(player, nullptr);
        // `isVisibleTo` checks the player bar's own shown state relative to its pane, so it can be
        // true even while the pane's row is hidden for an archive.
        EXPECT_EQ(player->isVisibleTo(panes->PlayerPane()), row.playerBar);
    }
}

// Save is enabled only when the document has changes and is not read-only, while Save As stays
// enabled throughout. The rows write directly to the document the frame created.
TEST_F(Bars, SaveIsOfferedOnlyForChangesThatCanBeWritten) {
    struct Row {
        const char* name;
        int modified;
        bool readOnly;
        bool save;
    };
    const Row rows[] = {
        {"unchanged", 0, false, false},
        {"changed", 2, false, true},
        {"changed, read-only", 2, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image::g_CurrentDocument->modified = row.modified;
        image::g_CurrentDocument->readOnly = row.readOnly;
        EXPECT_EQ(frame->IsCommandEnabled(kCmdSave), row.save);
        EXPECT_TRUE(frame->IsCommandEnabled(kCmdSaveAs));   // Save As stays
    }
    // Both fields are reset so the document closes in `TearDown` without any pending change.
    image::g_CurrentDocument->modified = 0;
    image::g_CurrentDocument->readOnly = false;
}

}  // namespace
