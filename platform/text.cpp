/*
 * Converts text between UTF-16, UTF-8 and other code pages, and changes case without reading the
 * process locale. NextUtf8 and NextUtf16 decode one character at a time and clear a shared valid
 * flag on malformed input. The lenient conversions put U+FFFD in place of the bad input, while the
 * strict ones stop and clear their output. A code page comes from an environment override or the
 * locale-prefix table, and conversion goes through per-thread cached iconv handles, except that
 * all-ASCII text on a page that keeps ASCII is copied directly. Case mapping works per UTF-16 unit
 * by fixed ranges.
 */
#include "platform/text.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform {

namespace {

// Written for every malformed UTF-8 or UTF-16 sequence and for every byte that iconv rejects in
// MultiByteToUtf16.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The decoders in this file never pass a surrogate or a value above U+10FFFF here. Example: U+00E9
// is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3, then 0x80|0x29=0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Example: U+1F600 minus 0x10000 is 0xF600. That gives the high unit 0xD800+0x3D=0xD83D and the
// low unit 0xDC00+0x200=0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one UTF-16 character at pos. A lone surrogate yields U+FFFD and
// *valid = false; pos always advances.
char32_t NextUtf16(std::u16string_view text, size_t& pos, bool* valid) {
    char32_t c = text[pos++];
    if (IsHighSurrogate(c)) {
        if (pos < text.size() && IsLowSurrogate(text[pos])) {
            char32_t low = text[pos++];
            // Inverse of AppendUtf16: 0xD83D, 0xDE00 gives 0x10000+(0x3D<<10)+0x200=0x1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        *valid = false;
        return kReplacement;
    }
    if (IsLowSurrogate(c)) {
        *valid = false;
        return kReplacement;
    }
    return c;
}

// Decodes one UTF-8 character at pos. Malformed input yields one U+FFFD per
// maximal ill-formed subpart (the Unicode recommended practice, so the count
// of replacements matches what other decoders show) and *valid = false.
char32_t NextUtf8(std::string_view text, size_t& pos, bool* valid) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos++);
    if (lead < 0x80) return lead;
    size_t need;
    char32_t c;
    // Only the first continuation byte gets a narrowed range. That narrowing rejects overlong
    // forms, surrogates and values past U+10FFFF at the earliest byte possible.
    unsigned char lo = 0x80, hi = 0xBF;   // the range allowed for the second byte
    // Lead bytes 0xC0 and 0xC1 could only encode overlong ASCII, so they fall to the error branch
    // together with 0x80–0xBF and 0xF5–0xFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;        // overlong
        if (lead == 0xED) hi = 0x9F;        // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;        // overlong
        if (lead == 0xF4) hi = 0x8F;        // beyond U+10FFFF
    } else {
        *valid = false;
        return kReplacement;
    }
    for (size_t i = 0; i < need; ++i) {
        // On a short or out-of-range byte, pos stays on that byte, so the next call decodes it
        // afresh. Example: E2 82 41 gives one U+FFFD and then 'A'.
        if (pos >= text.size()) {
            *valid = false;
            return kReplacement;
        }
        unsigned char b = byte(pos);
        unsigned char min = i == 0 ? lo : 0x80;
        unsigned char max = i == 0 ? hi : 0xBF;
        if (b < min || b > max) {
            *valid = false;
            return kReplacement;
        }
        // Example: C3 A9 starts with c=0x03 and gives (0x03<<6)|0x29=0xE9.
        c = (c << 6) | (b & 0x3F);
        ++pos;
    }
    return c;
}

// ---- code pages ----------------------------------------------------------

struct LocaleCodePages {
    // Matched against the start of the locale name by LocaleEntry.
    const char* prefix;   // language, or language_TERRITORY
    uint32_t ansi;
    uint32_t oem;
};

