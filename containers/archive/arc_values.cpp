/*
 * Converts text between UTF-16 and the library's wide strings, makes and frees library strings,
 * holds property values and turns them into text or numbers, and reads item and archive properties
 * from an IInArchive object. The library's string functions sit in one shared set that
 * SetLibraryStrings installs. Until that call, every allocation returns null and every non-plain
 * clear fails. Each property reader fills a CPropVar, so whatever the library returned is cleared
 * when the reader returns.
 */
#include "containers/archive/arc_values.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "foundation/dates.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// The installed function set: copied in under the lock, with the flag raised only after the copy
// is complete.
std::mutex g_stringsLock;
LibraryStrings g_strings;
std::atomic<bool> g_stringsSet{false};

// Type codes whose value holds no memory owned by the library, so clearing them only resets the
// tag; every other non-empty type goes through variantClear.
bool IsPlainType(uint16_t type) {
    switch (type) {
        case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
        case 16: case 17: case 18: case 19: case 21: case 22: case 23: case 64:
            return true;
        default:
            return false;
    }
}

// Code points above U+10FFFF and lone surrogate values become U+FFFD; code points from 0x10000 up
// are split into a surrogate pair. For example, 0x1F600 minus 0x10000 is 0xF600, giving
// 0xD800+0x3D = 0xD83D and then 0xDC00+0x200 = 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

}  // namespace

// Replaces the whole set at once; a later call overwrites an earlier one.
void SetLibraryStrings(const LibraryStrings& functions) {
    std::lock_guard<std::mutex> guard(g_stringsLock);
    g_strings = functions;
    g_stringsSet = true;
}

// Before the first install this returns a static set of null pointers. Callers then get null
// strings, skipped frees and failed clears rather than a crash.
const LibraryStrings& GetLibraryStrings() {
    static const LibraryStrings none;
    return g_stringsSet.load() ? g_strings : none;
}

// A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
std::wstring ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(wchar_t(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00)));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(wchar_t(0xFFFD));
        } else {
            out.push_back(wchar_t(c));
        }
    }
    return out;
}

// Each wchar_t is taken as a whole code point and re-encoded, so values past U+FFFF come out as
// pairs.
std::u16string FromWide(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) AppendCodePoint(out, uint32_t(c));
    return out;
}

std::u16string FromWideZ(const wchar_t* text) {
    if (!text) return {};
    return FromWide(std::wstring_view(text));
}

// Returns null without an allocator, or for more than 0x3FFFFFFF characters; that bound keeps the
// count times four within 32 bits.
wchar_t* AllocLibraryString(std::u16string_view text) {
    const LibraryStrings& f = GetLibraryStrings();
    if (!f.allocLen) return nullptr;
    const std::wstring wide = ToWide(text);
    if (wide.size() > 0x3FFFFFFF) return nullptr;
    return f.allocLen(wide.data(), uint32_t(wide.size()));
}

void FreeLibraryString(wchar_t* text) {
    const LibraryStrings& f = GetLibraryStrings();
    if (text && f.free) f.free(text);
}

// Returns 0 for a null string or when no byte-length function is installed.
uint32_t LibraryStringBytes(wchar_t* text) {
    const LibraryStrings& f = GetLibraryStrings();
    if (!text || !f.byteLen) return 0;
    return f.byteLen(text);
}

// The length comes from the library's byte count, not from a terminator, so embedded zeros are
// kept. A count of 10 bytes with 2-byte wchar_t gives 5 characters.
std::u16string LibraryStringText(wchar_t* text) {
    if (!text) return {};
    const uint32_t bytes = LibraryStringBytes(text);
    return FromWide(std::wstring_view(text, bytes / sizeof(wchar_t)));
}

// When variantClear is missing or fails, the value is left tagged as an error that carries the
// failure code.
void ClearPropVariant(PropVariant& value) {
    if (value.vt == vt::kEmpty) return;
    if (IsPlainType(value.vt)) {
        value.vt = vt::kEmpty;
        return;
    }
    const LibraryStrings& f = GetLibraryStrings();
    const HResult r = f.variantClear ? f.variantClear(&value) : kFail;
    if (r != kOk) {
        value.vt = vt::kError;
        value.scode = r;
    }
}

void CPropVar::Clear() { ClearPropVariant(value_); }

// Clears the old value, then zeroes the whole structure before setting the new tag, so no byte of
// a previous value survives.
void CPropVar::Reset(uint16_t type) {
    Clear();
    value_ = PropVariant();
    value_.vt = type;
}

// When allocation fails, the value becomes an error carrying kOutOfMemory instead of a string type
// with a null pointer.
void CPropVar::SetText(std::u16string_view text) {
    Reset(vt::kBstr);
    value_.bstrVal = AllocLibraryString(text);
    if (!value_.bstrVal) {
        value_.vt = vt::kError;
        value_.scode = kOutOfMemory;
    }
}

void CPropVar::SetBool(bool value) {
    Reset(vt::kBool);
    // True is stored as -1 (all bits set) and false as 0.
    value_.boolVal = value ? int16_t(-1) : int16_t(0);
}

