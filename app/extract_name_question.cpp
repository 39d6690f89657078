/*
 * Decides the name an extracted item is written under when its name holds a "/" or "\". A name
 * without one passes unchanged. A folder, or a name whose last part is empty, "." or "..", is
 * refused with a message. A file is offered its last part through an OK/Cancel question. Messages
 * go to the console in console mode and to a message box otherwise. Every refusal or cancel goes
 * through Cancel, which marks OperationStatus cancelled so the job stops.
 */
#include "app/extract_name_question.h"

#include "foundation/console.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/operation_status.h"
#include "platform/format.h"

namespace app {
namespace {

constexpr uint32_t kInvalidNameText = 1500;
constexpr uint32_t kNewNameText = 1510;

// Returns nullopt as an empty optional<u16string>, so each caller ends with the status already
// set.
std::nullopt_t Cancel() {
    foundation::OperationStatus = foundation::kStatusCancelled;
    return std::nullopt;
}

}  // namespace

bool NameHoldsSeparator(std::u16string_view name) { return name.find_first_of(u"/\\") != std::u16string_view::npos; }

std::u16string_view NameAfterLastSeparator(std::u16string_view name) {
    const size_t last = name.find_last_of(u"/\\");
    return last == std::u16string_view::npos ? name : name.substr(last + 1);
}

std::optional<std::u16string> CheckExtractName(std::u16string_view name, bool isFolder) {
    if (!NameHoldsSeparator(name)) return std::u16string(name);
    const std::u16string invalid =
        foundation::GetLangString(kInvalidNameText, u"The file name or folder name contains invalid characters. ");
    const std::u16string_view part = NameAfterLastSeparator(name);
    // Nothing after the separator, or a name that would step out of its folder.
    if (isFolder || part.empty() || part == u"." || part == u"..") {
        if (foundation::ConsoleMode) foundation::ConsoleWrite(u"%s: %s\r\n", name, invalid);
        else foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", name, invalid), foundation::kMbIconStop);
        return Cancel();
    }
    const std::u16string newName = foundation::GetLangString(kNewNameText, u"The new name will be:");
    bool agreed = false;
    if (foundation::ConsoleMode) {
        foundation::ConsoleWrite(u"%s: %s\r\n", name, invalid);
        // Example: "music/song.mp3" is offered as "song.mp3", and only an answer equal to kAskOk
        // keeps it.
        agreed = foundation::CurrentUiServices().ConsoleAskString(platform::Format(u"%s %s", newName, part),
                                                                  foundation::kAskOk | foundation::kAskCancel) ==
                 int(foundation::kAskOk);
    } else {
        agreed = foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s\r\n%s %s", name, invalid, newName, part),
                                           foundation::kMbOkCancel | foundation::kMbIconQuestion) == foundation::kIdOk;
    }
    if (!agreed) return Cancel();
    return std::u16string(part);
}

}  // namespace app
