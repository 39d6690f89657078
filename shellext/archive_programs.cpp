#include "shellext/archive_programs.h"

#include <sys/stat.h>

#include "app/open_document.h"
#include "foundation/messages_console.h"
#include "foundation/messages_ui.h"
#include "foundation/prompt_services.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "image/document/password_services.h"
#include "platform/text.h"
#include "window/models/archive_run_candidates.h"

namespace shellext {
namespace {

// Every question is declined; whether one wanted a password or a volume is
// kept.
class DecliningQuestions final : public image::IPasswordServices, public foundation::IPromptServices {
public:
    bool AskPassword(image::ImageContext*, const uint8_t*) override {
        wanted_ = true;
        return false;
    }
    void Show(foundation::UserPromptRequest& request) override {
        namespace kind = foundation::prompt_kind;
        if (request.kind == kind::kPassword || request.kind == kind::kWrongPassword ||
            request.kind == kind::kMissingVolumes || request.kind == kind::kVolumeRequired ||
            request.kind == kind::kVolumeRequiredByFormat)
            wanted_ = true;
        foundation::AnswerCancel(request);
    }
    bool Wanted() const { return wanted_; }

private:
    bool wanted_ = false;
};

// A failed open says nothing while a menu is built.
class SilentMessages final : public foundation::ConsoleUiServices {
public:
    int ShowMessageBox(const foundation::MessageBoxRequest& request) override {
        return foundation::RefusingAnswer(request.flags);
    }
};

}  // namespace

bool ArchiveMayHoldPrograms(const std::u16string& path) {
    // Only a regular file is opened: a FIFO or device named like an archive
    // would hold the menu up forever.
    std::string utf8;
    struct stat st {};
    if (!platform::Utf16ToUtf8Strict(path, utf8) || ::stat(utf8.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    DecliningQuestions questions;
    SilentMessages silent;
    foundation::ScopedServices<image::SetPasswordServices> passwords(&questions);
    foundation::ScopedServices<foundation::SetPromptServices> prompts(&questions);
    foundation::ScopedServices<foundation::SetUiServices> messages(&silent);
    const image::DocumentPtr archive(app::OpenImageByPath(path, false, true, false));
    if (!archive) return questions.Wanted();
    return !window::dialogs::CollectRunCandidates(*archive).empty();
}

}  // namespace shellext
