/*
 * Loads the 7-Zip codec library with dlopen into a host object and records the methods and formats
 * it lists, so the rest of the archive code can create handlers and answer the library's
 * codecs-info questions. LoadLibraryIntoHost checks the library's object layout and its string
 * exports, then ReadMethods and ReadFormats fill the host's method and format records.
 * GetNumMethods, GetMethodProperty and CreateArchiveHandler later serve those records. ArchiveHost
 * builds one host per slot on first use, under a lock, trying the candidate library paths in
 * order. The first library loaded in the process also supplies the string functions used
 * everywhere after.
 */
#include "containers/archive/arc_host.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// The number of hosts ArchiveHost can keep; a slot outside 0 to 22 gets null.
constexpr int32_t kSlotCount = 23;
constexpr char16_t kSystemLibrary[] = u"/usr/lib/p7zip/7z.so";

// Entries of the codecs-info table, which forward through Guarded to the member of the host that
// owns the view.
HResult HostGetNumMethods(void* self, uint32_t* count) {
    return Guarded(self, [&] { return OwnerOf<CArcCodecHost>(self)->GetNumMethods(count); });
}
HResult HostGetProperty(void* self, uint32_t index, uint32_t propId, PropVariant* value) {
    return Guarded(self, [&] { return OwnerOf<CArcCodecHost>(self)->GetMethodProperty(index, propId, value); });
}
// The host hands out method facts only; coders come from the handler's own library.
HResult HostCreateCoder(void*, uint32_t, const Guid*, void** coder) {
    if (coder) *coder = nullptr;
    return kNotImpl;
}
// CreateDecoder and CreateEncoder both point to HostCreateCoder, so either call yields a null
// coder and kNotImpl.
constexpr CompressCodecsInfoVtbl kCodecsInfoTable{kViewUnknown, HostGetNumMethods, HostGetProperty, HostCreateCoder,
                                                  HostCreateCoder};

// Null when the module exports no such name, which every caller below treats as the feature being
// absent.
void* Symbol(void* module, const char* name) { return ::dlsym(module, name); }

// The 16 bytes of a class identifier carried as a string value; only a value
// of exactly 16 bytes is one.
bool GuidFromValue(const PropVariant& value, Guid& out) {
    if (value.vt != vt::kBstr || !value.bstrVal || LibraryStringBytes(value.bstrVal) != sizeof(Guid)) return false;
    std::memcpy(static_cast<void*>(&out), value.bstrVal, sizeof(Guid));
    return true;
}

// The raw bytes of a string value, their count taken from the library's byte length; empty for any
// other type or a null string.
std::vector<uint8_t> BytesOfValue(const PropVariant& value) {
    if (value.vt != vt::kBstr || !value.bstrVal) return {};
    const uint32_t n = LibraryStringBytes(value.bstrVal);
    const auto* p = reinterpret_cast<const uint8_t*>(value.bstrVal);
    return std::vector<uint8_t>(p, p + n);
}

// Runs of spaces count as one separator and no empty word is kept: " zip  jar" gives {"zip",
// "jar"}.
std::vector<std::u16string> SplitWords(std::u16string_view text) {
    std::vector<std::u16string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != u' ') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Appends one method record per method of the library. A library without GetMethodProperty lists
// none and still succeeds. A failing call or an id that is not 16 bytes ends the loop with an
// error, but records already pushed stay and are counted in added.
HResult ReadMethods(CArcCodecHost& host, int32_t libraryIndex, size_t& added) {
    ArcLibraryRecord& lib = host.libraries[size_t(libraryIndex)];
    lib.getMethodProperty = reinterpret_cast<GetIndexedPropertyFn>(Symbol(lib.module, "GetMethodProperty"));
    if (!lib.getMethodProperty) return kOk;
    auto getCount = reinterpret_cast<GetNumberFn>(Symbol(lib.module, "GetNumberOfMethods"));
    // Without GetNumberOfMethods the library is taken to hold exactly one method.
    uint32_t count = 1;
    if (getCount) {
        const HResult r = getCount(&count);
        if (r != kOk) return r;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ArcMethodRecord m;
        m.library = libraryIndex;
        m.indexInLibrary = int32_t(i);
        for (const uint32_t propId : {mpid::kEncoder, mpid::kDecoder}) {
            CPropVar v;
            const HResult r = lib.getMethodProperty(i, propId, v.Out());
            if (r != kOk) return r;
            // An empty value means the method has no coder of that direction, which is left
            // unassigned.
            if (v.type() == vt::kEmpty) continue;
            Guid id;
            if (!GuidFromValue(v.get(), id)) return kFail;
            if (propId == mpid::kEncoder) {
                m.encoder = id;
                m.encoderAssigned = true;
            } else {
                m.decoder = id;
                m.decoderAssigned = true;
            }
        }
        host.methods.push_back(m);
        ++added;
    }
    return kOk;
}