// Longest prefix wins; the order puts territories before their language.
constexpr LocaleCodePages kLocaleCodePages[] = {
    {"zh_TW", 950, 950}, {"zh_HK", 950, 950}, {"zh_MO", 950, 950},
    {"zh", 936, 936},
    {"ja", 932, 932},
    {"ko", 949, 949},
    {"ru", 1251, 866}, {"uk", 1251, 866}, {"bg", 1251, 866}, {"be", 1251, 866},
    {"mk", 1251, 866}, {"sr", 1251, 855},
    {"el", 1253, 737},
    {"tr", 1254, 857}, {"az", 1254, 857},
    {"he", 1255, 862}, {"iw", 1255, 862}, {"yi", 1255, 862},
    {"ar", 1256, 720}, {"fa", 1256, 720}, {"ur", 1256, 720},
    {"cs", 1250, 852}, {"sk", 1250, 852}, {"pl", 1250, 852}, {"hu", 1250, 852},
    {"sl", 1250, 852}, {"hr", 1250, 852}, {"ro", 1250, 852}, {"sq", 1250, 852},
    {"bs", 1250, 852},
    {"lt", 1257, 775}, {"lv", 1257, 775}, {"et", 1257, 775},
    {"vi", 1258, 1258},
    {"th", 874, 874},
    {"en_US", 1252, 437},
};

// LC_ALL wins over LC_CTYPE, which wins over LANG. An empty value counts as unset, and "C" is used
// when none is set.
const char* LocaleName() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return value;
    }
    return "C";
}

// Returns the entry with the longest matching prefix, whatever its place in the table, or null
// when none matches (for example "de_DE.UTF-8"). Example: "zh_TW.UTF-8" matches both "zh" and
// "zh_TW", and the longer "zh_TW" wins.
const LocaleCodePages* LocaleEntry() {
    std::string_view name = LocaleName();
    const LocaleCodePages* best = nullptr;
    size_t bestLength = 0;
    for (const LocaleCodePages& entry : kLocaleCodePages) {
        std::string_view prefix = entry.prefix;
        if (name.substr(0, prefix.size()) != prefix) continue;
        // "en" must not match "eo": the prefix ends at a separator.
        if (name.size() > prefix.size()) {
            char next = name[prefix.size()];
            if (next != '_' && next != '.' && next != '@') continue;
        }
        if (prefix.size() > bestLength) {
            best = &entry;
            bestLength = prefix.size();
        }
    }
    return best;
}

// Accepts only a whole decimal number from 1 to 0xFFFFFFFF. Trailing text, zero and overflow leave
// *found false, so the caller falls back to the locale.
uint32_t CodePageFromEnvironment(const char* variable, bool* found) {
    const char* value = std::getenv(variable);
    *found = false;
    if (!value || !*value) return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(value, &end, 10);
    // The upper bound matters where unsigned long is 64 bits wide and strtoul itself would not
    // overflow.
    if (errno != 0 || *end != '\0' || parsed == 0 || parsed > 0xFFFFFFFFul) return 0;
    *found = true;
    return static_cast<uint32_t>(parsed);
}

