// The commands that open the archive property sheet, on a real frame: when
// they are offered, and which page the sheet each opens starts on.

#include "window/frame/archive_sheet_commands.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/archive_sheet.h"
#include "window/frame/main_frame.h"

namespace window {
namespace {

namespace fc = image::format_code;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Each test gets private program folders, installed readers and a created frame; TearDown undoes
// this in reverse, closing the document while the frame still exists and clearing the config
// variable so that later tests do not see it.
class ArchiveSheetCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
    }
    void TearDown() override {
        app::CloseDocument();
        frame.reset();
        app::UninstallReaders();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    // The page the next sheet starts on; the sheet is then cancelled.
    void NoteStartPage(QString* title) {
        // A zero timer set before ExecuteCommand fires inside the modal sheet's own event loop,
        // because ExecuteCommand does not return until the sheet closes.
        QTimer::singleShot(0, [title] {
            // If no sheet is showing, the assertion leaves only this lambda and the title keeps
            // its previous value, so the check after the command still fails.
            auto* sheet = qobject_cast<window::dialogs::CArchiveSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            *title = sheet->Tabs()->tabText(sheet->ActivePageIndex());
            // The sheet is cancelled so that nothing in the document changes, which the final
            // check on modified relies on.
            sheet->reject();
        });
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(ArchiveSheetCommandsTest, OfferedByDocumentAndStartPage) {
    // Builds an ISO holding one small file, so that a real archive document is open.
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir src && echo one > src/a.txt && xorriso -as mkisofs -quiet -o t.iso src");
    app::CloseDocument();
    ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "t.iso")));
    image::ImageContext* ctx = image::g_CurrentDocument;
    // Each row sets the format and the busy flag, and says whether both properties commands are
    // offered; the settings command is expected in every row.
    const struct {
        const char* name;
        int32_t format;
        bool busy;
        bool properties;
    } rows[] = {
        {"ISO image", fc::kIso, false, true},   {"audio CD", fc::kAudioCd, false, false},
        {"audio project", fc::kProjectAudio, false, false}, {"WIM image", fc::kWim, false, false},
        {"being added to", fc::kIso, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The open document's fields are overwritten in place, with no reopen between rows.
        ctx->formatCode = row.format;
        ctx->addingInProgress = row.busy;
        EXPECT_EQ(frame->IsCommandEnabled(kCmdArchivePropertiesMenu), row.properties);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdArchiveProperties), row.properties);
        EXPECT_TRUE(frame->IsCommandEnabled(kCmdArchiveSettings));
    }
    // Back to an idle ISO, so that both properties commands are enabled and open the sheet.
    ctx->formatCode = fc::kIso;
    ctx->addingInProgress = false;
    QString start;
    NoteStartPage(&start);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdArchivePropertiesMenu));
    // Both properties commands start on the Information page; the settings command starts on
    // Comment.
    EXPECT_EQ(start, QStringLiteral("Information"));
    NoteStartPage(&start);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdArchiveProperties));
    EXPECT_EQ(start, QStringLiteral("Information"));
    NoteStartPage(&start);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdArchiveSettings));
    EXPECT_EQ(start, QStringLiteral("Comment"));
    // Three cancelled sheets leave the document unmodified.
    EXPECT_EQ(ctx->modified, 0);
}

}  // namespace
}  // namespace window