// Stores the format index in the slot of the first word found as a substring of the extension
// list, and only if that slot is still unset, so the earliest such format wins. "gz gzip tgz"
// matches "gzip" and returns before "zip" is tried.
void RememberKind(CArcCodecHost& host, std::u16string_view extensions, int32_t index) {
    // In this order: a list holding "gzip" or "bzip" is never taken for zip.
    struct Kind {
        std::u16string_view word;
        int32_t CArcCodecHost::*slot;
    };
    static constexpr Kind kKinds[] = {{u"rar", &CArcCodecHost::rarFormat},
                                      {u"gzip", &CArcCodecHost::gzipFormat},
                                      {u"bzip", &CArcCodecHost::bzipFormat},
                                      {u"zip", &CArcCodecHost::zipFormat},
                                      {u"7z", &CArcCodecHost::sevenZipFormat}};
    for (const Kind& k : kKinds) {
        if (extensions.find(k.word) == std::u16string_view::npos) continue;
        if (host.*k.slot < 0) host.*k.slot = index;
        return;
    }
}

// Appends one record per format, asking the indexed GetHandlerProperty2 if exported, else
// GetHandlerProperty, which ignores the index. A failing name query aborts with its error. A
// format without a readable 16-byte class id is skipped: not recorded, not counted, not remembered
// by kind.
HResult ReadFormats(CArcCodecHost& host, int32_t libraryIndex, size_t& added) {
    void* module = host.libraries[size_t(libraryIndex)].module;
    auto getProperty2 = reinterpret_cast<GetIndexedPropertyFn>(Symbol(module, "GetHandlerProperty2"));
    auto getProperty1 = reinterpret_cast<GetPropertyFn>(Symbol(module, "GetHandlerProperty"));
    if (!getProperty2 && !getProperty1) return kOk;
    auto getCount = reinterpret_cast<GetNumberFn>(Symbol(module, "GetNumberOfFormats"));
    uint32_t count = 1;
    if (getCount) {
        const HResult r = getCount(&count);
        if (r != kOk) return r;
    }
    auto get = [&](uint32_t index, uint32_t propId, CPropVar& v) {
        return getProperty2 ? getProperty2(index, propId, v.Out()) : getProperty1(propId, v.Out());
    };
    for (uint32_t i = 0; i < count; ++i) {
        ArcFormatRecord f;
        f.library = libraryIndex;
        {
            CPropVar v;
            const HResult r = get(i, hpid::kName, v);
            if (r != kOk) return r;
            if (v.type() == vt::kBstr) f.name = LibraryStringText(v.get().bstrVal);
        }
        {
            CPropVar v;
            if (get(i, hpid::kClassId, v) != kOk || !GuidFromValue(v.get(), f.classId)) continue;
        }
        std::u16string extText, addText;
        {
            CPropVar v;
            if (get(i, hpid::kExtension, v) == kOk && v.type() == vt::kBstr) extText = LibraryStringText(v.get().bstrVal);
        }
        {
            CPropVar v;
            if (get(i, hpid::kAddExtension, v) == kOk && v.type() == vt::kBstr) addText = LibraryStringText(v.get().bstrVal);
        }
        const std::vector<std::u16string> exts = SplitWords(extText);
        const std::vector<std::u16string> adds = SplitWords(addText);
        // Extensions and added extensions pair by position, and "*" means none: "gz tgz" with "*
        // .tar" gives gz no addition and tgz ".tar".
        for (size_t k = 0; k < exts.size(); ++k) {
            ArcExtensionRecord e{exts[k], {}};
            if (k < adds.size() && adds[k] != u"*") e.addExtension = adds[k];
            f.extensions.push_back(std::move(e));
        }
        // formats.size() here is the index this record gets when pushed below.
        RememberKind(host, extText, int32_t(host.formats.size()));
        {
            CPropVar v;
            if (get(i, hpid::kUpdate, v) == kOk && v.type() == vt::kBool && v.get().boolVal) {
                f.updateSupported = true;
                // The keep-name flag is read only for a format that supports update.
                CPropVar keep;
                if (get(i, hpid::kKeepName, keep) == kOk && keep.type() == vt::kBool) f.keepName = keep.get().boolVal != 0;
            }
        }
        {
            CPropVar v;
            if (get(i, hpid::kSignature, v) == kOk) f.signature = BytesOfValue(v.get());
        }
        {
            // [length][bytes] repeated.
            CPropVar v;
            if (get(i, hpid::kMultiSignature, v) == kOk) {
                const std::vector<uint8_t> all = BytesOfValue(v.get());
                // Each entry is a length byte and that many bytes: {2,a,b,1,c} gives {a,b} and
                // {c}. A zero length or one running past the end stops the parse, keeping the
                // entries before it.
                for (size_t at = 0; at < all.size();) {
                    const size_t n = all[at++];
                    if (n == 0 || n > all.size() - at) break;
                    f.multiSignatures.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + n));
                    at += n;
                }
            }
        }
        host.formats.push_back(std::move(f));
        ++added;
    }
    return kOk;
}