// iconv names for the code pages whose name is not simply CP<n>.
std::vector<std::string> IconvNames(uint32_t codePage) {
    struct Named {
        uint32_t codePage;
        const char* name;
    };
    static constexpr Named kNamed[] = {
        {65001, "UTF-8"},      {1200, "UTF-16LE"},     {1201, "UTF-16BE"},
        {12000, "UTF-32LE"},   {12001, "UTF-32BE"},    {20127, "ASCII"},
        {20866, "KOI8-R"},     {21866, "KOI8-U"},      {10000, "MACINTOSH"},
        {20932, "EUC-JP"},     {51932, "EUC-JP"},      {51949, "EUC-KR"},
        {54936, "GB18030"},    {50220, "ISO-2022-JP"}, {52936, "HZ"},
        {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
        {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
        {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
        {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    };
    for (const Named& named : kNamed) {
        if (named.codePage == codePage) return {named.name};
    }
    // OpenConverter tries these names in order, and the first one iconv_open accepts is used.
    std::string n = std::to_string(codePage);
    return {"CP" + n, "IBM" + n, "WINDOWS-" + n};
}

// unique_ptr needs a pointer type, so the iconv_t is kept in a heap cell. The deleter closes the
// handle and then frees the cell.
struct IconvCloser {
    void operator()(iconv_t* cd) const {
        if (cd) iconv_close(*cd);
        delete cd;
    }
};
using IconvPtr = std::unique_ptr<iconv_t, IconvCloser>;

// One converter per code page and direction, kept per thread: opening an iconv
// converter costs more than converting a short name.
struct IconvCacheEntry {
    uint32_t codePage;
    bool toUtf16;
    IconvPtr cd;
};

iconv_t OpenConverter(uint32_t codePage, bool toUtf16) {
    // Each thread keeps its own handles because an iconv handle carries conversion state. The
    // returned handle stays owned by the cache: callers use it before their next OpenConverter
    // call and never close it.
    thread_local std::vector<IconvCacheEntry> cache;
    for (IconvCacheEntry& entry : cache) {
        if (entry.codePage == codePage && entry.toUtf16 == toUtf16) {
            // Clears any shift state left by an earlier call that stopped in the middle of a
            // sequence.
            iconv(*entry.cd, nullptr, nullptr, nullptr, nullptr);   // reset shift state
            return *entry.cd;
        }
    }
    for (const std::string& name : IconvNames(codePage)) {
        // toUtf16 means from the code page to UTF-16LE; otherwise the direction is reversed. Both
        // conversion functions build and read little-endian units to match.
        iconv_t cd = toUtf16 ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        // The cache holds at most 16 handles. The oldest entry is dropped, and its handle closed,
        // to make room.
        if (cache.size() >= 16) cache.erase(cache.begin());
        cache.push_back({codePage, toUtf16, IconvPtr(new iconv_t(cd))});
        return cd;
    }
    // The same failure value that iconv_open uses, so callers test one sentinel.
    return reinterpret_cast<iconv_t>(-1);
}

// Code pages that hold ASCII as it is, as one byte a character: text of
// ASCII alone converts without iconv (names of files mostly are).
bool KeepsAscii(uint32_t codePage) {
    // Pages for which an all-ASCII input maps to the same bytes or units. Both conversion
    // directions use this to skip iconv.
    return (codePage >= 1250 && codePage <= 1258) || codePage == 874 || codePage == 437 || codePage == 850 ||
           codePage == 20127 || (codePage >= 28591 && codePage <= 28599);
}

// Each unit is widened through its unsigned type, so a char byte of 0x80 or more, which is
// negative when char is signed, is still caught.
template <typename Text>
bool IsAscii(const Text& text) {
    for (auto c : text)
        if (static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)) >= 0x80) return false;
    return true;
}

}  // namespace

// Reads the environment again on each call, so a changed variable takes effect at once.
uint32_t ResolveCodePage(uint32_t codePage) {
    if (codePage == kCodePageAnsi) return AnsiCodePage();
    if (codePage == kCodePageOem) return OemCodePage();
    return codePage;
}

// The valid flag is not used: a lone surrogate is written as U+FFFD (EF BF BD) and the conversion
// goes on.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text) {
    bool valid = true;
    for (size_t pos = 0; pos < text.size();) {
        // Runs of ASCII, most of any listing, are copied a run at a time,
        // found 16 units at a time where they are long.
        size_t end = pos;
        for (;;) {
            // Example: 40 ASCII units and then 'é'. Two blocks of 16 pass, leaving end at 32. The
            // 9 units left are fewer than 16, so the loop below walks on to 40 and stops at 'é'.
            if (text.size() - end < 16) break;
            char16_t any = 0;
            for (size_t i = 0; i < 16; ++i) any |= text[end + i];
            if (any >= 0x80) break;
            end += 16;
        }
        while (end < text.size() && text[end] < 0x80) ++end;
        if (end > pos) {
            const size_t at = out.size();
            // Grows out once per run and writes into it, rather than appending one char at a time.
            out.resize(at + (end - pos));
            for (size_t i = pos; i < end; ++i) out[at + (i - pos)] = static_cast<char>(text[i]);
            pos = end;
            continue;
        }
        // Reached only on a unit of 0x80 or more. A surrogate pair is consumed whole.
        AppendUtf8(out, NextUtf16(text, pos, &valid));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // The input length is a lower bound that is exact for all-ASCII text.
    out.reserve(text.size());
    AppendUtf16AsUtf8(out, text);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool valid = true;
    // Lenient: each maximal ill-formed subpart becomes one U+FFFD, so this never fails.
    for (size_t pos = 0; pos < text.size();) AppendUtf16(out, NextUtf8(text, pos, &valid));
    return out;
}

bool Utf16ToUtf8Strict(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool valid = true;
    // Stops at the first invalid character. out is then cleared, so a caller never sees a partial
    // name.
    for (size_t pos = 0; pos < text.size() && valid;) AppendUtf8(out, NextUtf16(text, pos, &valid));
    if (!valid) {
        out.clear();
        SetLastError(kErrorNoUnicodeTranslation);
    }
    return valid;
}

bool Utf8ToUtf16Strict(std::string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size());
    bool valid = true;
    for (size_t pos = 0; pos < text.size() && valid;) AppendUtf16(out, NextUtf8(text, pos, &valid));
    if (!valid) {
        out.clear();
        SetLastError(kErrorNoUnicodeTranslation);
    }
    return valid;
}

