#include "containers/archive/arc_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_host.h"
#include "containers/archive/arc_item_bounds.h"
#include "containers/archive/arc_item_paths.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open_errors.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/read_ahead.h"
#include "containers/archive/tar_headers.h"
#include "containers/archive/tar_recovery.h"
#include "containers/archive/tar_sparse.h"
#include "containers/archive/zip_local_headers.h"
#include "foundation/dates.h"
#include "foundation/messages.h"
#include "foundation/missing_volumes_question.h"
#include "foundation/prompts.h"
#include "foundation/strings.h"
#include "foundation/work_folder.h"
#include "foundation/operation_status.h"
#include "foundation/progress_log_services.h"
#include "image/document/damage_note.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_record_layout.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

constexpr uint64_t kMaxCheckStart = 0x400000;
constexpr size_t kSignatureHeadBytes = 0x200000;
constexpr size_t kMaxCommentBytes = 65536;
constexpr uint32_t kAttributeFolder = 0x10;

// What a directory search tells of a file.
struct DirectoryEntry {
    bool found = false;
    bool folder = false;
    uint64_t size = 0;
    uint64_t ctime = 0, atime = 0, mtime = 0;   // FILETIME ticks
    std::u16string name;
};

uint64_t Ticks(const struct timespec& t) {
    const int64_t seconds = t.tv_sec + foundation::kFileTimeEpochOffsetSeconds;
    if (seconds < 0) return 0;
    return uint64_t(seconds) * uint64_t(foundation::kFileTimeTicksPerSecond) + uint64_t(t.tv_nsec / 100);
}

DirectoryEntry FindEntry(std::u16string_view path) {
    DirectoryEntry e;
    std::string host;
    struct stat st {};
    if (!platform::Utf16ToUtf8Strict(path, host) || ::stat(host.c_str(), &st) != 0) return e;
    e.found = true;
    e.folder = S_ISDIR(st.st_mode);
    e.size = uint64_t(st.st_size);
    e.mtime = Ticks(st.st_mtim);
    e.atime = Ticks(st.st_atim);
    e.ctime = e.mtime;   // no creation time here: the write time stands in
    e.name = ExtractFileName(path);
    return e;
}

// --- The open callback -----------------------------------------------------------

// A volume or extent name the library asks for, as a path below the
// archive's folder: a plain name, or names of folders below it (a VMDK
// descriptor names its extents so, with either separator). Empty for
// anything that could lead elsewhere: an absolute path, a "..".
std::u16string VolumeNameBelowFolder(std::u16string_view name) {
    std::u16string path;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view part = name.substr(start, end - start);
        if ((part.empty() && start == 0) || part == u"..") return {};
        if (!part.empty() && part != u".") {
            if (!path.empty()) path += u'/';
            path += part;
        }
        start = end + 1;
    }
    return path;
}

class CArcOpenCallback final : public ComObject {
public:
    CArcOpenCallback(image::ImageContext& ctx, ArchiveLinkState& link, std::u16string folder, DirectoryEntry entry)
        : ctx_(ctx), link_(link), folder_(std::move(folder)), first_(entry), current_(std::move(entry)),
          firstVolumeBytes_(current_.size),
          openView_{&kOpenTable, this}, volumeView_{&kVolumeTable, this}, subNameView_{&kSubNameTable, this},
          passwordView_{&kPasswordTable, this} {}

    ComRef Callback() { return Ref(openView_); }
    void SetSubArchive(std::u16string name) {
        subArchiveMode_ = true;
        subArchiveName_ = std::move(name);
    }
    void EndSubArchive() {
        subArchiveMode_ = false;
        subArchiveName_.clear();
    }
    // The last volume the library asked for that is nowhere to be found: the
    // end of a complete split set, or the one a set is missing.
    const std::u16string& MissingVolume() const { return missingVolume_; }
    // Whether every volume opened so far is as large as the first: a set
    // that goes on (its last volume is shorter, or cut).
    bool VolumesAllFull() const { return volumesAllFull_; }
    // A folder the user named as holding missing volumes: looked in after the
    // archive's own. The archive is opened again from its first file.
    void AddVolumeFolder(std::u16string folder) {
        if (!folder.empty() && folder.back() != u'/') folder += u'/';
        link_.volumeFolders.push_back(std::move(folder));
        missingVolume_.clear();
        volumesAllFull_ = true;
        current_ = first_;
        totalSize_ = 0;
    }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidArchiveOpenCallback)) return &openView_;
        if (SameGuid(iid, kIidArchiveOpenVolumeCallback)) return &volumeView_;
        if (SameGuid(iid, kIidArchiveOpenSetSubArchiveName)) return &subNameView_;
        if (SameGuid(iid, kIidCryptoGetTextPassword)) return &passwordView_;
        return nullptr;
    }

    HResult GetProperty(uint32_t propId, PropVariant* value) {
        if (!value) return kInvalidArg;
        CPropVar v;
        if (subArchiveMode_) {
            if (propId == pid::kName) v.SetText(subArchiveName_);
            return v.MoveTo(value);
        }
        switch (propId) {
            case pid::kName: v.SetText(current_.name); break;
            case pid::kIsDir: v.SetBool(current_.folder); break;
            case pid::kSize: v.SetUInt64(current_.size); break;
            case pid::kAttrib: v.SetUInt32(current_.folder ? kAttributeFolder : 0); break;
            case pid::kCTime: v.SetFileTime(current_.ctime); break;
            case pid::kATime: v.SetFileTime(current_.atime); break;
            case pid::kMTime: v.SetFileTime(current_.mtime); break;
            default: break;
        }
        return v.MoveTo(value);
    }

    HResult GetStream(const wchar_t* name, void** stream) {
        if (!stream) return kInvalidArg;
        *stream = nullptr;
        if (subArchiveMode_ || !name) return kFalse;
        const std::u16string volume = VolumeNameBelowFolder(FromWideZ(name));
        if (volume.empty()) return kFalse;
        std::u16string path = folder_ + volume;
        DirectoryEntry e = FindEntry(path);
        for (size_t k = 0; k < link_.volumeFolders.size() && (!e.found || e.folder); ++k) {
            path = link_.volumeFolders[k] + volume;
            e = FindEntry(path);
        }
        if (!e.found || e.folder) {
            missingVolume_ = volume;
            return kFalse;
        }
        HResult error = kOk;
        ComRef in = OpenFileInStream(path, &error);
        if (!in) return error;
        current_ = std::move(e);
        totalSize_ += current_.size;
        if (current_.size != firstVolumeBytes_) volumesAllFull_ = false;
        *stream = in.Detach();
        return kOk;
    }

    static HResult TSetTotal(void*, const uint64_t*, const uint64_t*) { return kOk; }
    static HResult TSetCompleted(void*, const uint64_t*, const uint64_t*) { return kOk; }
    static HResult TGetProperty(void* s, uint32_t id, PropVariant* v) {
        return Guarded(s, [&] { return OwnerOf<CArcOpenCallback>(s)->GetProperty(id, v); });
    }
    static HResult TGetStream(void* s, const wchar_t* n, void** o) {
        return Guarded(s, [&] { return OwnerOf<CArcOpenCallback>(s)->GetStream(n, o); });
    }
    static HResult TSubName(void* s, const wchar_t* n) {
        return Guarded(s, [&] {
            OwnerOf<CArcOpenCallback>(s)->SetSubArchive(FromWideZ(n));
            return kOk;
        });
    }
    static HResult TPassword(void* s, wchar_t** p) {
        return Guarded(s, [&] {
            CArcOpenCallback* self = OwnerOf<CArcOpenCallback>(s);
            self->link_.namesEncrypted = true;
            return GetLinkPassword(self->link_, self->ctx_, p);
        });
    }
    static constexpr ArchiveOpenCallbackVtbl kOpenTable{kViewUnknown, TSetTotal, TSetCompleted};
    static constexpr ArchiveOpenVolumeCallbackVtbl kVolumeTable{kViewUnknown, TGetProperty, TGetStream};
    static constexpr ArchiveOpenSetSubArchiveNameVtbl kSubNameTable{kViewUnknown, TSubName};
    static constexpr CryptoGetTextPasswordVtbl kPasswordTable{kViewUnknown, TPassword};

    image::ImageContext& ctx_;
    ArchiveLinkState& link_;
    std::u16string folder_;
    DirectoryEntry first_;
    DirectoryEntry current_;
    bool subArchiveMode_ = false;
    std::u16string subArchiveName_;
    std::u16string missingVolume_;
    uint64_t totalSize_ = 0;
    uint64_t firstVolumeBytes_ = 0;
    bool volumesAllFull_ = true;
    ComView openView_;
    ComView volumeView_;
    ComView subNameView_;
    ComView passwordView_;
};