void CPropVar::SetUInt32(uint32_t value) {
    Reset(vt::kUi4);
    value_.ulVal = value;
}

void CPropVar::SetUInt64(uint64_t value) {
    Reset(vt::kUi8);
    value_.uhVal = value;
}

void CPropVar::SetInt32(int32_t value) {
    Reset(vt::kI4);
    value_.lVal = value;
}

void CPropVar::SetFileTime(uint64_t ticks) {
    Reset(vt::kFileTime);
    // The 64-bit tick count is split into low and high 32-bit halves; ConvertPropertyToString
    // joins them back.
    value_.filetime.low = uint32_t(ticks);
    value_.filetime.high = uint32_t(ticks >> 32);
}

// A null target gives kInvalidArg. The target is cleared before taking the value, and value_ is
// then emptied, so the destructor does not free what the target now owns.
HResult CPropVar::MoveTo(PropVariant* target) {
    if (!target) return kInvalidArg;
    ClearPropVariant(*target);
    *target = value_;
    value_ = PropVariant();
    return kOk;
}

// Digits are gathered least significant first and then written out reversed: 305 is gathered as 5,
// 0, 3 and written as "305". Twenty digits is the most a 64-bit value needs.
char16_t* UInt64ToText(uint64_t value, char16_t* out) {
    char16_t digits[24];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

char16_t* Int64ToText(int64_t value, char16_t* out) {
    if (value < 0) {
        *out++ = u'-';
        // The magnitude in unsigned arithmetic: -INT64_MIN does not fit.
        return UInt64ToText(0 - uint64_t(value), out);
    }
    return UInt64ToText(uint64_t(value), out);
}

// The snprintf counts are summed to find the end. The longest form, "YYYY-MM-DD hh:mm:ss", is 19
// characters and fits the 32-byte buffer.
std::u16string FileTimeToText(uint64_t ticks, bool withTime, bool withSeconds) {
    foundation::SYSTEMTIME st;
    if (!foundation::FileTimeToSystemTime(foundation::FileTimeFromTicks(ticks), st)) return {};
    char text[32];
    int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(st.wYear), unsigned(st.wMonth),
                          unsigned(st.wDay));
    if (withTime) {
        n += std::snprintf(text + n, sizeof text - size_t(n), " %02u:%02u", unsigned(st.wHour), unsigned(st.wMinute));
        if (withSeconds) n += std::snprintf(text + n, sizeof text - size_t(n), ":%02u", unsigned(st.wSecond));
    }
    return std::u16string(text, text + n);
}

// Signed types go through Int64ToText and unsigned ones through UInt64ToText; a type not listed
// leaves text untouched and returns false.
bool ConvertPropertyToString(const PropVariant& value, std::u16string& text) {
    char16_t buffer[32];
    switch (value.vt) {
        case vt::kEmpty: text.clear(); return true;
        case vt::kI2: text.assign(buffer, Int64ToText(value.iVal, buffer)); return true;
        case vt::kI4: text.assign(buffer, Int64ToText(value.lVal, buffer)); return true;
        case vt::kI8: text.assign(buffer, Int64ToText(value.hVal, buffer)); return true;
        case vt::kUi1: text.assign(buffer, UInt64ToText(value.bVal, buffer)); return true;
        case vt::kUi2: text.assign(buffer, UInt64ToText(value.uiVal, buffer)); return true;
        case vt::kUi4: text.assign(buffer, UInt64ToText(value.ulVal, buffer)); return true;
        case vt::kUi8: text.assign(buffer, UInt64ToText(value.uhVal, buffer)); return true;
        case vt::kBool: text = value.boolVal ? u"+" : u"-"; return true;
        case vt::kBstr: text = LibraryStringText(value.bstrVal); return true;
        case vt::kFileTime:
            text = FileTimeToText((uint64_t(value.filetime.high) << 32) | value.filetime.low, true, true);
            return true;
        default: return false;
    }
}

bool ConvertPropVariantToUInt64(const PropVariant& value, uint64_t& out) {
    switch (value.vt) {
        case vt::kUi1: out = value.bVal; return true;
        case vt::kUi2: out = value.uiVal; return true;
        case vt::kUi4: out = value.ulVal; return true;
        case vt::kUi8: out = value.uhVal; return true;
        default: return false;
    }
}

// If the name ends in "." plus the extension (compared without case), that suffix is replaced:
// "data.tar.gz" with "gz" becomes "data.tar" plus addExtension. Otherwise the last extension is
// replaced, but only when its dot is not the first character. Failing both, addExtension is
// appended, or "~" when addExtension is empty, so ".gz" with no addition becomes ".gz~". Trailing
// spaces, tabs and newlines are then trimmed.
std::u16string MakeDefaultItemName(std::u16string_view fileName, std::u16string_view extension,
                                   std::u16string_view addExtension) {
    std::u16string name;
    const size_t n = fileName.size();
    const size_t e = extension.size();
    if (n > e + 1 && fileName[n - e - 1] == u'.' && platform::EqualsNoCase(fileName.substr(n - e), extension)) {
        name.assign(fileName.substr(0, n - e - 1));
        name += addExtension;
    } else if (const size_t dot = fileName.rfind(u'.'); dot != std::u16string_view::npos && dot >= 1) {
        name.assign(fileName.substr(0, dot));
        name += addExtension;
    } else if (!addExtension.empty()) {
        name.assign(fileName);
        name += addExtension;
    } else {
        name.assign(fileName);
        name += u'~';
    }
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\n' || name.back() == u'\t')) name.pop_back();
    return name;
}

