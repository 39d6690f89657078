// What an item's packed bytes can hold under the method texts 7z l -slt shows
// for archives zip and 7z make: methods whose largest ratio is known are
// judged, any chain holding another method is not.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "containers/archive/arc_item_bounds.h"

namespace containers::archive {
namespace {

TEST(ArcItemBounds, MethodTextsOfRealArchives) {
    const struct {
        const char16_t* method;
        uint64_t packed;
        std::optional<uint64_t> most;
    } rows[] = {
        {u"Store", 12, 12},
        {u"Copy", 108894, 108894},
        {u"ZipCrypto Store", 24, 24},
        {u"Deflate", 44986, 44987ull * 1032},
        {u"Deflate:Maximum", 194103, 194104ull * 1032},
        {u"AES-256 Deflate", 100, 101ull * 1032},
        {u"Deflate64", 721813, 721814ull * 29128},
        {u"LZMA:191m", 28282, 28283ull * 8000},
        {u"LZMA2:24 BCJ", 10, 11ull * 8000},
        {u"Delta:4 LZMA2:17 7zAES", 10, 11ull * 8000},
        // Ratios we do not bound, chains of several coders, and no method.
        {u"BZip2", 25146, std::nullopt},
        {u"PPMD:o6:mem24", 100, std::nullopt},
        {u"BCJ2 LZMA2:17 LZMA:17:lc0:lp2 LZMA:17:lc0:lp2", 6191, std::nullopt},
        {u"", 45010, std::nullopt},
        // Saturates instead of wrapping.
        {u"Deflate", UINT64_MAX / 2, UINT64_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method, row.method + std::char_traits<char16_t>::length(row.method)));
        EXPECT_EQ(MostUnpackedBytes(row.method, row.packed), row.most);
    }
}

}  // namespace
}  // namespace containers::archive