// --- Formats ----------------------------------------------------------------

bool HasExtension(const ArcFormatRecord& f, std::u16string_view ext) {
    if (ext.empty()) return false;
    for (const ArcExtensionRecord& e : f.extensions)
        if (platform::EqualsNoCase(e.extension, ext)) return true;
    return false;
}

bool HasSignature(const ArcFormatRecord& f) { return !f.signature.empty() || !f.multiSignatures.empty(); }

bool IsRarFirstVolume(std::span<const uint8_t> head) {
    static constexpr uint8_t kRar[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    return head.size() >= 16 && std::equal(std::begin(kRar), std::end(kRar), head.begin()) && head[9] == 0x73 &&
           (head[10] & 1) != 0;
}

// The format's default name for the content of fileName.
std::u16string DefaultNameFor(const ArcFormatRecord& f, std::u16string_view fileName) {
    if (f.extensions.empty()) return {};
    const std::u16string ext = NameExtension(fileName);
    const ArcExtensionRecord* chosen = &f.extensions.front();
    for (const ArcExtensionRecord& e : f.extensions)
        if (platform::EqualsNoCase(e.extension, ext)) {
            chosen = &e;
            break;
        }
    return MakeDefaultItemName(fileName, chosen->extension, chosen->addExtension);
}

// The archive's first kSignatureHeadBytes (fewer when it is shorter), for the
// signature search. Every open reads them, so the buffer is kept per thread:
// an open neither allocates nor clears 2 MiB, and only what was read is looked
// at. head stays valid until the thread's next ReadHead.
HResult ReadHead(void* stream, std::span<const uint8_t>& head) {
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < kSignatureHeadBytes) buffer.resize(kSignatureHeadBytes);
    head = {};
    uint64_t n = kSignatureHeadBytes;
    const HResult seek = TableOf<InStreamVtbl>(stream).Seek(stream, 0, 0, nullptr);
    if (seek != kOk) return seek;
    const HResult r = ReadStreamFull(stream, buffer.data(), n);
    head = std::span<const uint8_t>(buffer.data(), size_t(std::min<uint64_t>(n, kSignatureHeadBytes)));
    return r;
}

// Opens stream with the formats in order; S_FALSE when none accepts it.
HResult OpenByType(CArcCodecHost& host, const std::vector<int32_t>& order, void* stream, std::u16string_view fileName,
                   void* callback, ComRef& archive, int32_t& formatIndex, std::u16string& defaultName) {
    for (const int32_t index : order) {
        if (TableOf<InStreamVtbl>(stream).Seek(stream, 0, 0, nullptr) != kOk) return kFail;
        ComRef handler;
        HResult r = CreateArchiveHandler(host, index, false, handler);
        if (r != kOk) continue;
        ComRef setCodecs = handler.Query(kIidSetCompressCodecsInfo);
        if (setCodecs) {
            ComRef info = host.CodecsInfo();
            r = setCodecs.Table<SetCompressCodecsInfoVtbl>().SetCompressCodecsInfo(setCodecs.get(), info.get());
            if (r != kOk) return r;
        }
        const uint64_t maxStart = kMaxCheckStart;
        r = handler.Table<InArchiveVtbl>().Open(handler.get(), stream, &maxStart, callback);
        if (r == kFalse) {
            handler.Table<InArchiveVtbl>().Close(handler.get());
            continue;
        }
        if (r != kOk) {
            handler.Table<InArchiveVtbl>().Close(handler.get());
            return r;
        }
        archive = std::move(handler);
        formatIndex = index;
        defaultName = DefaultNameFor(host.formats[size_t(index)], fileName);
        return kOk;
    }
    return kFalse;
}

HResult OpenStream(CArcCodecHost& host, void* stream, std::u16string_view fileName, void* callback, ComRef& archive,
                   int32_t& formatIndex, std::u16string& defaultName) {
    std::span<const uint8_t> head;
    const HResult r = ReadHead(stream, head);
    if (r != kOk) return r;
    if (head.empty()) return kFalse;
    const std::vector<int32_t> order = OrderFormats(host, fileName, head);
    return OpenByType(host, order, stream, fileName, callback, archive, formatIndex, defaultName);
}

// The library's reading, as the tar format, of pieces of the archive's file.
TarOpener FileTarOpener(CArcCodecHost& host, const std::u16string& path, int32_t format, const std::u16string& fileName,
                        void* callback) {
    return [&host, path, format, fileName, callback](const std::vector<StreamPiece>& pieces) -> ComRef {
        HResult error = kOk;
        ComRef stream = OpenFileInStream(path, &error, pieces);
        ComRef archive;
        int32_t opened = -1;
        std::u16string defaultName;
        if (!stream || OpenByType(host, {format}, stream.get(), fileName, callback, archive, opened, defaultName) != kOk)
            return {};
        return archive;
    };
}

// The same of pieces of a compressed tar's content, decompressed into the
// link's temporary.
TarOpener InnerTarOpener(CArcCodecHost& host, ArchiveLinkState& link, int32_t format, const std::u16string& name,
                         void* callback) {
    return [&host, &link, format, name, callback](const std::vector<StreamPiece>& pieces) -> ComRef {
        foundation::UniqueFile reader(platform::FileFromDescriptor(
            ::fcntl(platform::FileDescriptor(link.innerTemp.get()), F_DUPFD_CLOEXEC, 0)));
        if (!reader) return {};
        ComRef stream = MakeFileInStream(std::move(reader), name, pieces);
        ComRef archive;
        int32_t opened = -1;
        std::u16string defaultName;
        if (!stream || OpenByType(host, {format}, stream.get(), name, callback, archive, opened, defaultName) != kOk)
            return {};
        return archive;
    };
}

// A tar whose first member's header is damaged is read on by tar from the
// next sound header; the library refuses it, and another format might take
// its data for one of its own. The tar format's index when the head shows
// such a tar, else -1.
int32_t TarFormatForDamagedStart(const CArcCodecHost& host, std::span<const uint8_t> head) {
    return FindDamagedTarStart(head) ? FindFormatByName(host, u"tar") : -1;
}

// The archive inside a compressed single stream (gzip, bzip2, xz, zstd, a
// split set): only when the outer archive holds exactly one item and that
// item's name has an extension some format claims.
uint32_t ReadArchiveErrorFlags(void* archive) {
    CPropVar v;
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kErrorFlags, v.Out()) != kOk ||
        v.type() != vt::kUi4)
        return 0;
    return v.get().ulVal;
}

// The volume the library says itself the set misses ("Missing volume : z.z01"),
// empty when it names none. A zip split set (z.z01 ... z.zip) read from its
// last file lists whole from its central directory and only names the volume
// it could not find; read from its first, it looks for volumes past the last
// one there is before it names the one it needs (z.zip, not z.z04).
std::u16string LibraryMissingVolume(void* archive) {
    CPropVar v;
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kError, v.Out()) != kOk ||
        v.type() != vt::kBstr)
        return {};
    static constexpr std::u16string_view kSaid = u"Missing volume";
    const std::u16string text = LibraryStringText(v.get().bstrVal);
    const size_t at = text.find(kSaid);
    if (at == std::u16string::npos) return {};
    size_t from = at + kSaid.size();
    while (from < text.size() && (text[from] == u' ' || text[from] == u':')) ++from;
    size_t end = from;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    while (end > from && text[end - 1] == u' ') --end;
    // Only a name beside the archive (or below its folder) is looked for.
    return VolumeNameBelowFolder(std::u16string_view(text).substr(from, end - from));
}

// Asks for the folder that holds the missing volume until one does (true,
// found is that folder) or the user cancels (false).
bool AskForMissingVolume(const std::u16string& folder, const std::u16string& missing, std::u16string& found) {
    auto question = std::make_shared<foundation::MissingVolumesQuestion>();
    question->folder = folder;
    question->missing = {missing};
    for (;;) {
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = foundation::prompt_kind::kMissingVolumes;
        request->data = 0;   // the set cannot be read without it
        request->text = foundation::LangString(30670);
        request->path = question->folder;
        request->context = question.get();
        if (foundation::RunUserPromptRequest(request) != 0 || request->answer != foundation::kIdOk ||
            request->outText.empty())
            return false;
        std::u16string given = request->outText;
        if (given.back() != u'/') given += u'/';
        const DirectoryEntry e = FindEntry(given + missing);
        if (e.found && !e.folder) {
            found = std::move(given);
            return true;
        }
    }
}

