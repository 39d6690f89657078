// The Video CD commands on a real frame: a project's tracks exported through
// the Extract dialog into a folder that does not exist yet (its parent
// missing too) are the streams ffmpeg made, byte for byte.

#include "window/frame/video_cd_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/document_lifecycle.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/extract_answer.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/frame/main_frame.h"

namespace window {
namespace {

using qvtest::AnswerExtractDialog;
using qvtest::RunOk;
using qvtest::ShellQuote;

TEST(VideoCdCommands, TracksExportIntoAFolderNotMadeYet) {
    qvtest::EnsureApplication();
    qvtest::TempDir config, install, runtime, dir;
    // Config, runtime and install folders all point into the temporary directories.
    qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    app::g_ExitAfterStartup = 0;
    const std::string streams[] = {dir / "one.mpg", dir / "two.mpg"};
    // Two 2-second PAL Video CD streams built from ffmpeg's test pattern and a sine; export must
    // reproduce these bytes exactly.
    for (const std::string& stream : streams)
        RunOk("ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=2 -f lavfi -i sine=duration=2 "
              "-target pal-vcd -y " + ShellQuote(stream));
    {
        auto frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->show();
        // Any document left open at startup is closed, so the project created next becomes the
        // current document.
        app::CloseDocument();
        // A result of 1 means the project was created; it is then read from the global.
        ASSERT_EQ(app::NewVideoCdDocument({}, 1), 1);
        image::ImageContext* project = image::g_CurrentDocument;
        ASSERT_NE(project, nullptr);
        for (const std::string& stream : streams)
            ASSERT_EQ(image::AddVideoFile(*project, platform::Utf8ToUtf16(stream)), 0);
        // Command states are refreshed after the files are added and before asking whether export
        // is enabled.
        frame->UpdateCommandStates();
        ASSERT_TRUE(frame->IsCommandEnabled(kCmdExportVideoTracks));

        // Neither new nor new/exp exists, so the export must create both levels.
        const std::string destination = dir / "new/exp";
        // The dialog's answer is queued before the command shows the dialog.
        AnswerExtractDialog(destination);
        ASSERT_TRUE(frame->ExecuteCommand(kCmdExportVideoTracks));
        // gtest builds the streamed message only on failure, so back() is reached only when a box
        // exists.
        EXPECT_TRUE(ui.Boxes().empty()) << platform::Utf16ToUtf8(ui.Boxes().back().request.text);
        // The tracks land as AVSEQ01.MPG and AVSEQ02.MPG in the order they were added; cmp makes
        // RunOk fail on any differing byte.
        RunOk("cmp " + ShellQuote(destination + "/AVSEQ01.MPG") + " " + ShellQuote(streams[0]));
        RunOk("cmp " + ShellQuote(destination + "/AVSEQ02.MPG") + " " + ShellQuote(streams[1]));

        // A file where the folder should be: said once, nothing written.
        qvtest::WriteFileText(dir / "taken", "a file\n");
        AnswerExtractDialog(dir / "taken/exp");
        ASSERT_TRUE(frame->ExecuteCommand(kCmdExportVideoTracks));
        // The first export showed no box, so this single box is the failure's message alone.
        ASSERT_EQ(ui.Boxes().size(), 1u);
        EXPECT_NE(platform::Utf16ToUtf8(ui.Boxes().back().request.text).find("Can not create directory"),
                  std::string::npos)
            << platform::Utf16ToUtf8(ui.Boxes().back().request.text);
        // The document is closed before the frame goes; language state and the config variable are
        // reset afterwards.
        app::CloseDocument();
    }
    foundation::ResetLanguageStateForTests();
    ::unsetenv("QV_CONFIG_DIR");
}

}  // namespace
}  // namespace window