uint32_t AnsiCodePage() {
    bool found;
    // An environment override first, then the locale table. 1252 is used when neither gives a
    // page.
    uint32_t cp = CodePageFromEnvironment("QV_ANSI_CODEPAGE", &found);
    if (found) return cp;
    const LocaleCodePages* entry = LocaleEntry();
    return entry ? entry->ansi : 1252;
}

uint32_t OemCodePage() {
    bool found;
    uint32_t cp = CodePageFromEnvironment("QV_OEM_CODEPAGE", &found);
    if (found) return cp;
    const LocaleCodePages* entry = LocaleEntry();
    if (entry) return entry->oem;
    // Other western European locales take the multilingual OEM page; the C
    // locale takes the US one, as an unconfigured machine does.
    std::string_view name = LocaleName();
    // Example: "C.UTF-8" and "POSIX" give 437; "de_DE" gives 850.
    bool plainC = name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
    return plainC ? 437 : 850;
}

bool MultiByteToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out) {
    out.clear();
    codePage = ResolveCodePage(codePage);
    // The UTF-8 path never fails and substitutes U+FFFD where the bytes are malformed.
    if (codePage == kCodePageUtf8) {
        out = Utf8ToUtf16(bytes);
        return true;
    }
    // Each byte is widened to a char16_t with its value unchanged.
    if (KeepsAscii(codePage) && IsAscii(bytes)) {
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    iconv_t cd = OpenConverter(codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Four output bytes per input byte plus 16 is the space for each iconv call. When it runs out,
    // E2BIG makes the loop drain and call again.
    std::vector<char> buffer(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        size_t produced = buffer.size() - outLeft;
        // Output is UTF-16LE, so the low byte comes first. Example: bytes E9 00 give U+00E9.
        for (size_t i = 0; i + 1 < produced; i += 2) {
            out += static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                         (static_cast<unsigned char>(buffer[i + 1]) << 8));
        }
        // A result other than -1 means all the input was converted.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ: a byte with no character; EINVAL: a truncated sequence at the end.
        out += static_cast<char16_t>(kReplacement);
        // A truncated sequence at the end gives one U+FFFD and stops. An unknown byte gives one
        // U+FFFD, is skipped, the state is reset, and conversion resumes at the next byte.
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

bool Utf16ToMultiByte(uint32_t codePage, std::u16string_view text, std::string& out, bool* usedDefault) {
    out.clear();
    if (usedDefault) *usedDefault = false;
    codePage = ResolveCodePage(codePage);
    if (codePage == kCodePageUtf8) {
        out = Utf16ToUtf8(text);
        return true;
    }
    if (KeepsAscii(codePage) && IsAscii(text)) {
        out.assign(text.begin(), text.end());
        return true;
    }
    iconv_t cd = OpenConverter(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Checked after the converter is opened, so an unknown page still fails for empty text on
    // pages that take this path.
    if (text.empty()) return true;
    std::string input;
    input.reserve(text.size() * 2);
    // Written as little-endian byte pairs to match the "UTF-16LE" converter.
    for (char16_t c : text) {
        input += static_cast<char>(c & 0xFF);
        input += static_cast<char>(c >> 8);
    }
    std::vector<char> buffer(text.size() * 4 + 16);
    char* in = input.data();
    size_t inLeft = input.size();
    for (;;) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (r != static_cast<size_t>(-1)) {
            // A result other than -1 with input left can only follow an E2BIG retry, so the loop
            // goes on until inLeft reaches 0.
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) continue;
        // A character the code page lacks (or a lone surrogate): the default
        // character, as WideCharToMultiByte does, written in the initial shift
        // state so a stateful encoding does not read it as half of a character.
        if (usedDefault) *usedDefault = true;
        outPtr = buffer.data();
        outLeft = buffer.size();
        // Flushes any shift sequence first, so the '?' is written in the initial shift state.
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        out += '?';
        // A valid surrogate pair is one character, so it is skipped as 4 bytes and yields one '?'.
        // Anything else skips 2 bytes.
        size_t skip = 2;
        if (inLeft >= 4) {
            char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                  (static_cast<unsigned char>(in[1]) << 8));
            char16_t next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                  (static_cast<unsigned char>(in[3]) << 8));
            if (IsHighSurrogate(unit) && IsLowSurrogate(next)) skip = 4;
        }
        // Keeps a trailing odd byte from pushing in past the end of input.
        if (inLeft < skip) skip = inLeft;
        in += skip;
        inLeft -= skip;
        if (inLeft == 0) break;
    }
    // Return a stateful encoding (ISO-2022-JP) to its initial shift state.
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // Needed only by stateful encodings; for the others it writes nothing.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    return true;
}

// ---- case folding --------------------------------------------------------

char16_t ToUpperChar(char16_t c) {
    // ASCII: 'a' (0x61) becomes 'A' (0x41).
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Latin-1 small letters sit 0x20 above their capitals. 0xF7 is excluded because it has no
    // capital at 0xD7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs; dotted/dotless i and long s have no
        // locale-independent partner and stay as they are.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // In these two ranges capitals sit at odd code points. Example: 0x13A becomes 0x139.
        // Elsewhere in the block, capitals are even: 0x101 becomes 0x100.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
        // 0x178 is odd but already upper case; it is the capital of 0xFF.
        if (c == 0x178) return c;
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c >= 0x370 && c <= 0x3FF) {
        // 0x3B1 becomes 0x391. The final form 0x3C2 and 0x3C3 both map to 0x3A3.
        if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : static_cast<char16_t>(c - 0x20);
        if (c == 0x3AC) return 0x386;
        if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
        if (c == 0x3CC) return 0x38C;
        if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
        return c;
    }
    if (c >= 0x400 && c <= 0x52F) {
        // Two runs of small letters: 0x430 becomes 0x410, and 0x450 becomes 0x400.
        if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
        if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
        if (c == 0x4CF) return 0x4C0;
        // Capitals are odd here, the opposite of the pairs on the next line.
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c : static_cast<char16_t>(c - 1);
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
            return (c & 1) ? static_cast<char16_t>(c - 1) : c;
        }
        return c;
    }
    return c;
}