// Why the set cannot be opened: the volume it misses, when it is one, and
// what the library found.
std::u16string MissingVolumeText(const std::u16string& missing, bool innerOpened) {
    const std::u16string reason = innerOpened ? u"Unexpected end of archive" : u"Cannot open the file as archive";
    return missing.empty() ? reason : u"Missing volume: " + missing + u"\r\n" + reason;
}

// What reading the content of a compressed single stream met.
struct InnerReading {
    // The decompression's result, and the bytes it gave: a stream cut short
    // or damaged gives what comes before the damage.
    int32_t streamResult = op_result::kOk;
    uint64_t streamBytes = 0;
    std::u16string contentName;
    // A tar read from there past its damaged first header: the stretch read.
    std::vector<StreamPiece> tarPieces;
    TarDamage tarDamage;
};

// False when an inner archive was looked for and could not be opened.
bool OpenInner(CArcCodecHost& host, image::ImageContext& ctx, ArchiveLinkState& link, CArcOpenCallback& callback,
               void* callbackRef, InnerReading& reading) {
    void* outer = link.outerArchive.get();
    uint32_t count = 0;
    if (TableOf<InArchiveVtbl>(outer).GetNumberOfItems(outer, &count) != kOk || count != 1) return true;
    std::u16string name;
    if (ReadArchiveItemPath(outer, 0, name) != kOk) return true;
    if (name.empty()) {
        name = link.outerDefaultName;
        // A numeric extension (a volume number) names no content.
        const size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos && dot + 1 < name.size() &&
            std::all_of(name.begin() + ptrdiff_t(dot) + 1, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            name.resize(dot);
        if (platform::EqualsNoCase(host.formats[size_t(link.outerFormat)].name, u"7z") &&
            !(name.size() >= 3 && platform::EqualsNoCase(std::u16string_view(name).substr(name.size() - 3), u".7z")))
            name += u".7z";
    } else {
        name = ExtractFileName(name);
    }
    const std::u16string ext = NameExtension(name);
    if (ext.empty() || std::none_of(host.formats.begin(), host.formats.end(),
                                    [&](const ArcFormatRecord& f) { return HasExtension(f, ext); }))
        return true;
    if (ReadArchiveItemFolder(outer, 0)) return true;

    // A seekable sub-stream when the handler offers one over stored bytes (a
    // split set's), else the content decompressed once into a private
    // temporary. xz's sub-stream decodes as it goes: read so, damage past the
    // headers a listing reads went unseen, and a damaged stream refused the
    // whole; decoded once like every other compression, it is told at once.
    ComRef inner;
    ComRef getStream = link.outerArchive.Query(kIidInArchiveGetStream);
    if (getStream && ReadArchiveItemText(outer, 0, pid::kMethod).empty()) {
        ComRef sequential;
        if (getStream.Table<InArchiveGetStreamVtbl>().GetStream(getStream.get(), 0, sequential.Out()) == kOk &&
            sequential)
            inner = sequential.Query(kIidInStream);
    }
    // The content decompressed once into a private temporary; false when
    // it cannot be.
    const auto decompress = [&]() -> bool {
        foundation::UniqueFile temp = foundation::OpenPrivateTempFile();
        if (!temp) return false;
        auto target = std::shared_ptr<OutputTarget>(MakeFileTarget(temp.get(), link.path));
        int32_t result = -1;
        OutStreamOptions options;
        options.showErrors = false;
        auto written = std::make_shared<uint64_t>(0);
        auto stream = MakeOutStream(target, options, written);
        const uint32_t index = 0;
        auto streamFor = [&](uint32_t, ComRef& out) {
            out = stream;
            return kOk;
        };
        auto onResult = [&](uint32_t, int32_t r) { result = r; };
        const HResult run = RunArchiveExtract(ctx, &index, 1, streamFor, onResult, nullptr);
        if (result == -1 || (run != kOk && result == op_result::kOk)) return false;
        if (result != op_result::kOk) {
            // Cut short or damaged: what came before the damage is read, as
            // tar reads it from a decompressor that fails, and the damage told.
            reading.streamResult = result;
            reading.streamBytes = *written;
            reading.contentName = name;
            if (*written == 0) return false;
        }
        stream.Reset();
        link.innerTemp = std::move(temp);
        foundation::UniqueFile reader(platform::FileFromDescriptor(::fcntl(platform::FileDescriptor(link.innerTemp.get()), F_DUPFD_CLOEXEC, 0)));
        if (!reader) return false;
        inner = MakeFileInStream(std::move(reader), name);
        return true;
    };
    if (!inner && !decompress()) return false;
    ComRef setName = ComRef::Share(callbackRef).Query(kIidArchiveOpenSetSubArchiveName);
    if (setName) {
        const std::wstring wide = ToWide(name);
        setName.Table<ArchiveOpenSetSubArchiveNameVtbl>().SetSubArchiveName(setName.get(), wide.c_str());
    }
    ComRef archive;
    int32_t format = -1;
    std::u16string defaultName;
    // A tar read past its damage is read from a file of its own, the damaged
    // stretches left out of what the library reads.
    std::span<const uint8_t> head;
    if (ReadHead(inner.get(), head) != kOk) head = {};
    const int32_t damagedTar = TarFormatForDamagedStart(host, head);
    if (damagedTar >= 0 && !link.innerTemp && !decompress()) return false;
    HResult r = kFalse;
    if (damagedTar >= 0) {
        uint64_t bytes = 0;
        if (platform::FileGetSize(link.innerTemp.get(), bytes))
            archive = OpenTarPastDamagedStart(link.innerTemp.get(), bytes,
                                              InnerTarOpener(host, link, damagedTar, name, callbackRef),
                                              reading.tarPieces, reading.tarDamage);
        if (archive) {
            r = kOk;
            format = damagedTar;
            defaultName = DefaultNameFor(host.formats[size_t(damagedTar)], name);
        }
    }
    if (r != kOk) r = OpenStream(host, inner.get(), name, callbackRef, archive, format, defaultName);
    if (r == kOk && !link.innerTemp && KeepsItemsInOrder(host.formats[size_t(format)].name) &&
        (ReadArchiveErrorFlags(archive.get()) & error_flag::kHeadersError) != 0) {
        archive.Table<InArchiveVtbl>().Close(archive.get());
        archive.Reset();
        if (!decompress()) return false;
        r = OpenStream(host, inner.get(), name, callbackRef, archive, format, defaultName);
    }
    callback.EndSubArchive();
    if (r != kOk) {
        link.innerTemp.reset();
        return false;
    }
    link.innerArchive = std::move(archive);
    link.innerFormat = format;
    link.innerDefaultName = std::move(defaultName);
    return true;
}

// --- Listing ----------------------------------------------------------------

// datedItems: every item of the format records a time (a zip entry's DOS
// date), so one the library gives none of holds a date no calendar has.
void SetItemTime(image::ImageItem& item, void* archive, uint32_t index, bool datedItems) {
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kMTime, v.Out()) != kOk) return;
    if (v.type() != vt::kFileTime) {
        if (datedItems && v.type() == vt::kEmpty)
            foundation::SetDamagedRecordDate(
                std::span<uint8_t>(item.recordHeader).subspan(image::dr::kDate, image::dr::kDateBytes));
        return;
    }
    const foundation::FILETIME ft{v.get().filetime.low, v.get().filetime.high};
    const int64_t seconds = foundation::FileTimeToUnixTime(ft);
    item.time = seconds <= 0 ? 0 : seconds >= int64_t{UINT32_MAX} ? UINT32_MAX : uint32_t(seconds);
    foundation::FileTimeToIsoRecordDate(ft, std::span<uint8_t>(item.recordHeader).subspan(image::dr::kDate,
                                                                                          image::dr::kDateBytes));
}

// Folder paths an archive's listing may hold besides what its size allows:
// every folder keeps its whole path, so a deep tree costs the square of its
// depth, and compressed names cost the archive little.
constexpr uint64_t kFixedFolderPathUnits = uint64_t{64} << 20;
constexpr uint64_t kFolderPathUnitsPerArchiveByte = 16;

class Lister {
public:
    Lister(image::ImageContext& ctx, void* archive, std::u16string defaultName, bool extVolume, bool datedItems,
           uint64_t archiveBytes)
        : ctx_(ctx),
          archive_(archive),
          defaultName_(std::move(defaultName)),
          extVolume_(extVolume),
          datedItems_(datedItems),
          folderPathUnitsLeft_(kFixedFolderPathUnits +
                               std::min(archiveBytes, UINT64_MAX / 32) * kFolderPathUnitsPerArchiveByte),
          folderPathAllowance_(folderPathUnitsLeft_) {}

    // Room for the archive's items at once: a listing of tens of thousands
    // rehashes otherwise, a cost per item for nothing.
    void Expect(uint32_t count) { members_.resize(count); }