// Older builds put a virtual destructor in IUnknown, which moves every slot
// of every table by one: only a library that says its layout is ours is used.
bool LayoutIsOurs(void* module) {
    // A library without GetModuleProp, or whose property 0 is not a UI4 of 0, is refused.
    auto getModuleProp = reinterpret_cast<GetPropertyFn>(Symbol(module, "GetModuleProp"));
    if (!getModuleProp) return false;
    PropVariant v;
    if (getModuleProp(kModulePropInterfaceType, &v) != kOk) return false;
    return v.vt == vt::kUi4 && v.ulVal == 0;
}

// g_slots keeps the codecs-info reference of each slot's host, g_slotHosts its pointer. Both
// change only under g_slotsLock, and no host is deleted here.
std::mutex g_slotsLock;
std::array<ComRef, kSlotCount> g_slots;
std::array<CArcCodecHost*, kSlotCount> g_slotHosts{};

}  // namespace

// codecsView_ pairs the codecs-info table with this host; it is the one view FindView hands out.
CArcCodecHost::CArcCodecHost() : codecsView_{&kCodecsInfoTable, this} {}

ComView* CArcCodecHost::FindView(const Guid& iid) {
    // The library never asks the host for more than what it was handed.
    if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidCompressCodecsInfo)) return &codecsView_;
    return nullptr;
}

HResult CArcCodecHost::GetNumMethods(uint32_t* count) {
    if (!count) return kInvalidArg;
    *count = uint32_t(methods.size());
    return kOk;
}

HResult CArcCodecHost::GetMethodProperty(uint32_t index, uint32_t propId, PropVariant* value) {
    if (!value) return kInvalidArg;
    if (index >= methods.size()) return kInvalidArg;
    const ArcMethodRecord& m = methods[index];
    // The assigned flags are answered from the record; every other id goes to the owning library
    // with the method's index within that library.
    if (propId == mpid::kDecoderIsAssigned || propId == mpid::kEncoderIsAssigned) {
        CPropVar v;
        v.SetBool(propId == mpid::kDecoderIsAssigned ? m.decoderAssigned : m.encoderAssigned);
        return v.MoveTo(value);
    }
    const ArcLibraryRecord& lib = libraries[size_t(m.library)];
    if (!lib.getMethodProperty) return kFail;
    return lib.getMethodProperty(uint32_t(m.indexInLibrary), propId, value);
}

