#include "window/dialogs/helper_mode_prompts.h"

#include <QApplication>

#include "foundation/messages_ui.h"
#include "window/dialogs/prompt_face.h"
#include "window/faces/program_application.h"
#include "window/faces/message_box.h"

namespace window::dialogs {

void HelperModePrompts::Show(foundation::UserPromptRequest& request) {
    if (QCoreApplication::instance()) {
        WindowPrompts().Show(request);
        return;
    }
    window::ProgramApplication application("quendravine");
    // The run's own messages stay on its output, which the extension shows
    // when the command fails; only the question's box is shown here.
    window::QtUiServices boxes;
    foundation::UiServices* before = foundation::SetUiServices(&boxes);
    ShowPromptHere(request);
    foundation::SetUiServices(before);
}

}  // namespace window::dialogs