    // The item placed in the tree, or null when it cannot be.
    image::ImageItem* Add(uint32_t index, uint64_t size, bool sizeKnown) {
        std::u16string path;
        CPropVar v;
        if (TableOf<InArchiveVtbl>(archive_).GetProperty(archive_, index, pid::kPath, v.Out()) != kOk) return nullptr;
        if (v.type() == vt::kEmpty) {
            path = defaultName_;
            CPropVar ext;
            if (TableOf<InArchiveVtbl>(archive_).GetProperty(archive_, index, pid::kExtension, ext.Out()) != kOk)
                return nullptr;
            if (ext.type() == vt::kBstr) {
                const std::u16string text = LibraryStringText(ext.get().bstrVal);
                if (!text.empty()) path += u"." + text;
            } else if (ext.type() != vt::kEmpty) {
                return nullptr;
            }
        } else if (v.type() == vt::kBstr) {
            path = LibraryStringText(v.get().bstrVal);
        } else if (!ConvertPropertyToString(v.get(), path)) {
            return nullptr;
        }
        if (const auto real = realPaths_.find(index); real != realPaths_.end()) path = real->second;
        NormalisedPath parts = NormaliseItemPath(path);
        if (parts.droppedParent) ++warnings;
        if (parts.tooDeep) {
            ++lostItems;
            tooDeep = true;
        }
        if (parts.components.empty()) return nullptr;
        // The library shows an ext3/ext4 volume's journal under "[SYS]": file
        // system metadata, not a file of the volume.
        if (extVolume_ && parts.components.front() == u"[SYS]") return nullptr;
        const bool folder = ReadArchiveItemFolder(archive_, index);
        const std::u16string& name = parts.components.back();
        image::ImageFolder* parent = ParentFolder(parts);
        if (!parent) return nullptr;
        if (image::ImageItem* existing = image::FindChildByName(parent, name)) {
            // A folder listed after its contents: only its time changes.
            if (folder && existing->ownFolder) {
                SetItemTime(*existing, archive_, index, datedItems_);
                return existing;
            }
            if (folder || existing->ownFolder) return nullptr;
            // A name given again (as tar -r and -u leave it): the later one,
            // listed first, is the one tar x leaves; the earlier stays only
            // as what a hard link made before it refers to.
            if (existing->name == name) {
                AddMember(index, JoinComponents(parts.components, parts.components.size()), nullptr, size);
                return nullptr;
            }
        }
        if (folder) {
            const uint64_t cost = parent->path.size() + 1 + name.size();
            if (cost > folderPathUnitsLeft_) {
                folderPathUnitsLeft_ = 0;
                ++lostItems;
                allowanceSpent = true;
                return nullptr;
            }
            image::ImageFolder* made = image::MakeFolderNode(&ctx_, parent, name);
            if (!made) return nullptr;
            folderPathUnitsLeft_ -= cost;
            image::ImageItem* item = made->ownItem;
            item->recordHeader[image::dr::kFlags] = image::dirflag::kDirectory;
            item->kindByte = 2;
            SetItemTime(*item, archive_, index, datedItems_);
            return item;
        }
        image::ImageItem* item = image::NewItem();
        if (!item) return nullptr;
        item->name.AssignInArena(ctx_.nameArena, name);
        item->size = sizeKnown && size <= uint64_t(INT64_MAX) ? int64_t(size) : 0;
        SetItemTime(*item, archive_, index, datedItems_);
        AddMember(index, JoinComponents(parts.components, parts.components.size()), item, size);
        image::LinkItemAtHead(parent, item);
        return item;
    }

    // A hard link holds no data of its own: it reads its target's, and
    // the two extract as names of one file. Called once every item is listed,
    // since a link may come before its target in the listing's order. A link
    // refers to its target as the archive stands at the link, as tar x makes
    // it: the last item of that name before it (a name given again later
    // keeps its own data; a link to its own name keeps the data it had), else
    // the first after it. A link may name another link (tar names whatever
    // name of the file it met first, and an archive joined from two may name
    // a link of the other): each is followed to the file that holds the data,
    // or to a symbolic link, which tar x links as it is. A link whose chain
    // loops, or ends at no file of the archive, has no data to give: the
    // tree is not whole, as tar says when it cannot make that link.
    // records: the link's item records, where a version no longer in the
    // tree is shown by the link that reads it.
    void JoinHardLinks(std::vector<ArchiveItemRecord>& records) {
        enum class State : uint8_t { Open, Walking, Joined, Broken };
        struct Resolution {
            State state = State::Open;
            const Member* data = nullptr;
            bool direct = false;   // broken at its own target
        };
        if (linkMembers_.empty()) return;
        IndexVersions();
        std::unordered_map<uint32_t, Resolution> resolved;
        std::vector<const Member*> chain;
        for (const uint32_t first : linkMembers_) {
            if (resolved[first].state != State::Open) continue;
            // Walks the chain, each link of it once at most.
            chain.clear();
            const Member* data = nullptr;
            for (const Member* at = &members_[first];;) {
                Resolution& r = resolved[at->index];
                if (r.state == State::Joined) {
                    data = r.data;
                    break;
                }
                if (r.state != State::Open) break;   // broken further on, or a loop
                r.state = State::Walking;
                chain.push_back(at);
                const Member* target = VersionAt(at->hardTarget, at->index);
                if (!target) {
                    r.direct = true;
                    break;
                }
                if (target->hardTarget.empty()) {
                    data = target;
                    break;
                }
                at = target;
            }
            for (const Member* m : chain) {
                Resolution& r = resolved[m->index];
                r.state = data ? State::Joined : State::Broken;
                r.data = data;
            }
        }
        for (const uint32_t index : linkMembers_) {
            const Member& link = members_[index];
            if (!link.item) continue;   // an earlier version, not in the tree
            const Resolution& r = resolved[index];
            if (!r.data) {
                brokenLinks.push_back({link.item, link.targetText, !r.direct});
                continue;
            }
            const Member& target = *r.data;
            link.item->archiveIndex = int32_t(target.index);
            link.item->size = target.item ? target.item->size : int64_t(std::min<uint64_t>(target.size, INT64_MAX));
            if (target.symlink) link.item->flags |= image::item_flag::kSymbolicLink;
            // Groups are the target's archive index, so all names of one file meet.
            const uint64_t group = uint64_t(target.index) + 1;
            link.item->EditSide().linkGroup = group;
            if (target.item) target.item->EditSide().linkGroup = group;
            else if (target.index < records.size() && !records[target.index].item)
                records[target.index].item = link.item;
        }
        linkMembers_.clear();
    }

    // Paths the listing gives in place of the library's (a tar's pax sparse
    // members under their real names).
    void SetRealPaths(std::unordered_map<uint32_t, std::u16string> paths) { realPaths_ = std::move(paths); }

    // Hard links whose target is not a file of the archive, in listing order.
    struct BrokenLink {
        image::ImageItem* item;
        std::u16string target;
        bool throughLinks;   // the target is a link whose chain loops or reaches no file
    };
    std::vector<BrokenLink> brokenLinks;
    int32_t warnings = 0;
    // Items not placed because their path is deeper than we list, or their
    // folders' paths would pass the allowance: the tree is not whole.
    int32_t lostItems = 0;
    bool tooDeep = false;          // a path deeper than kMaxItemPathDepth folders
    bool allowanceSpent = false;   // the folder paths passed the allowance
    uint64_t FolderPathAllowance() const { return folderPathAllowance_; }

private:
    // A non-folder item of the archive: its place in the tree (null for an
    // earlier version of a name given again), and what it links to.
    struct Member {
        bool listed = false;
        uint32_t index = 0;
        std::u16string path;         // normalised
        image::ImageItem* item = nullptr;
        uint64_t size = 0;
        bool symlink = false;
        std::u16string hardTarget;   // the hard link's target path, normalised; empty for no link
        std::u16string targetText;   // as the archive names it
    };

    void AddMember(uint32_t index, std::u16string path, image::ImageItem* item, uint64_t size) {
        if (index >= members_.size()) members_.resize(size_t(index) + 1);
        Member m;
        m.listed = true;
        m.index = index;
        m.path = std::move(path);
        m.item = item;
        m.size = size;
        // A link extracts as a link, as tar and 7z make it; the library gives
        // its target as its data.
        m.symlink = ReadArchiveItemSymbolicLink(archive_, index);
        if (m.symlink) {
            if (item) item->flags |= image::item_flag::kSymbolicLink;
        } else if (std::u16string target = ReadArchiveItemText(archive_, index, pid::kHardLink); !target.empty()) {
            const NormalisedPath parts = NormaliseItemPath(target);
            // A target that names nothing is kept as a key no item has.
            m.hardTarget = parts.components.empty() ? std::u16string(u"/")
                                                    : JoinComponents(parts.components, parts.components.size());
            m.targetText = std::move(target);
            linkMembers_.push_back(index);
        }
        members_[index] = std::move(m);
    }

