/*
 * Checks the entries of the compress, decompress and convert dialogs before any work, and renames
 * the destination as the output format changes. Each refusal goes through Refuse, which pairs a
 * translated message with the field id the dialog returns focus to. CheckImageToolEntries runs its
 * checks in a fixed order and stops at the first failure, then hands any password to
 * CheckXdiPassword, which alone fills the verdict's archive bytes.
 */
#include "window/models/image_tools.h"

#include "foundation/language.h"
#include "foundation/password_text.h"
#include "image/document/image_context.h"

namespace window::dialogs {
namespace {

namespace fc = image::format_code;

// XDI keeps its password in a 64-byte field; a longer one is refused here,
// before anything is read, rather than by the writer at the end.
constexpr size_t kXdiPasswordLimit = 64;

// Field ids handed back as focusControl, so the dialog knows which control to refocus.
constexpr int kSourceField = 1019;
constexpr int kDestinationField = 1515;
constexpr int kPasswordField = 1134;

// A verdict with ok left false; the text id and the fallback English text go to GetLangString
// together.
ImageToolVerdict Refuse(uint32_t id, const char16_t* text, int field) {
    ImageToolVerdict v;
    v.message = foundation::GetLangString(id, text);
    v.focusControl = field;
    return v;
}

}  // namespace

// Convert breaks out of the switch to the same return as any value outside the enum.
int TemplateOfMode(ImageToolMode mode) {
    switch (mode) {
    case ImageToolMode::Compress: return 365;
    case ImageToolMode::Decompress: return 366;
    case ImageToolMode::Convert: break;
    }
    return 367;
}

// Index 1 gives BIN, 2 gives XDI, and every other index, 0 or out of range, gives ISO.
int32_t ConvertFormatOfIndex(int index) { return index == 1 ? fc::kBin : index == 2 ? fc::kXdi : fc::kIso; }

std::u16string_view ExtensionOfFormat(int32_t format) {
    return format == fc::kBin ? u"bin" : format == fc::kXdi ? u"xdi" : u"iso";
}

std::u16string WithFormatExtension(std::u16string_view path, int32_t format) {
    if (path.empty()) return {};
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    // A dot counts as an extension only after the last slash: "/a.b/disk" has none, "/a/disk.iso"
    // has one.
    const bool hasExtension = dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
    if (!hasExtension) {
        if (format != fc::kXdi) return std::u16string(path);
        return std::u16string(path) + u"." + std::u16string(ExtensionOfFormat(format));
    }
    // Keeps everything through the dot, so "/a/disk.iso" with XDI becomes "/a/disk.xdi".
    return std::u16string(path.substr(0, dot + 1)) + std::u16string(ExtensionOfFormat(format));
}

ImageToolVerdict CheckImageToolEntries(const ImageToolEntries& e) {
    // Decompress passes before any field is looked at.
    if (e.mode == ImageToolMode::Decompress) {
        ImageToolVerdict v;
        v.ok = true;
        return v;
    }
    if (e.source.empty()) return Refuse(2360, u"Please input the source file name.", kSourceField);
    if (e.destination.empty()) return Refuse(2370, u"Please input the destination file name.", kDestinationField);
    if (e.source == e.destination)
        return Refuse(2380, u"The source file name and destination file name can not be same.", kSourceField);
    // XDI to XDI is let through, so the password checks below still run for it.
    if (e.format == e.sourceFormat && e.format != fc::kXdi)
        return Refuse(2440,
                      u"The type of the source and destination image file is identical. No conversion is needed.",
                      kDestinationField);
    // Compress asks only when the protection box is on; convert asks whenever the output is XDI,
    // and there an empty password is allowed.
    const bool wantsPassword = e.mode == ImageToolMode::Compress ? e.passwordOn : e.format == fc::kXdi;
    if (!wantsPassword) {
        ImageToolVerdict v;
        v.ok = true;
        return v;
    }
    return CheckXdiPassword(e.password, e.passwordAgain, e.mode == ImageToolMode::Compress);
}

ImageToolVerdict CheckXdiPassword(std::u16string_view password, std::u16string_view again, bool required) {
    ImageToolVerdict v;
    // The mismatch check comes first, so two different entries are reported even when one is
    // empty.
    if (password != again) return Refuse(910, u"The two passwords do not match.", kPasswordField);
    if (password.empty() && required) return Refuse(2450, u"The password can't be empty.", kPasswordField);
    if (!password.empty()) {
        const foundation::PasswordCheck check = foundation::PasswordToArchiveBytes(password, kXdiPasswordLimit, v.password);
        if (check != foundation::PasswordCheck::Ok) {
            v.message = foundation::PasswordRefusalText(check, kXdiPasswordLimit);
            v.focusControl = kPasswordField;
            // The partly converted bytes are dropped, so a refused verdict never carries a
            // password.
            v.password.clear();
            return v;
        }
    }
    v.ok = true;
    return v;
}

}  // namespace window::dialogs
