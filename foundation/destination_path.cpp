#include "foundation/destination_path.h"

#include "platform/folders.h"
#include "platform/format.h"
#include "platform/text.h"

namespace foundation {
namespace {

constexpr std::u16string_view kWholePathHint = u"Give the whole path of the folder, starting with \"/\".";

DestinationPath Refused(std::u16string why) { return DestinationPath{{}, std::move(why)}; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Gives the value 0-15 of one hex digit in either case, or -1 for anything else; FromFileAddress
// reads -1 as a broken escape.
int HexValue(char16_t c) {
    if (IsAsciiDigit(c)) return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// True for C0 controls (below 0x20) and DEL, which covers CR and LF between several pasted or
// dropped lines.
bool HoldsControl(std::u16string_view text) {
    for (char16_t c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The scheme of an address (RFC 3986: a letter, then letters, digits, "+",
// "-" and "."), without its ":"; empty when the text starts with none. A
// single letter is a Windows drive ("C:\..."), not a scheme.
std::u16string_view SchemeOf(std::u16string_view text) {
    if (text.empty() || !IsAsciiLetter(text[0])) return {};
    size_t at = 1;
    while (at < text.size() && (IsAsciiLetter(text[at]) || IsAsciiDigit(text[at]) || text[at] == u'+' ||
                                text[at] == u'-' || text[at] == u'.'))
        ++at;
    if (at < 2 || at >= text.size() || text[at] != u':') return {};
    return text.substr(0, at);
}

// Folds only A-Z; any other character must match exactly, which is enough for scheme and host
// names.
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// A "file:" address (RFC 8089) as its local path.
DestinationPath FromFileAddress(std::u16string_view address) {
    // Reached only after SchemeOf matched "file" without case, so the first five characters are
    // the scheme and its colon.
    std::u16string_view rest = address.substr(5);   // after "file:"
    if (rest.starts_with(u"//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find(u'/');
        const std::u16string_view host = rest.substr(0, slash);
        if (!host.empty() && !EqualsAsciiNoCase(host, u"localhost"))
            return Refused(platform::Format(u"This address names a place on another computer (\"%s\"): only a "
                                            u"folder of this computer can be written into.",
                                            std::u16string(host)));
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != u'/') return Refused(u"This \"file:\" address names no folder.");
    if (rest.find_first_of(u"?#") != std::u16string_view::npos)
        return Refused(u"This address holds a query or a fragment (\"?\" or \"#\"), which names no folder.");
    // The escapes are bytes of UTF-8 text; the other characters stand for
    // themselves (a file manager may hand over a name unescaped).
    std::string bytes;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != u'%') {
            // Plain characters are re-encoded as UTF-8 so that they and the escape bytes form one
            // byte string for a single strict conversion.
            platform::AppendUtf16AsUtf8(bytes, rest.substr(i, 1));
            continue;
        }
        // The i + 2 < size test makes sure both digits exist before they are read. Example: "%2F"
        // gives 2*16+15 = 47, a '/'; a "%4" at the end or "%zz" gives -1 and a refusal.
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
        if (low < 0) return Refused(u"This address holds a \"%\" that starts no escape (\"%\" and two hex digits).");
        bytes.push_back(char(high * 16 + low));
        i += 2;
    }
    std::u16string path;
    // Escapes whose bytes are not valid UTF-8 (a lone "%FF") fail here.
    if (!platform::Utf8ToUtf16Strict(bytes, path)) return Refused(u"The name in this address is not UTF-8 text.");
    // Checked again after decoding, because "%0A" or "%3A//" pass the checks made on the raw text.
    if (HoldsControl(path)) return Refused(u"The name in this address holds a control character.");
    if (path.find(u"://") != std::u16string::npos)
        return Refused(u"The name in this address holds another address (\"://\").");
    return DestinationPath{std::move(path), {}};
}

}  // namespace

DestinationPath ResolveDestinationPath(std::u16string_view text, DestinationSource source) {
    if (text.empty()) return Refused(u"No folder is named.");
    if (HoldsControl(text))
        return Refused(u"The text holds a line break or another control character: name one folder.");
    if (const std::u16string_view scheme = SchemeOf(text); !scheme.empty()) {
        if (EqualsAsciiNoCase(scheme, u"file")) return FromFileAddress(text);
        // A scheme followed by ':' but not "//" (such as "mailto:x") is not refused here and falls
        // through to the path rules below.
        if (text.substr(scheme.size()).starts_with(u"://"))
            return Refused(platform::Format(u"This is an address (\"%s:\"), not a folder of this computer. %s",
                                            std::u16string(scheme), kWholePathHint));
    }
    // A path with an address inside it: text added to a box that held a
    // folder already (a drop appends what it carries).
    if (text.find(u"://") != std::u16string_view::npos)
        return Refused(platform::Format(u"The text holds an address (\"://\"), which names no folder. %s",
                                        kWholePathHint));
    // Command-line text is given back unchanged whether relative or not; only the path box needs a
    // leading '/' or a '~' form.
    if (text.front() == u'/' || source == DestinationSource::CommandLine)
        return DestinationPath{std::u16string(text), {}};
    // Only "~" alone or "~/..." count, so "~user" is refused. The home folder replaces just the
    // tilde: "~/x" with home "/home/u" gives "/home/u/x".
    if (text == u"~" || text.starts_with(u"~/")) {
        const std::string home = platform::HomeFolderUtf8();
        if (home.empty()) return Refused(u"The home folder (\"~\") is not known.");
        return DestinationPath{platform::Utf8ToUtf16(home) + std::u16string(text.substr(1)), {}};
    }
    return Refused(platform::Format(u"This is not a whole path. %s", kWholePathHint));
}

}  // namespace foundation