    // The items of each path, in falling index order: built only when the
    // archive holds hard links, the one thing that looks a path up.
    void IndexVersions() {
        versions_.reserve(members_.size());
        for (size_t k = members_.size(); k-- > 0;)
            if (members_[k].listed) versions_[members_[k].path].push_back(uint32_t(k));
    }

    // The item of that path a hard link at `index` refers to: the last
    // before it, else the first after it; null when there is none.
    const Member* VersionAt(const std::u16string& path, uint32_t index) const {
        const auto found = versions_.find(path);
        if (found == versions_.end()) return nullptr;
        // Listed from the last item: the indexes are in falling order.
        const std::vector<uint32_t>& indexes = found->second;
        const Member* after = nullptr;
        for (const uint32_t k : indexes) {
            if (k < index) return &members_[k];
            if (k > index) after = &members_[k];
        }
        return after;
    }

    image::ImageFolder* ParentFolder(const NormalisedPath& parts) {
        const size_t depth = parts.components.size() - 1;
        if (depth == 0) return ctx_.rootFolder;
        std::u16string parentPath = JoinComponents(parts.components, depth);
        if (lastParent_ && parentPath == lastParentPath_) return lastParent_;
        image::ImageFolder* folder = image::CreateFolderPathWithin(&ctx_, parentPath, folderPathUnitsLeft_);
        if (!folder) {
            // Out of allowance (else a file stands where a folder should).
            if (folderPathUnitsLeft_ == 0) {
                ++lostItems;
                allowanceSpent = true;
            }
            return nullptr;
        }
        for (image::ImageFolder* f = folder; f && f != ctx_.rootFolder; f = f->parent)
            if (f->ownItem && f->ownItem->kindByte == 0) {
                f->ownItem->kindByte = 2;
                f->ownItem->recordHeader[image::dr::kFlags] = image::dirflag::kDirectory;
            }
        lastParent_ = folder;
        lastParentPath_ = std::move(parentPath);
        return folder;
    }

    std::vector<Member> members_;   // by archive index
    std::unordered_map<std::u16string, std::vector<uint32_t>> versions_;
    std::vector<uint32_t> linkMembers_;   // the hard links among them
    std::unordered_map<uint32_t, std::u16string> realPaths_;
    image::ImageContext& ctx_;
    void* archive_;
    std::u16string defaultName_;
    bool extVolume_ = false;
    bool datedItems_ = false;
    image::ImageFolder* lastParent_ = nullptr;
    std::u16string lastParentPath_;
    uint64_t folderPathUnitsLeft_;
    uint64_t folderPathAllowance_;
};

}  // namespace

std::u16string NameExtension(std::u16string_view fileName) {
    const size_t dot = fileName.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    return std::u16string(fileName.substr(dot + 1));
}

namespace {

// A format's signature filed under its first two bytes.
struct SignatureCandidate {
    int32_t format;
    const std::vector<uint8_t>* signature;
};

// The signatures by their first two bytes, for the search through an
// archive's head. Every open searches, so the table of 65,536 chains is made
// once per thread and kept; an open empties again only the chains it filled.
class SignatureChains {
public:
    SignatureChains() : chains_(65536) {}
    std::vector<SignatureCandidate>& operator[](uint16_t key) { return chains_[key]; }
    void Add(uint16_t key, SignatureCandidate candidate) {
        if (chains_[key].empty()) filled_.push_back(key);
        chains_[key].push_back(candidate);
    }
    void Clear() {
        for (const uint16_t key : filled_) chains_[key].clear();
        filled_.clear();
    }

private:
    std::vector<std::vector<SignatureCandidate>> chains_;
    std::vector<uint16_t> filled_;
};

// The thread's table, emptied when the search ends however it ends.
class ThreadSignatureChains {
public:
    ThreadSignatureChains() : chains_(Table()) {}
    ~ThreadSignatureChains() { chains_.Clear(); }
    ThreadSignatureChains(const ThreadSignatureChains&) = delete;
    ThreadSignatureChains& operator=(const ThreadSignatureChains&) = delete;
    SignatureChains& operator*() { return chains_; }

private:
    static SignatureChains& Table() {
        thread_local SignatureChains table;
        return table;
    }
    SignatureChains& chains_;
};

}  // namespace

std::vector<int32_t> OrderFormats(const CArcCodecHost& host, std::u16string_view fileName,
                                  std::span<const uint8_t> head) {
    const std::u16string ext = NameExtension(fileName);
    std::vector<int32_t> byExtension, others;
    for (size_t i = 0; i < host.formats.size(); ++i) {
        const ArcFormatRecord& f = host.formats[i];
        // WIM files have the program's own reader, tried before this opener:
        // what it refuses stays refused.
        if (platform::EqualsNoCase(f.name, u"wim")) continue;
        if (HasExtension(f, ext)) byExtension.push_back(int32_t(i));
        else if (HasSignature(f)) others.push_back(int32_t(i));
    }
    std::vector<int32_t> order;
    if (byExtension.size() == 1) {
        order = byExtension;
        if ((ext == u"000" || ext == u"001") && IsRarFirstVolume(head)) {
            const int32_t rar = FindFormatByName(host, u"rar");
            if (rar >= 0) {
                order.erase(std::remove(order.begin(), order.end(), rar), order.end());
                others.erase(std::remove(others.begin(), others.end(), rar), others.end());
                order.insert(order.begin(), rar);
            }
        }
        order.insert(order.end(), others.begin(), others.end());
        return order;
    }
    order = byExtension;
    order.insert(order.end(), others.begin(), others.end());

    // Candidates by their first two signature bytes; each found once, in the
    // order of its first occurrence in the head.
    ThreadSignatureChains table;
    SignatureChains& chains = *table;
    for (const int32_t index : order) {
        const ArcFormatRecord& f = host.formats[size_t(index)];
        if (f.signature.size() >= 2) chains.Add(uint16_t(f.signature[0] | f.signature[1] << 8), {index, &f.signature});
        for (const std::vector<uint8_t>& s : f.multiSignatures)
            if (s.size() >= 2) chains.Add(uint16_t(s[0] | s[1] << 8), {index, &s});
    }
    std::vector<int32_t> found;
    for (size_t at = 0; at + 1 < head.size(); ++at) {
        std::vector<SignatureCandidate>& chain = chains[uint16_t(head[at] | head[at + 1] << 8)];
        for (size_t k = 0; k < chain.size();) {
            const std::vector<uint8_t>& s = *chain[k].signature;
            if (s.size() <= head.size() - at && std::equal(s.begin(), s.end(), head.begin() + ptrdiff_t(at))) {
                if (std::find(found.begin(), found.end(), chain[k].format) == found.end())
                    found.push_back(chain[k].format);
                chain.erase(chain.begin() + ptrdiff_t(k));
            } else {
                ++k;
            }
        }
    }
    std::vector<int32_t> result = found;
    for (const int32_t index : order)
        if (std::find(found.begin(), found.end(), index) == found.end()) result.push_back(index);
    // ISO before UDF finds the ISO side of a bridge disc first; UDF wins there.
    for (size_t i = 0; i + 1 < result.size() && result.size() > 1; ++i) {
        if (platform::EqualsNoCase(host.formats[size_t(result[i])].name, u"iso") &&
            platform::EqualsNoCase(host.formats[size_t(result[i + 1])].name, u"udf")) {
            std::swap(result[i], result[i + 1]);
            break;
        }
    }
    return result;
}

bool ReadRarComment(void* archive, std::u16string_view formatName, std::string& comment) {
    comment.clear();
    if (!archive || !(platform::EqualsNoCase(formatName, u"rar") || platform::EqualsNoCase(formatName, u"rar5")))
        return false;
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kComment, v.Out()) != kOk ||
        v.type() != vt::kBstr)
        return false;
    std::u16string text = LibraryStringText(v.get().bstrVal);
    const size_t eof = text.find(char16_t(0x1A));
    if (eof != std::u16string::npos) text.resize(eof);
    std::string bytes;
    if (!platform::Utf16ToMultiByte(platform::AnsiCodePage(), text, bytes, nullptr)) bytes = platform::Utf16ToUtf8(text);
    if (bytes.size() > kMaxCommentBytes) bytes.resize(kMaxCommentBytes);
    comment = std::move(bytes);
    return true;
}