char16_t ToLowerChar(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    // Mirrors ToUpperChar's Latin-1 rule; 0xD7 is not a letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // These ranges pair an odd capital with the even code point above it. Elsewhere in the
        // block, the even capital's small letter is the odd one above it.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    if (c >= 0x370 && c <= 0x3FF) {
        // 0x3A2 is skipped because it has no assigned character.
        if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 0x25);
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 0x3F);
        return c;
    }
    if (c >= 0x400 && c <= 0x52F) {
        if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
        if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
        if (c == 0x4C0) return 0x4CF;
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
            return (c & 1) ? c : static_cast<char16_t>(c + 1);
        }
        return c;
    }
    return c;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    // Maps unit by unit. Surrogates and code points above 0x52F come back unchanged.
    for (char16_t& c : out) c = ToLowerChar(c);
    return out;
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = ToUpperChar(c);
    return out;
}

namespace {
// Through upper case and back, so both forms of a letter with two lower
// forms (final sigma) compare equal, while ordering stays that of lower case.
char16_t FoldChar(char16_t c) { return ToLowerChar(ToUpperChar(c)); }
}  // namespace

// Compares folded units by value. A string that is a prefix of the other ranks first. Example:
// "abc" against "ABD" folds 'c' and 'd' and returns -1.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Identical units fold identically, so the fold is done only where the units differ.
        if (a[i] == b[i]) continue;   // the same unit folds the same: most names share long stems
        char16_t x = FoldChar(a[i]);
        char16_t y = FoldChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding keeps one unit per unit, so strings of different lengths can never be equal.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
    // Only the final tail.size() units of text are compared.
    return text.size() >= tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

}  // namespace platform
