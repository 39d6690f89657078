#include "shellext/menu_dump.h"

#include "platform/text.h"
#include "shellext/verbs.h"

namespace shellext {
namespace {

// A file name in an item's text never breaks its line, for any reader: every
// character one of them ends a line at (LF, CR, VT, FF, the separators
// 0x1C-0x1E, NEL, LINE and PARAGRAPH SEPARATOR, and with them every other
// control character) shows as a blank.
std::u16string OneLine(std::u16string text) {
    for (char16_t& c : text)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = u' ';
    return text;
}

void DumpLevel(const Menu& menu, int depth, std::string& out) {
    for (const MenuItem& item : menu.items) {
        out.append(size_t(depth) * 2, ' ');
        if (item.separator) {
            out += "----\n";
            continue;
        }
        out += platform::Utf16ToUtf8(OneLine(item.text));
        if (item.submenu) out += " >";
        const std::string verb = VerbOfKind(item.data);
        if (!verb.empty()) out += "  [" + verb + "]";
        if (item.checked) out += " checked";
        if (item.grayed) out += " grayed";
        out += "\n";
        if (item.submenu) DumpLevel(*item.submenu, depth + 1, out);
    }
}

}  // namespace

std::string DumpMenu(const Menu& menu) {
    std::string out;
    DumpLevel(menu, 0, out);
    return out;
}

}  // namespace shellext