namespace {

// Items whose sizes were cut at listing, and what bounded them.
struct SizeCut {
    std::vector<uint32_t> items;
    const char16_t* one;    // "... than <one>" of one item
    const char16_t* many;   // of several
};

// The bytes of the stream the listed archive was read from: the archive's
// file, or the inner archive's decompressed copy (no bound when unknown).
uint64_t ListedStreamBytes(const ArchiveLinkState& link, uint64_t archiveBytes) {
    if (!link.innerArchive && !link.pieces.empty()) {
        uint64_t bytes = 0;
        for (const StreamPiece& piece : link.pieces) bytes += piece.bytes;
        return bytes;
    }
    if (!link.innerArchive) return archiveBytes != 0 ? archiveBytes : UINT64_MAX;
    uint64_t size = 0;
    return link.innerTemp && platform::FileGetSize(link.innerTemp.get(), size) ? size : UINT64_MAX;
}

// Items whose solid block holds nothing else: a solid 7z puts each large
// file in a block of its own, and those decode apart from the rest.
void MarkItemsAloneInTheirBlocks(void* archive, ArchiveLinkState& link) {
    std::vector<uint64_t> blocks(link.items.size(), UINT64_MAX);
    std::unordered_map<uint64_t, uint32_t> counts;
    for (uint32_t i = 0; i < link.items.size(); ++i) {
        uint64_t block = 0;
        if (!ReadArchiveItemBlock(archive, i, block)) continue;
        blocks[i] = block;
        ++counts[block];
    }
    for (uint32_t i = 0; i < link.items.size(); ++i)
        link.items[i].aloneInBlock = blocks[i] != UINT64_MAX && counts[blocks[i]] == 1;
}

// The tar the listing reads (the archive's file, or a compressed tar's
// content decompressed), read on past its damaged headers as tar reads it.
void ReadListedTarPastDamage(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                             const std::u16string& fileName, std::vector<StreamPiece>& innerPieces,
                             TarDamage& damage) {
    const bool inner = bool(link.innerArchive);
    const int32_t format = inner ? link.innerFormat : link.outerFormat;
    if (format < 0 || !KeepsItemsInOrder(host.formats[size_t(format)].name)) return;
    if (inner) {
        if (!link.innerTemp) return;
        uint64_t bytes = 0;
        if (!platform::FileGetSize(link.innerTemp.get(), bytes)) return;
        ReadTarPastDamagedHeaders(link.innerTemp.get(), bytes,
                                  InnerTarOpener(host, link, format, link.innerDefaultName, callback),
                                  link.innerArchive, innerPieces, damage);
        return;
    }
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return;
    ReadTarPastDamagedHeaders(file.get(), fileBytes, FileTarOpener(host, link.path, format, fileName, callback),
                              link.outerArchive, link.pieces, damage);
}

// A file no format took, read as a tar from the next sound header on when
// its first header is damaged; S_FALSE when it is no such tar.
HResult OpenTarWithDamagedStart(CArcCodecHost& host, ArchiveLinkState& link, void* stream,
                                const std::u16string& fileName, void* callback, TarDamage& damage) {
    std::span<const uint8_t> head;
    if (!stream || ReadHead(stream, head) != kOk) return kFalse;
    const int32_t tar = TarFormatForDamagedStart(host, head);
    if (tar < 0) return kFalse;
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return kFalse;
    ComRef archive = OpenTarPastDamagedStart(file.get(), fileBytes, FileTarOpener(host, link.path, tar, fileName, callback),
                                             link.pieces, damage);
    if (!archive) return kFalse;
    link.outerArchive = std::move(archive);
    link.outerFormat = tar;
    link.outerDefaultName = DefaultNameFor(host.formats[size_t(tar)], fileName);
    return kOk;
}

// How far a compressed stream that fails reads.
std::u16string CompressedStreamDamageText(const std::u16string& fileName, const InnerReading& reading) {
    const std::u16string bytes = platform::Utf8ToUtf16(std::to_string(reading.streamBytes));
    const std::u16string content = reading.contentName.empty() ? std::u16string(u"its content") : u"\"" + reading.contentName + u"\"";
    std::u16string text = u"The compressed data of \"" + fileName + u"\" ";
    switch (reading.streamResult) {
        case op_result::kUnexpectedEnd: text += u"are cut short"; break;
        case op_result::kCrcError: text += u"fail their check"; break;
        case op_result::kDataAfterEnd: text += u"are followed by data that belong to no stream"; break;
        default: text += u"are damaged"; break;
    }
    if (reading.streamResult == op_result::kCrcError || reading.streamResult == op_result::kDataAfterEnd)
        return text + u": they read to byte " + bytes + u" of " + content + u", and what is listed may be wrong.";
    return text + u": they read only to byte " + bytes + u" of " + content + u"; what lies past that is not listed.";
}

// Reads the stream made of pieces of a file (the whole file when none).
TarReader PiecesReader(std::shared_ptr<foundation::UniqueFile> file, std::vector<StreamPiece> pieces) {
    auto readAhead = std::make_shared<ReadAheadWindow>();
    return [file = std::move(file), pieces = std::move(pieces), readAhead](uint64_t position, void* data,
                                                                         size_t bytes) {
        auto* to = static_cast<uint8_t*>(data);
        if (pieces.empty()) return readAhead->Read(file->get(), position, to, bytes) == int64_t(bytes);
        for (const StreamPiece& piece : pieces) {
            if (bytes == 0) break;
            if (position >= piece.bytes) {
                position -= piece.bytes;
                continue;
            }
            const size_t n = size_t(std::min<uint64_t>(bytes, piece.bytes - position));
            if (readAhead->Read(file->get(), piece.offset + position, to, n) != int64_t(n)) return false;
            to += n;
            bytes -= n;
            position = 0;
        }
        return bytes == 0;
    };
}

// The pax sparse members of the tar the listing reads, each checked against
// the library's item of its place: their data are read from the tar, and
// they are listed under their real names with their real sizes, as tar x
// makes them. Returns the real paths by item index.
std::unordered_map<uint32_t, std::u16string> TakeTarSparseMembers(ArchiveLinkState& link,
                                                                  const std::vector<StreamPiece>& innerPieces) {
    std::unordered_map<uint32_t, std::u16string> paths;
    void* listed = link.Listed();
    if (!TarMayHoldPaxSparseMembers(listed)) return paths;
    auto file = std::make_shared<foundation::UniqueFile>(
        link.innerArchive ? (link.innerTemp ? platform::FileFromDescriptor(::fcntl(
                                                  platform::FileDescriptor(link.innerTemp.get()), F_DUPFD_CLOEXEC, 0))
                                            : nullptr)
                          : foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!*file || !platform::FileGetSize(file->get(), fileBytes)) return paths;
    const std::vector<StreamPiece>& pieces = link.innerArchive ? innerPieces : link.pieces;
    uint64_t streamBytes = pieces.empty() ? fileBytes : 0;
    for (const StreamPiece& piece : pieces) streamBytes += piece.bytes;
    const auto key = [](std::u16string_view path) {
        const NormalisedPath parts = NormaliseItemPath(path);
        return JoinComponents(parts.components, parts.components.size());
    };
    for (TarSparseMember& m : FindTarSparseMembers(PiecesReader(file, pieces), streamBytes, uint32_t(link.items.size()))) {
        ArchiveItemRecord& rec = link.items[m.index];
        std::u16string path;
        if (rec.extractionFailed || ReadArchiveItemPath(listed, m.index, path) != kOk || key(path) != key(m.storedPath) ||
            ReadArchiveItemFolder(listed, m.index))
            continue;
        rec.size = m.map->realSize;
        rec.sizeKnown = true;
        rec.sparse = std::move(m.map);
        paths.emplace(m.index, std::move(m.path));
    }
    return paths;
}

// A zip read from its file whose local headers give other sizes than its
// central directory is opened again on a stream that gives the central
// directory's, as unzip reads it: the library would else read the file as a
// chain of local headers, which the damaged one ends. `check.patches` stays
// set when the archive was opened so.
bool ReadZipByItsCentralDirectory(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                                  const std::u16string& fileName, ZipLocalHeaderCheck& check) {
    if (link.innerArchive || link.outerFormat < 0 || !link.pieces.empty() || !link.patches.empty() ||
        !platform::EqualsNoCase(host.formats[size_t(link.outerFormat)].name, u"zip"))
        return false;
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes) || !CheckZipLocalHeaders(file.get(), fileBytes, check))
        return false;
    if (check.patches.empty()) return true;
    HResult error = kOk;
    ComRef stream = OpenFileInStream(link.path, &error, {}, check.patches);
    ComRef again;
    int32_t format = -1;
    std::u16string defaultName;
    uint32_t before = 0;
    uint32_t after = 0;
    void* archive = link.outerArchive.get();
    TableOf<InArchiveVtbl>(archive).GetNumberOfItems(archive, &before);
    if (!stream ||
        OpenByType(host, {link.outerFormat}, stream.get(), fileName, callback, again, format, defaultName) != kOk ||
        again.Table<InArchiveVtbl>().GetNumberOfItems(again.get(), &after) != kOk || after < before) {
        if (again) again.Table<InArchiveVtbl>().Close(again.get());
        check.patches.clear();
        return true;
    }
    link.outerArchive.Table<InArchiveVtbl>().Close(archive);
    link.outerArchive = std::move(again);
    link.patches = check.patches;
    return true;
}

