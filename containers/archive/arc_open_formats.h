#pragma once
// Choosing the format of an archive and opening it: the formats tried in
// the order their extensions and signatures give, each handler given the
// codec list and asked to open the stream.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/arc_com_object.h"
#include "containers/archive/arc_host.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_streams.h"

namespace containers::archive {

// Whether the format claims the extension (case-insensitive; "" never).
bool HasExtension(const ArcFormatRecord& f, std::u16string_view ext);

// The format's default name for the content of fileName.
std::u16string DefaultNameFor(const ArcFormatRecord& f, std::u16string_view fileName);

// The archive's first kSignatureHeadBytes (fewer when it is shorter), for the
// signature search. Every open reads them, so the buffer is kept per thread:
// an open neither allocates nor clears 2 MiB, and only what was read is looked
// at. head stays valid until the thread's next ReadHead.
HResult ReadHead(void* stream, std::span<const uint8_t>& head);

// Opens stream with the formats in order; S_FALSE when none accepts it.
HResult OpenByType(CArcCodecHost& host, const std::vector<int32_t>& order, void* stream, std::u16string_view fileName,
                   void* callback, ComRef& archive, int32_t& formatIndex, std::u16string& defaultName);

// Opens stream with the formats its name and head suggest (OrderFormats).
HResult OpenStream(CArcCodecHost& host, void* stream, std::u16string_view fileName, void* callback, ComRef& archive,
                   int32_t& formatIndex, std::u16string& defaultName);

// The library's reading, in one format, of the stream made of pieces of a
// file (the whole file when none): a tar, ar or cpio read past its damaged
// stretches. Empty when it does not open.
using PiecesOpener = std::function<ComRef(const std::vector<StreamPiece>& pieces)>;

// Of pieces of the archive's file, with the patches given laid over them.
PiecesOpener FilePiecesOpener(CArcCodecHost& host, const std::u16string& path, int32_t format,
                              const std::u16string& fileName, void* callback, std::vector<StreamPatch> patches = {});

// Of pieces of a compressed archive's content, decompressed into the link's
// temporary.
PiecesOpener InnerPiecesOpener(CArcCodecHost& host, ArchiveLinkState& link, int32_t format, const std::u16string& name,
                               void* callback);

}  // namespace containers::archive
