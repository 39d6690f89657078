#pragma once
// The questions of a helper-mode run: the program started by the shell
// extension to mount an image has no console anyone sees, so an encrypted
// archive's password (and any other question of the open) is asked in the
// window program's dialog on the user's display, with an application made for
// the question and ended with it. The box a question shows itself (a wrong
// password) is on the display too.

#include "foundation/prompt_services.h"

namespace window::dialogs {

class HelperModePrompts final : public foundation::IPromptServices {
public:
    void Show(foundation::UserPromptRequest& request) override;
};

}  // namespace window::dialogs