// The errors the library keeps for the archives it opened are damage; what it
// only warns of (data past the archive's end, which a legitimate file may
// carry) goes to the log. Headers the tar reading already told, and a
// compressed stream whose failure was told in its own words, are not told
// again.
void TellLibraryOpenErrors(image::ImageContext& ctx, const ArchiveLinkState& link, bool tarHeadersTold,
                           bool outerStreamTold) {
    for (void* archive : {link.innerArchive && !outerStreamTold ? link.outerArchive.get() : nullptr, link.Listed()}) {
        if (!archive) continue;
        LibraryOpenErrors said = ReadLibraryOpenErrors(archive);
        if (tarHeadersTold) said.errorFlags &= ~error_flag::kHeadersError;
        said.warningFlags |= said.errorFlags & error_flag::kDataAfterEnd;
        said.errorFlags &= ~error_flag::kDataAfterEnd;
        if (said.errorFlags != 0 || !said.errorText.empty()) {
            std::u16string text = LibraryErrorsText(said.errorFlags, said.errorText);
            foundation::AddProgressLogLine(text);
            image::NoteDamage(ctx, std::move(text));
        }
        if (said.warningFlags != 0 || !said.warningText.empty())
            foundation::AddProgressLogLine(LibraryErrorsText(said.warningFlags, said.warningText));
    }
}

}  // namespace

