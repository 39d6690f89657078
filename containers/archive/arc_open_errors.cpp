/*
 * Reads the error and warning state the library keeps as archive properties after an open.
 * ReadLibraryOpenErrors gathers both flag words and both texts, and LibraryErrorsText turns one
 * flag word and one text into a single message for the user.
 */
#include "containers/archive/arc_open_errors.h"

#include <string>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_values.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

uint32_t ReadFlags(void* archive, uint32_t propId) {
    CPropVar v;
    // A failed call and a value of any other type both count as no flags.
    if (TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, propId, v.Out()) != kOk || v.type() != vt::kUi4)
        return 0;
    return v.get().ulVal;
}

std::u16string ReadText(void* archive, uint32_t propId) {
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, propId, v.Out()) != kOk || v.type() != vt::kBstr)
        return {};
    std::u16string text = LibraryStringText(v.get().bstrVal);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    return text;
}

// The published names of the kpv_ErrorFlags bits, bit 0 first.
constexpr const char16_t* kFlagNames[] = {
    u"Is not archive",
    u"Headers Error",
    u"Headers Error in encrypted archive",
    u"Unavailable start of archive",
    u"Unconfirmed start of archive",
    u"Unexpected end of archive",
    u"There are data after the end of archive",
    u"Unsupported method",
    u"Unsupported feature",
    u"Data Error",
    u"CRC Error",
};

}  // namespace

LibraryOpenErrors ReadLibraryOpenErrors(void* archive) {
    LibraryOpenErrors errors;
    if (!archive) return errors;
    errors.errorFlags = ReadFlags(archive, pid::kErrorFlags);
    errors.warningFlags = ReadFlags(archive, pid::kWarningFlags);
    errors.errorText = ReadText(archive, pid::kError);
    errors.warningText = ReadText(archive, pid::kWarning);
    return errors;
}

std::u16string LibraryFlagsText(uint32_t flags) {
    std::u16string text;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!text.empty()) text += u", ";
        // Example: flags 0x5 give "Is not archive, Headers Error in encrypted archive"; a bit past
        // the named ones, such as bit 12, gives "error 12".
        text += bit < std::size(kFlagNames) ? std::u16string(kFlagNames[bit])
                                            : u"error " + platform::Utf8ToUtf16(std::to_string(bit));
    }
    return text;
}

std::u16string LibraryErrorsText(uint32_t flags, const std::u16string& text) {
    if (flags == 0 && text.empty()) return {};
    std::u16string said = LibraryFlagsText(flags);
    // With flags 0 and text "x" the result is "The archive library reports: x."; the ": " joins
    // the parts only when both are present.
    if (!text.empty()) said += (said.empty() ? u"" : u": ") + text;
    return u"The archive library reports: " + said + u".";
}

}  // namespace containers::archive
