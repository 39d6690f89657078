#include "containers/archive/arc_open_inner.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_host.h"
#include "containers/archive/arc_item_bounds.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open.h"
#include "containers/archive/arc_open_callback.h"
#include "containers/archive/arc_open_errors.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/arc_open_volumes.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/member_recovery.h"
#include "containers/archive/tar_checks.h"
#include "containers/archive/tar_headers.h"
#include "foundation/work_folder.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// The name of the outer archive's only item, when it is an archive some
// format claims by its extension; false when there is no such content.
bool InnerContentName(const CArcCodecHost& host, const ArchiveLinkState& link, std::u16string& name) {
    void* outer = link.outerArchive.get();
    uint32_t count = 0;
    if (TableOf<InArchiveVtbl>(outer).GetNumberOfItems(outer, &count) != kOk || count != 1) return false;
    if (ReadArchiveItemPath(outer, 0, name) != kOk) return false;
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
        return false;
    return !ReadArchiveItemFolder(outer, 0);
}

// A seekable sub-stream of the content when the handler offers one.
ComRef InnerSubStream(ArchiveLinkState& link) {
    ComRef inner;
    ComRef getStream = link.outerArchive.Query(kIidInArchiveGetStream);
    if (getStream && ReadArchiveItemText(link.outerArchive.get(), 0, pid::kMethod).empty()) {
        ComRef sequential;
        if (getStream.Table<InArchiveGetStreamVtbl>().GetStream(getStream.get(), 0, sequential.Out()) == kOk &&
            sequential)
            inner = sequential.Query(kIidInStream);
    }
    return inner;
}

// The content decompressed once into a private temporary (the link's), and
// inner a stream over it; false when it cannot be.
bool DecompressInner(image::ImageContext& ctx, ArchiveLinkState& link, const std::u16string& name,
                     InnerReading& reading, ComRef& inner) {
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
}

// Whether the archive, read through a sub-stream, is read again from a copy
// of its own: a tar or an ar or cpio that the library stopped at damage is
// read on past it, and that reads pieces of a file.
bool ReadsPastDamage(std::u16string_view formatName, void* archive) {
    if (KeepsItemsInOrder(formatName)) return (ReadArchiveErrorFlags(archive) & error_flag::kHeadersError) != 0;
    if (!ReadsPastDamagedMembers(formatName)) return false;
    const LibraryOpenErrors said = ReadLibraryOpenErrors(archive);
    return (said.errorFlags | said.warningFlags) != 0 || !said.errorText.empty() || !said.warningText.empty();
}

void TellSubArchiveName(void* callbackRef, const std::u16string& name) {
    ComRef setName = ComRef::Share(callbackRef).Query(kIidArchiveOpenSetSubArchiveName);
    if (setName) {
        const std::wstring wide = ToWide(name);
        setName.Table<ArchiveOpenSetSubArchiveNameVtbl>().SetSubArchiveName(setName.get(), wide.c_str());
    }
}

}  // namespace

bool OpenInner(CArcCodecHost& host, image::ImageContext& ctx, ArchiveLinkState& link, CArcOpenCallback& callback,
               void* callbackRef, InnerReading& reading) {
    std::u16string name;
    if (!InnerContentName(host, link, name)) return true;

    // A seekable sub-stream when the handler offers one over stored bytes (a
    // split set's), else the content decompressed once into a private
    // temporary. xz's sub-stream decodes as it goes: read so, damage past the
    // headers a listing reads went unseen, and a damaged stream refused the
    // whole; decoded once like every other compression, it is told at once.
    ComRef inner = InnerSubStream(link);
    const auto decompress = [&]() { return DecompressInner(ctx, link, name, reading, inner); };
    if (!inner && !decompress()) return false;
    TellSubArchiveName(callbackRef, name);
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
                                              InnerPiecesOpener(host, link, damagedTar, name, callbackRef),
                                              reading.tarPieces, reading.tarDamage);
        if (archive) {
            r = kOk;
            format = damagedTar;
            defaultName = DefaultNameFor(host.formats[size_t(damagedTar)], name);
        }
    }
    if (r != kOk) r = OpenStream(host, inner.get(), name, callbackRef, archive, format, defaultName);
    if (r == kOk && !link.innerTemp && ReadsPastDamage(host.formats[size_t(format)].name, archive.get())) {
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

bool StreamGaveSuspectBytes(const InnerReading& reading) {
    return reading.streamResult == op_result::kCrcError || reading.streamResult == op_result::kDataError;
}

std::u16string CompressedStreamDamageText(const std::u16string& fileName, const InnerReading& reading,
                                          const std::vector<std::u16string>& suspects, uint64_t suspectCount) {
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
        text += u": they read to byte " + bytes + u" of " + content + u", and what is listed may be wrong";
    else
        text += u": they read only to byte " + bytes + u" of " + content + u"; what lies past that is not listed";
    if (suspects.empty()) return text + u".";
    // Nothing tells where the damage begins: every item read from the
    // stream is named.
    text += suspectCount == 1 ? u". This item may be wrong: " : u". These items may be wrong: ";
    for (size_t k = 0; k < suspects.size(); ++k) text += (k ? u", \"" : u"\"") + suspects[k] + u"\"";
    if (suspectCount > suspects.size())
        text += u" and " + platform::Utf8ToUtf16(std::to_string(suspectCount - suspects.size())) +
                u" more, every item after them in the archive's order";
    return text + u".";
}

}  // namespace containers::archive
