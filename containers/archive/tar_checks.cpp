#include "containers/archive/tar_checks.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_item_bounds.h"
#include "containers/archive/arc_item_paths.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/read_ahead.h"
#include "containers/archive/tar_headers.h"
#include "containers/archive/tar_sparse.h"
#include "foundation/file_io.h"
#include "platform/file.h"

namespace containers::archive {
namespace {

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

}  // namespace

int32_t TarFormatForDamagedStart(const CArcCodecHost& host, std::span<const uint8_t> head) {
    return FindDamagedTarStart(head) ? FindFormatByName(host, u"tar") : -1;
}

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
                                  InnerPiecesOpener(host, link, format, link.innerDefaultName, callback),
                                  link.innerArchive, innerPieces, damage);
        return;
    }
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return;
    ReadTarPastDamagedHeaders(file.get(), fileBytes, FilePiecesOpener(host, link.path, format, fileName, callback),
                              link.outerArchive, link.pieces, damage);
}

HResult OpenTarWithDamagedStart(CArcCodecHost& host, ArchiveLinkState& link, void* stream,
                                const std::u16string& fileName, void* callback, TarDamage& damage) {
    std::span<const uint8_t> head;
    if (!stream || ReadHead(stream, head) != kOk) return kFalse;
    const int32_t tar = TarFormatForDamagedStart(host, head);
    if (tar < 0) return kFalse;
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return kFalse;
    ComRef archive = OpenTarPastDamagedStart(file.get(), fileBytes, FilePiecesOpener(host, link.path, tar, fileName, callback),
                                             link.pieces, damage);
    if (!archive) return kFalse;
    link.outerArchive = std::move(archive);
    link.outerFormat = tar;
    link.outerDefaultName = DefaultNameFor(host.formats[size_t(tar)], fileName);
    return kOk;
}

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

}  // namespace containers::archive