image::ImageContext* OpenArchiveAsImage(std::u16string_view path, bool forMount, int32_t librarySlot,
                                        int* resultCode) {
    int dummy = 0;
    int& code = resultCode ? *resultCode : dummy;
    code = image::open_result::kOk;
    CArcCodecHost* host = ArchiveHost(librarySlot);
    if (!host) {
        code = image::open_result::kNotRecognised;
        return nullptr;
    }
    const size_t slash = path.rfind(u'/');
    const std::u16string folder(slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1));
    const std::u16string fileName(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    DirectoryEntry entry = FindEntry(path);
    if (!entry.found || entry.folder) {
        code = image::open_result::kNotRecognised;
        return nullptr;
    }

    image::DocumentPtr ctx(new image::ImageContext);
    ctx->isoNameLimit = image::kIsoNameLimit;
    ctx->jolietNameLimit = image::kJolietNameLimit;
    // Archives keep long names, as a new document does: an image made of one
    // keeps them as Joliet names, not as ISO 9660 names cut to 8.3.
    ctx->jolietLevel = 3;
    ctx->imagePath.assign(path);
    ArchiveLinkState* link = AttachArchiveLink(*ctx);
    if (!link) {
        code = image::open_result::kOutOfMemory;
        return nullptr;
    }
    link->host = host;
    link->hostRef = host->CodecsInfo();
    link->path.assign(path);

    auto* callbackObject = new CArcOpenCallback(*ctx, *link, folder, std::move(entry));
    ComRef callback = callbackObject->Callback();
    TarDamage tarDamage;
    InnerReading innerReading;
    for (;;) {
        tarDamage = TarDamage();
        HResult error = kOk;
        ComRef stream = OpenFileInStream(path, &error);
        HResult r = stream ? OpenTarWithDamagedStart(*host, *link, stream.get(), fileName, callback.get(), tarDamage)
                           : error;
        if (stream && r == kFalse)
            r = OpenStream(*host, stream.get(), fileName, callback.get(), link->outerArchive, link->outerFormat,
                           link->outerDefaultName);
        if (r != kOk) {
            code = !link->passwordAsked ? image::open_result::kNotRecognised
                   : link->passwordGiven ? kOpenWrongPassword
                                         : image::open_result::kPasswordRequired;
            return nullptr;
        }
        innerReading = InnerReading();
        const bool innerOpened = OpenInner(*host, *ctx, *link, *callbackObject, callback.get(), innerReading);
        // A set the library asked a volume of that is nowhere, and whose
        // content then cannot be read to its end, misses that volume: read as
        // it stands it would give one joined, cut file.
        const std::u16string saidMissing = LibraryMissingVolume(link->Listed());
        const bool named = !saidMissing.empty();
        const std::u16string missing = named ? saidMissing : callbackObject->MissingVolume();
        const bool cut =
            named || !innerOpened || (ReadArchiveErrorFlags(link->Listed()) & error_flag::kUnexpectedEnd) != 0;
        if (missing.empty() || !cut) break;
        // A set whose volumes are all full goes on past the last one found;
        // one with a short volume before its end is damaged, and no volume
        // given makes it whole. A volume the library names is missing,
        // whatever the sizes: a zip set is opened from its last, short file.
        const bool goesOn = named || callbackObject->VolumesAllFull();
        std::u16string found;
        if (!goesOn || !AskForMissingVolume(folder, missing, found)) {
            foundation::SetLastErrorText(MissingVolumeText(goesOn ? missing : std::u16string(), innerOpened));
            code = kOpenFailedSaid;
            return nullptr;
        }
        // Opened again from its first volume, the folder given looked in too.
        if (link->innerArchive) link->innerArchive.Table<InArchiveVtbl>().Close(link->innerArchive.get());
        link->innerArchive.Reset();
        link->innerTemp.reset();
        link->outerArchive.Table<InArchiveVtbl>().Close(link->outerArchive.get());
        link->outerArchive.Reset();
        callbackObject->AddVolumeFolder(found);
    }

    // Damage inside a compressed tar is told as the plain tar's is.
    if (innerReading.tarDamage.stretches > 0) tarDamage = std::move(innerReading.tarDamage);
    ReadListedTarPastDamage(*host, *link, callback.get(), fileName, innerReading.tarPieces, tarDamage);
    ZipLocalHeaderCheck zipCheck;
    const bool zipChecked = ReadZipByItsCentralDirectory(*host, *link, callback.get(), fileName, zipCheck);

    if (!forMount) {
        ctx->ownsTree = 1;
        if (image::CreateRootFolder(ctx.get()) != 0) {
            code = image::open_result::kOutOfMemory;
            return nullptr;
        }
    }
    void* listed = link->Listed();
    uint32_t count = 0;
    if (TableOf<InArchiveVtbl>(listed).GetNumberOfItems(listed, &count) != kOk) count = 0;
    if (count > uint32_t(INT32_MAX)) {
        code = image::open_result::kNotRecognised;
        return nullptr;
    }
    // An inner archive read through a stream: every item would decode it from
    // its start, so it is read as solid.
    link->solid = link->innerArchive ? true : ReadArchiveSolid(listed);
    link->items.resize(count);
    const int32_t listedFormat = link->innerArchive ? link->innerFormat : link->outerFormat;
    foundation::FileStatus archiveStatus;
    const uint64_t archiveBytes = foundation::StatFileW(path, archiveStatus) == 0 ? archiveStatus.sizeBytes : 0;
    Lister lister(*ctx, listed, link->ListedDefaultName(),
                  platform::EqualsNoCase(host->formats[size_t(listedFormat)].name, u"Ext"),
                  platform::EqualsNoCase(host->formats[size_t(listedFormat)].name, u"zip"), archiveBytes);
    lister.Expect(count);
    // Listed from the last item: each new entry goes to the head of its
    // folder, so a folder's entries end up in the archive's order, and a
    // walk of the tree asks for a solid archive's data in the order the
    // library delivers them.
    for (uint32_t i = 0; i < count; ++i) link->items[i].sizeKnown = ReadArchiveItemSize(listed, i, link->items[i].size);
    // A size past what the item's packed data, or the archive itself, can
    // hold is damage: listed no larger than that, told, and never handed to
    // the library to extract.
    const SizeCut cuts[] = {
        {CutSizesToPackedData(listed, link->items), u"its packed data can hold", u"their packed data can hold"},
        {KeepsItemsInOrder(host->formats[size_t(listedFormat)].name)
             ? CutSizesToStreamBytes(listed, ListedStreamBytes(*link, archiveBytes), link->items)
             : std::vector<uint32_t>(),
         u"the archive holds", u"the archive holds"},
    };
    for (const SizeCut& cut : cuts)
        for (const uint32_t i : cut.items) {
            link->items[i].extractionFailed = true;
            link->items[i].failureText = u"Wrong size: the item claims more bytes than " + std::u16string(cut.one) + u".";
        }
    if (KeepsItemsInOrder(host->formats[size_t(listedFormat)].name))
        lister.SetRealPaths(TakeTarSparseMembers(*link, innerReading.tarPieces));
    for (uint32_t i = count; i-- > 0;) {
        ArchiveItemRecord& rec = link->items[i];
        if (!forMount) {
            rec.item = lister.Add(i, rec.size, rec.sizeKnown);
            if (rec.item && !rec.item->ownFolder) rec.item->archiveIndex = int32_t(i);
        }
        rec.encrypted = ReadArchiveItemEncrypted(listed, i);
        if (rec.encrypted) {
            link->anyEncrypted = true;
            ctx->archiveEncrypted = 1;
            ctx->encryptionWanted = 1;
        }
    }
    lister.JoinHardLinks(link->items);
    // A hard link to nowhere has no data: never written as an empty file.
    for (const Lister::BrokenLink& broken : lister.brokenLinks) {
        broken.item->flags |= image::item_flag::kLinkToNowhere;
        if (broken.item->archiveIndex >= 0 && size_t(broken.item->archiveIndex) < link->items.size()) {
            ArchiveItemRecord& rec = link->items[size_t(broken.item->archiveIndex)];
            rec.extractionFailed = true;
            rec.failureText = u"A hard link to \"" + broken.target +
                              (broken.throughLinks ? u"\", which links to no file of the archive."
                                                   : u"\", which is not in the archive.");
        }
    }
    if (link->solid && !link->innerArchive) MarkItemsAloneInTheirBlocks(listed, *link);
    if (lister.warnings > 0)
        foundation::AddProgressLogLine(u"Unsafe item paths were shortened to stay inside the archive.");
    // Items that could not be placed are lost from the tree: the user is told,
    // as for other damaged trees.
    if (lister.lostItems > 0) {
        ctx->warningBits |= foundation::image_warning::kDirectoryError;
        // Our own limit, not damage of the archive: it is named.
        if (lister.tooDeep) {
            ctx->warningText = u"The archive holds folders deeper than " +
                               platform::Utf8ToUtf16(std::to_string(kMaxItemPathDepth)) +
                               u" levels; the items below that depth are not listed.";
        } else if (lister.allowanceSpent) {
            ctx->warningText = u"The archive's folder paths are longer than the " +
                               platform::Utf8ToUtf16(std::to_string(lister.FolderPathAllowance())) +
                               u" characters listed for an archive of its size; the folders past them are not listed.";
        }
        if (!ctx->warningText.empty()) foundation::AddProgressLogLine(ctx->warningText);
    }
    // A compressed stream that fails: what it gave is listed, and no more.
    if (innerReading.streamResult != op_result::kOk) {
        ctx->warningBits |= foundation::image_warning::kDirectoryError;
        std::u16string text = CompressedStreamDamageText(fileName, innerReading);
        foundation::AddProgressLogLine(text);
        if (ctx->warningText.empty()) ctx->warningText = std::move(text);
    }
    // Headers tar skips: what lay between them and the next sound header
    // is not listed, as tar lists it.
    if (tarDamage.stretches > 0) {
        ctx->warningBits |= foundation::image_warning::kDirectoryError;
        std::u16string text = TarDamageText(tarDamage);
        foundation::AddProgressLogLine(text);
        if (ctx->warningText.empty()) ctx->warningText = std::move(text);
    }
    for (const SizeCut& cut : cuts) {
        if (cut.items.empty()) continue;
        ctx->warningBits |= foundation::image_warning::kDirectoryError;
        std::u16string path;
        if (ReadArchiveItemPath(listed, cut.items.front(), path) != kOk || path.empty())
            path = link->ListedDefaultName();
        std::u16string text = u"\"" + path + u"\"";
        text += cut.items.size() == 1
                    ? u" claims more bytes than " + std::u16string(cut.one) +
                          u": it is listed no larger and cannot be extracted."
                    : u" and " + platform::Utf8ToUtf16(std::to_string(cut.items.size() - 1)) +
                          u" more items claim more bytes than " + std::u16string(cut.many) +
                          u": they are listed no larger and cannot be extracted.";
        foundation::AddProgressLogLine(text);
        if (ctx->warningText.empty()) ctx->warningText = std::move(text);
    }
    if (!lister.brokenLinks.empty()) {
        ctx->warningBits |= foundation::image_warning::kDirectoryError;
        const Lister::BrokenLink& first = lister.brokenLinks.front();
        std::u16string text = u"\"" + image::JoinFolderPath(first.item->parent, first.item->name) + u"\"";
        text += lister.brokenLinks.size() == 1
                    ? u" is a hard link to \"" + first.target +
                          (first.throughLinks ? u"\", which links to no file of the archive: it has no data."
                                              : u"\", which is not in the archive: it has no data.")
                    : u" and " + platform::Utf8ToUtf16(std::to_string(lister.brokenLinks.size() - 1)) +
                          u" more items are hard links to items not in the archive: they have no data.";
        foundation::AddProgressLogLine(text);
        if (ctx->warningText.empty()) ctx->warningText = std::move(text);
    }
    if (zipCheck.mismatched > 0) {
        std::u16string text = u"The local header of \"" + zipCheck.firstName + u"\" (at byte " +
                              platform::Utf8ToUtf16(std::to_string(zipCheck.firstOffset)) +
                              u") gives other sizes than the central directory";
        if (zipCheck.mismatched > 1)
            text += u", and so do " + platform::Utf8ToUtf16(std::to_string(zipCheck.mismatched - 1)) + u" more";
        text += zipCheck.patches.empty() ? u"." : u": read with the central directory's sizes, as unzip reads it.";
        foundation::AddProgressLogLine(text);
        image::NoteDamage(*ctx, std::move(text));
    }
    // A zip the library lists short of its central directory: the entries
    // it leaves out are not listed, and the user is told how many.
    if (zipChecked && count < zipCheck.entries) {
        std::u16string text = u"The archive library lists " + platform::Utf8ToUtf16(std::to_string(count)) +
                              u" of the " + platform::Utf8ToUtf16(std::to_string(zipCheck.entries)) +
                              u" entries of the zip's central directory: the others are not listed.";
        foundation::AddProgressLogLine(text);
        image::NoteDamage(*ctx, std::move(text));
    }
    TellLibraryOpenErrors(*ctx, *link, tarDamage.stretches > 0, innerReading.streamResult != op_result::kOk);
    if (link->anyEncrypted && link->passwordGiven) ctx->passwordSet = 1;
    if (forMount && link->anyEncrypted && !link->passwordGiven) {
        wchar_t* password = nullptr;
        if (GetLinkPassword(*link, *ctx, &password) != kOk) {
            code = image::open_result::kPasswordRequired;
            return nullptr;
        }
        FreeLibraryString(password);
    }
    ctx->formatCode = image::format_code::kArchive;
    std::string comment;
    if (ReadRarComment(listed, host->formats[size_t(listedFormat)].name, comment)) {
        ctx->archiveComment = std::move(comment);
        ctx->archiveCommentPresent = 1;
    }
    return ctx.release();
}

ComRef OpenArchiveAgain(image::ImageContext& ctx) {
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || !link->host || link->innerArchive || link->outerFormat < 0) return {};
    const std::u16string path = link->path;
    const size_t slash = path.rfind(u'/');
    const std::u16string folder(slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1));
    const std::u16string fileName(slash == std::u16string::npos ? path : path.substr(slash + 1));
    DirectoryEntry entry = FindEntry(path);
    if (!entry.found || entry.folder) return {};
    auto* callbackObject = new CArcOpenCallback(ctx, *link, folder, std::move(entry));
    ComRef callback = callbackObject->Callback();
    HResult error = kOk;
    ComRef stream = OpenFileInStream(path, &error, link->pieces, link->patches);
    if (!stream) return {};
    ComRef archive;
    int32_t format = -1;
    std::u16string defaultName;
    if (OpenByType(*link->host, {link->outerFormat}, stream.get(), fileName, callback.get(), archive, format,
                   defaultName) != kOk)
        return {};
    uint32_t count = 0;
    if (archive.Table<InArchiveVtbl>().GetNumberOfItems(archive.get(), &count) != kOk || count != link->items.size()) {
        archive.Table<InArchiveVtbl>().Close(archive.get());
        return {};
    }
    return archive;
}

}  // namespace containers::archive
