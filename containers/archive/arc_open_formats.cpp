/*
 * Chooses the order in which the library's format handlers are tried on a stream and opens the
 * stream with the first that accepts it. OpenStream reads the head of the stream, OrderFormats
 * ranks the formats by file extension and by where their signatures occur in that head, and
 * OpenByType tries the handlers in that order. OpenInFormat and the two pieces openers reuse
 * OpenByType with a single format, on a file path or on a duplicate of the link's inner temporary
 * file.
 */
#include "containers/archive/arc_open_formats.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/arc_values.h"
#include "foundation/file_io.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// Passed to each handler's Open as the furthest start offset it may check.
constexpr uint64_t kMaxCheckStart = 0x400000;
// Bytes read from the stream's start for the signature search.
constexpr size_t kSignatureHeadBytes = 0x200000;

bool HasSignature(const ArcFormatRecord& f) { return !f.signature.empty() || !f.multiSignatures.empty(); }

// Matches the head's first seven bytes against a fixed sequence and tests byte 9 and the low bit
// of byte 10. The 16-byte minimum keeps those reads inside the head.
bool IsRarFirstVolume(std::span<const uint8_t> head) {
    static constexpr uint8_t kRar[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    return head.size() >= 16 && std::equal(std::begin(kRar), std::end(kRar), head.begin()) && head[9] == 0x73 &&
           (head[10] & 1) != 0;
}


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
    // One chain for every possible two-byte key, so a lookup is a direct index.
    SignatureChains() : chains_(65536) {}
    std::vector<SignatureCandidate>& operator[](uint16_t key) { return chains_[key]; }
    void Add(uint16_t key, SignatureCandidate candidate) {
        // Only the first candidate under a key records it, so each key appears at most once in
        // filled_.
        if (chains_[key].empty()) filled_.push_back(key);
        chains_[key].push_back(candidate);
    }
    void Clear() {
        // Clears only the chains this search used, not all 65,536.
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
    // Clearing in the destructor leaves the thread's table empty for its next search, even when
    // the search exits through an exception.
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

bool HasExtension(const ArcFormatRecord& f, std::u16string_view ext) {
    // An empty extension, as from a name without a dot, never matches.
    if (ext.empty()) return false;
    for (const ArcExtensionRecord& e : f.extensions)
        if (platform::EqualsNoCase(e.extension, ext)) return true;
    return false;
}

std::u16string DefaultNameFor(const ArcFormatRecord& f, std::u16string_view fileName) {
    if (f.extensions.empty()) return {};
    const std::u16string ext = NameExtension(fileName);
    // When no extension record matches the file's, the format's first record is used.
    const ArcExtensionRecord* chosen = &f.extensions.front();
    for (const ArcExtensionRecord& e : f.extensions)
        if (platform::EqualsNoCase(e.extension, ext)) {
            chosen = &e;
            break;
        }
    return MakeDefaultItemName(fileName, chosen->extension, chosen->addExtension);
}

HResult ReadHead(void* stream, std::span<const uint8_t>& head) {
    // The buffer is reused on each call of the thread, so the returned span is valid only until
    // the next ReadHead on that thread.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < kSignatureHeadBytes) buffer.resize(kSignatureHeadBytes);
    head = {};
    uint64_t n = kSignatureHeadBytes;
    // Seeks to the start so the head is read from offset 0 whatever earlier reads did.
    const HResult seek = TableOf<InStreamVtbl>(stream).Seek(stream, 0, 0, nullptr);
    if (seek != kOk) return seek;
    const HResult r = ReadStreamFull(stream, buffer.data(), n);
    // A short read still sets the head to the bytes read, and its result code is returned beside
    // it.
    head = std::span<const uint8_t>(buffer.data(), size_t(std::min<uint64_t>(n, kSignatureHeadBytes)));
    return r;
}

HResult OpenByType(CArcCodecHost& host, const std::vector<int32_t>& order, void* stream, std::u16string_view fileName,
                   void* callback, ComRef& archive, int32_t& formatIndex, std::u16string& defaultName) {
    for (const int32_t index : order) {
        // Each try starts again from offset 0, since the previous handler may have moved the
        // stream.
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
        // kFalse means the stream is not in this format, so the handler is closed and the next is
        // tried. Any other failure ends the search with that code.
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
        // The default item name uses the extension record matching the file's name.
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
    // An empty stream gives nothing to identify, so no format is tried.
    if (head.empty()) return kFalse;
    const std::vector<int32_t> order = OrderFormats(host, fileName, head);
    return OpenByType(host, order, stream, fileName, callback, archive, formatIndex, defaultName);
}

std::u16string NameExtension(std::u16string_view fileName) {
    // Example: "a.tar.gz" gives "gz".
    const size_t dot = fileName.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    return std::u16string(fileName.substr(dot + 1));
}

std::vector<int32_t> OrderFormats(const CArcCodecHost& host, std::u16string_view fileName,
                                  std::span<const uint8_t> head) {
    const std::u16string ext = NameExtension(fileName);
    std::vector<int32_t> byExtension, others;
    for (size_t i = 0; i < host.formats.size(); ++i) {
        const ArcFormatRecord& f = host.formats[i];
        // WIM files have the program's own reader, tried before this opener:
        // what it refuses stays refused.
        if (platform::EqualsNoCase(f.name, u"wim")) continue;
        // A format without a matching extension and without any signature is left out of the order
        // entirely.
        if (HasExtension(f, ext)) byExtension.push_back(int32_t(i));
        else if (HasSignature(f)) others.push_back(int32_t(i));
    }
    std::vector<int32_t> order;
    // With exactly one format named by the extension, no signature search is made. That format
    // comes first, then the signature formats in registry order.
    if (byExtension.size() == 1) {
        order = byExtension;
        // Example: a file ending in ".001" whose head passes IsRarFirstVolume has "rar" moved
        // ahead of the one extension format and removed from the rest, so it appears only once.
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
        // The key is built as first byte plus second byte times 256, the same way as the lookup
        // over the head below. Signatures shorter than two bytes are never searched for.
        if (f.signature.size() >= 2) chains.Add(uint16_t(f.signature[0] | f.signature[1] << 8), {index, &f.signature});
        for (const std::vector<uint8_t>& s : f.multiSignatures)
            if (s.size() >= 2) chains.Add(uint16_t(s[0] | s[1] << 8), {index, &s});
    }
    std::vector<int32_t> found;
    for (size_t at = 0; at + 1 < head.size(); ++at) {
        std::vector<SignatureCandidate>& chain = chains[uint16_t(head[at] | head[at + 1] << 8)];
        for (size_t k = 0; k < chain.size();) {
            const std::vector<uint8_t>& s = *chain[k].signature;
            // The length check keeps the comparison inside the head. at + 1 < head.size() keeps
            // the subtraction from wrapping.
            if (s.size() <= head.size() - at && std::equal(s.begin(), s.end(), head.begin() + ptrdiff_t(at))) {
                if (std::find(found.begin(), found.end(), chain[k].format) == found.end())
                    found.push_back(chain[k].format);
                // A matched signature leaves its chain, so later offsets skip it. A format with
                // several signatures is still listed only once in found.
                chain.erase(chain.begin() + ptrdiff_t(k));
            } else {
                ++k;
            }
        }
    }
    std::vector<int32_t> result = found;
    // Formats whose signatures were not found follow, in the extension-then-registry order.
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

namespace {

// The stream opened in the one format; empty when it is not.
ComRef OpenInFormat(CArcCodecHost& host, int32_t format, const ComRef& stream, std::u16string_view name,
                    void* callback) {
    ComRef archive;
    int32_t opened = -1;
    std::u16string defaultName;
    // A null stream or any result other than kOk gives an empty reference.
    if (!stream || OpenByType(host, {format}, stream.get(), name, callback, archive, opened, defaultName) != kOk)
        return {};
    return archive;
}

}  // namespace

PiecesOpener FilePiecesOpener(CArcCodecHost& host, const std::u16string& path, int32_t format,
                              const std::u16string& fileName, void* callback, std::vector<StreamPatch> patches) {
    // host is captured by reference and must outlive the opener. The path, names and patches are
    // copied, so each call opens a fresh stream over the given pieces.
    return [&host, path, format, fileName, callback, patches](const std::vector<StreamPiece>& pieces) -> ComRef {
        HResult error = kOk;
        return OpenInFormat(host, format, OpenFileInStream(path, &error, pieces, patches), fileName, callback);
    };
}

PiecesOpener InnerPiecesOpener(CArcCodecHost& host, ArchiveLinkState& link, int32_t format, const std::u16string& name,
                               void* callback) {
    return [&host, &link, format, name, callback](const std::vector<StreamPiece>& pieces) -> ComRef {
        // A duplicate descriptor gives this stream its own handle on the inner temporary file.
        // link is captured by reference and must outlive the opener.
        foundation::UniqueFile reader(platform::FileFromDescriptor(
            ::fcntl(platform::FileDescriptor(link.innerTemp.get()), F_DUPFD_CLOEXEC, 0)));
        if (!reader) return {};
        return OpenInFormat(host, format, MakeFileInStream(std::move(reader), name, pieces), name, callback);
    };
}

}  // namespace containers::archive
