// Burning and making images from the frame's Tools commands, sharing the
// group with the image tools in either install order.

#include "window/frame/burn_commands.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>

#include "app/document_lifecycle.h"
#include "foundation/messages_scripted.h"
#include "foundation/messages_ui.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "foundation/services.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/burn_dialog.h"
#include "window/dialogs/image_tool_dialog.h"
#include "window/frame/image_tool_commands.h"
#include "window/frame/main_frame.h"

namespace {

// Each install order gets a fresh frame, so one order's command group cannot leak into the
// other's.
TEST(BurnCommands, ToolsCommandsOpenTheirDialogsBesideTheImageTools) {
    qvtest::EnsureApplication();
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> scopedUi(&ui);
    for (bool burnFirst : {false, true}) {
        SCOPED_TRACE(burnFirst ? "burn commands installed first" : "image tools installed first");
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        if (burnFirst) window::InstallBurnCommands(frame);
        window::InstallImageToolCommands(frame);
        if (!burnFirst) window::InstallBurnCommands(frame);
        // Command states are refreshed before IsCommandEnabled is checked.
        frame.UpdateCommandStates();
        for (uint32_t id : {window::kBurnImageCommand, window::kBurnImageToolCommand, window::kMakeImageCommand,
                            window::kConvertImageCommand})
            EXPECT_TRUE(frame.IsCommandEnabled(id)) << id;

        int burnDialogs = 0, toolDialogs = 0;
        // The 50 ms timer must be set before each ExecuteCommand, which blocks while the dialog is
        // modal; it counts the dialog by its type and then rejects it.
        auto closeNext = [&] {
            QTimer::singleShot(50, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                ASSERT_NE(modal, nullptr);
                if (qobject_cast<window::dialogs::CBurnDlg*>(modal)) ++burnDialogs;
                if (qobject_cast<window::dialogs::CImageToolDlg*>(modal)) ++toolDialogs;
                static_cast<QDialog*>(modal)->reject();
            });
        };
        closeNext();
        EXPECT_TRUE(frame.ExecuteCommand(window::kBurnImageCommand));
        closeNext();
        EXPECT_TRUE(frame.ExecuteCommand(window::kConvertImageCommand));
        // Exactly one of each shows that each command opened its own dialog and not the other one.
        EXPECT_EQ(burnDialogs, 1);
        EXPECT_EQ(toolDialogs, 1);
        // No optical drive on this machine's letters: said so, no dialog.
        const size_t boxes = ui.Boxes().size();
        EXPECT_TRUE(frame.ExecuteCommand(window::kMakeImageCommand));
        ASSERT_EQ(ui.Boxes().size(), boxes + 1);
        EXPECT_EQ(ui.Boxes().back().request.text, u"No CD/DVD/BD drive available.");
        // The document is closed before the next order's frame is made.
        app::CloseDocument();
    }
    ::unsetenv("QV_CONFIG_DIR");
}

// Burn Audio CD and Burn Data Disc make a new project first: a cancelled
// "save changes?" keeps the user's document and opens no dialog, so the old
// document is never burnt; answered, the project's own dialog opens over it.
TEST(BurnCommands, ProjectDialogsOpenOnANewProjectOnly) {
    qvtest::EnsureApplication();
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> scopedUi(&ui);
    window::CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    window::InstallBurnCommands(frame);
    struct Row {
        uint32_t command;
        const char* title;
        int32_t formatCode;
        // Counts open dialogs: the data disc's first one asks new disc or append.
        int shown;   // dialogs opened: the data disc's first asks new disc or append
    };
    for (const Row& row : {Row{window::kBurnAudioCdCommand, "Burn Audio CD", 100, 1},
                           Row{window::kBurnDataDiscCommand, "Burn Data Disc -- CD, DVD, BD", 1, 2}}) {
        SCOPED_TRACE(row.title);
        app::CloseDocument();
        // The new document is marked modified so that the command has to ask about saving changes.
        ASSERT_EQ(app::NewImageDocument(u"Mine", 0), 1);
        image::ImageContext* mine = image::g_CurrentDocument;
        mine->modified = 1;
        QStringList opened;
        // Every dialog that opens is closed in turn.
        std::function<void()> closeNext = [&] {
            QTimer::singleShot(50, [&] {
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    opened << modal->windowTitle();
                    modal->reject();
                    closeNext();
                }
            });
        };
        // Cancel answers the save-changes question.
        ui.QueueBoxAnswer(foundation::kIdCancel);
        closeNext();
        EXPECT_TRUE(frame.ExecuteCommand(row.command));
        // Waiting 80 ms lets the 50 ms timer run, so any dialog that opened would be recorded.
        QTest::qWait(80);
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(image::g_CurrentDocument, mine);
        EXPECT_EQ(mine->modified, 1);

        // No declines the save, so the command goes on to make a new project.
        ui.QueueBoxAnswer(foundation::kIdNo);
        closeNext();
        EXPECT_TRUE(frame.ExecuteCommand(row.command));
        // The audio command shows its dialog once; the data disc shows the same title twice.
        EXPECT_EQ(opened, QStringList(row.shown, QString::fromUtf8(row.title)));
        ASSERT_NE(image::g_CurrentDocument, nullptr);
        // Only the audio project is compared by format code 100; the data disc row just has to
        // differ from it.
        EXPECT_EQ(image::g_CurrentDocument->formatCode == 100, row.formatCode == 100);
        app::CloseDocument();
    }
    ::unsetenv("QV_CONFIG_DIR");
}

}  // namespace