// A path with no separator is returned whole; a trailing separator gives "".
std::u16string ExtractFileName(std::u16string_view path) {
    const size_t at = path.find_last_of(u"\\/");
    return std::u16string(at == std::u16string_view::npos ? path : path.substr(at + 1));
}

// An empty property counts as success with an empty path; any other non-string type gives kFail.
HResult ReadArchiveItemPath(void* archive, uint32_t index, std::u16string& path) {
    CPropVar v;
    const HResult r = TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kPath, v.Out());
    if (r != kOk) return r;
    if (v.type() == vt::kEmpty) {
        path.clear();
        return kOk;
    }
    if (v.type() != vt::kBstr) return kFail;
    path = LibraryStringText(v.get().bstrVal);
    return kOk;
}

// An empty property reads as false with kOk; a non-boolean type gives kFail.
HResult ReadArchiveItemBool(void* archive, uint32_t index, uint32_t propId, bool& value) {
    CPropVar v;
    const HResult r = TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, propId, v.Out());
    if (r != kOk) return r;
    if (v.type() == vt::kEmpty) {
        value = false;
        return kOk;
    }
    if (v.type() != vt::kBool) return kFail;
    value = v.get().boolVal != 0;
    return kOk;
}

// A failed read counts as not a folder.
bool ReadArchiveItemFolder(void* archive, uint32_t index) {
    bool value = false;
    return ReadArchiveItemBool(archive, index, pid::kIsDir, value) == kOk && value;
}

bool ReadArchiveItemEncrypted(void* archive, uint32_t index) {
    bool value = false;
    return ReadArchiveItemBool(archive, index, pid::kEncrypted, value) == kOk && value;
}

// size is zeroed first, so a false result leaves 0. Only unsigned integer types are accepted.
bool ReadArchiveItemSize(void* archive, uint32_t index, uint64_t& size) {
    size = 0;
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kSize, v.Out()) != kOk) return false;
    return ConvertPropVariantToUInt64(v.get(), size);
}

// An empty property gives false, the case where the format names no block.
bool ReadArchiveItemBlock(void* archive, uint32_t index, uint64_t& block) {
    block = 0;
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kBlock, v.Out()) != kOk) return false;
    return v.type() != vt::kEmpty && ConvertPropVariantToUInt64(v.get(), block);
}

std::u16string ReadArchiveItemText(void* archive, uint32_t index, uint32_t propId) {
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, propId, v.Out()) != kOk || v.type() != vt::kBstr)
        return {};
    return LibraryStringText(v.get().bstrVal);
}

// The separate Unix mode wins if present: 0120777 masked with 0170000 is 0120000, a link. Next,
// attributes with bit 0x8000 set are used: 0xA1FF8000 shifted right by 16 is 0xA1FF, whose type
// bits are 0xA000 = 0120000. Failing both, a non-empty link target decides.
bool ReadArchiveItemSymbolicLink(void* archive, uint32_t index) {
    constexpr uint32_t kTypeMask = 0170000;
    constexpr uint32_t kSymbolicLinkType = 0120000;
    // Attributes whose high half holds the Unix mode.
    constexpr uint32_t kUnixExtension = 0x8000;
    uint64_t mode = 0;
    CPropVar posix;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kPosixAttrib, posix.Out()) == kOk &&
        ConvertPropVariantToUInt64(posix.get(), mode))
        return (mode & kTypeMask) == kSymbolicLinkType;
    uint64_t attributes = 0;
    CPropVar attrib;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kAttrib, attrib.Out()) == kOk &&
        ConvertPropVariantToUInt64(attrib.get(), attributes) && (attributes & kUnixExtension))
        return ((attributes >> 16) & kTypeMask) == kSymbolicLinkType;
    return !ReadArchiveItemText(archive, index, pid::kSymLink).empty();
}

// The archive-level counterpart of ReadArchiveItemBool, following the same empty-means-false and
// wrong-type-means-kFail rules.
HResult ReadArchiveBool(void* archive, uint32_t propId, bool& value) {
    CPropVar v;
    const HResult r = TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, propId, v.Out());
    if (r != kOk) return r;
    if (v.type() == vt::kEmpty) {
        value = false;
        return kOk;
    }
    if (v.type() != vt::kBool) return kFail;
    value = v.get().boolVal != 0;
    return kOk;
}

bool ReadArchiveEncrypted(void* archive) {
    bool value = false;
    return ReadArchiveBool(archive, pid::kEncrypted, value) == kOk && value;
}

bool ReadArchiveSolid(void* archive) {
    bool value = false;
    return ReadArchiveBool(archive, pid::kSolid, value) == kOk && value;
}

}  // namespace containers::archive