HResult LoadLibraryIntoHost(CArcCodecHost& host, std::u16string_view path, LibraryRefusal* refusal) {
    // Early failures report NotLoadable through the preset below. Every refusal still returns kOk;
    // only an error from ReadMethods or ReadFormats comes back as the result.
    LibraryRefusal dummy;
    LibraryRefusal& why = refusal ? *refusal : dummy;
    why = LibraryRefusal::NotLoadable;
    std::string hostPath;
    if (!platform::Utf16ToUtf8Strict(path, hostPath)) return kOk;
    void* module = ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return kOk;
    // Never closed: objects of a library we looked at may still be alive, and
    // its initialisers have run.
    if (!LayoutIsOurs(module)) {
        why = LibraryRefusal::LayoutDiffers;
        return kOk;
    }
    LibraryStrings strings;
    strings.allocLen = reinterpret_cast<SysAllocStringLenFn>(Symbol(module, "SysAllocStringLen"));
    strings.free = reinterpret_cast<SysFreeStringFn>(Symbol(module, "SysFreeString"));
    strings.byteLen = reinterpret_cast<SysStringByteLenFn>(Symbol(module, "SysStringByteLen"));
    strings.variantClear = reinterpret_cast<VariantClearFn>(Symbol(module, "VariantClear"));
    // All four string functions are required, since strings crossing the boundary are made and
    // freed by the library.
    if (!strings.allocLen || !strings.free || !strings.byteLen || !strings.variantClear) {
        why = LibraryRefusal::NoStringFunctions;
        return kOk;
    }
    auto createObject = reinterpret_cast<CreateObjectFn>(Symbol(module, "CreateObject"));
    if (!createObject) {
        why = LibraryRefusal::NoCreateObject;
        return kOk;
    }
    // Names in archives without a code-page mark are taken as UTF-8, as the
    // library's own tools do under a UTF-8 locale; left to the process
    // locale (C here) they would come out as Latin-1.
    if (auto* forceUtf8 = static_cast<bool*>(Symbol(module, "g_ForceToUTF8"))) *forceUtf8 = true;
    // The host keeps the string functions of the first library it accepted.
    if (!host.strings.allocLen) host.strings = strings;
    // The first library's functions serve every string from then on.
    if (!GetLibraryStrings().allocLen) SetLibraryStrings(strings);
    // The index the library record gets, stored in every method and format record read from it.
    const int32_t index = int32_t(host.libraries.size());
    host.libraries.push_back(ArcLibraryRecord{module, nullptr, createObject, std::u16string(path)});
    const size_t methodsBefore = host.methods.size();
    const size_t formatsBefore = host.formats.size();
    size_t methodsAdded = 0, formatsAdded = 0;
    HResult result = ReadMethods(host, index, methodsAdded);
    if (result == kOk) result = ReadFormats(host, index, formatsAdded);
    // Rolled back only when nothing was listed. If ReadMethods added 3 methods and ReadFormats
    // then failed, the 3 stay, the refusal is None and the failure is returned.
    if (methodsAdded == 0 && formatsAdded == 0) {
        host.methods.resize(methodsBefore);
        host.formats.resize(formatsBefore);
        host.libraries.pop_back();
        why = LibraryRefusal::NothingListed;
        return result;
    }
    why = LibraryRefusal::None;
    return result;
}

std::vector<std::u16string> ArchiveLibraryCandidates() {
    std::vector<std::u16string> paths;
    std::u16string folder;
    // The library beside the program comes first, then the system one; a slash is added unless the
    // folder already ends with one.
    if (platform::GetProgramFolder(folder)) paths.push_back(folder + (folder.back() == u'/' ? u"" : u"/") + u"7z.so");
    paths.emplace_back(kSystemLibrary);
    return paths;
}

// The host is made once per slot and cached even if no candidate loads, leaving it with no
// libraries. Loading runs while the lock is held, so other callers wait for it. Candidates are
// tried until one exists and leaves a library record.
CArcCodecHost* ArchiveHost(int32_t slot) {
    if (slot < 0 || slot >= kSlotCount) return nullptr;
    std::lock_guard<std::mutex> guard(g_slotsLock);
    if (g_slotHosts[size_t(slot)]) return g_slotHosts[size_t(slot)];
    auto* host = new CArcCodecHost;
    g_slots[size_t(slot)] = host->CodecsInfo();
    g_slotHosts[size_t(slot)] = host;
    for (const std::u16string& path : ArchiveLibraryCandidates()) {
        if (platform::FileExists(path)) {
            LoadLibraryIntoHost(*host, path);
            if (!host->libraries.empty()) break;
        }
    }
    return host;
}

HResult CreateArchiveHandler(CArcCodecHost& host, int32_t formatIndex, bool forWriting, ComRef& handler) {
    // handler is cleared first so it is empty on every failure, including a bad format index.
    handler.Reset();
    if (formatIndex < 0 || size_t(formatIndex) >= host.formats.size()) return kInvalidArg;
    const ArcFormatRecord& f = host.formats[size_t(formatIndex)];
    const ArcLibraryRecord& lib = host.libraries[size_t(f.library)];
    const Guid& iid = forWriting ? kIidOutArchive : kIidInArchive;
    // The format's own library creates the object from its class id, asked for the writing or
    // reading archive interface.
    const HResult r = lib.createObject(&f.classId, &iid, handler.Out());
    if (r != kOk) handler.Reset();
    return r;
}

// Case-insensitive; the first matching format wins, and -1 means none.
int32_t FindFormatByName(const CArcCodecHost& host, std::u16string_view name) {
    for (size_t i = 0; i < host.formats.size(); ++i)
        if (platform::EqualsNoCase(host.formats[i].name, name)) return int32_t(i);
    return -1;
}

}  // namespace containers::archive
