// Zips made by zip, one field of a local header (or of the central directory)
// then changed: the entries are listed as unzip lists them, from the central
// directory; each file reads as unzip extracts it or fails, never as other
// bytes; and the damage is told.

#include "tests/containers/archive/arc_fixture.h"

#include <map>

#include "containers/archive/arc_link.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"

namespace containers::archive {
namespace {

using namespace arctest;

class ZipLocalHeaders : public ArchiveTest {};

// The source: a folder entry first ("sub/", whose local header is the
// archive's first), then files stored and deflated.
constexpr const char* kMakeZip =
    "mkdir -p src/sub/deep && cd src && printf 'hello\\n' > a.txt && seq 1 3000 > sub/b.txt"
    " && seq 1 50 > sub/deep/c.txt && head -c 5000 /dev/urandom > sub/r.bin"
    " && touch -d '2020-01-01 00:00 UTC' a.txt sub/* sub/deep/* sub sub/deep && zip -qr -X ../z.zip sub a.txt";

// Adds `delta` to the byte at `field` of record `record` (k-th "PK\3\4" local
// header, or "cdK", the k-th central directory entry).
std::string Patch(const std::string& record, int field, int delta) {
    const bool central = record.rfind("cd", 0) == 0;
    const std::string k = central ? record.substr(2) : record;
    return std::string("python3 -c \"b=bytearray(open('z.zip','rb').read());m=b'PK") + (central ? "\\1\\2" : "\\3\\4") +
           "';i=-1\nfor _ in range(" + k + "+1): i=b.find(m,i+1)\nb[i+" + std::to_string(field) + "]=(b[i+" +
           std::to_string(field) + "]+" + std::to_string(delta) + ")%256;open('m.zip','wb').write(b)\"";
}

TEST_F(ZipLocalHeaders, EntriesReadAsUnzipReadsThemOrFailAndTheDamageIsTold) {
    qvtest::RunOk("cd " + dir_.path() + " && " + kMakeZip);
    const struct {
        const char* name;
        std::string patch;
        bool readsWhole;    // unzip extracts every file right: so do we
        bool toldAtOpen;    // the damage is told when the zip is opened
    } rows[] = {
        // The case the library read as a chain of local headers and listed
        // "sub/" alone.
        {"first header's packed size", Patch("0", 18, 1), true, true},
        {"first header's packed size, high byte", Patch("0", 21, 0x80), true, true},
        {"first header's size", Patch("0", 22, 1), true, true},
        {"a file's packed size", Patch("1", 18, 1), true, true},
        {"a file's size", Patch("1", 22, 1), true, true},
        // unzip fails these items: so may we, but never with other bytes.
        // (unzip takes a stored entry's local packed size, and finds the
        // next entry overlapped.)
        {"a stored file's packed size", Patch("4", 19, 1), false, true},
        {"a file's name length", Patch("1", 26, 1), false, false},
        {"a file's CRC", Patch("1", 14, 1), false, false},
        {"a file's method", Patch("1", 8, 1), false, false},
        {"the directory's offset of a file's header", Patch("cd1", 42, 1), false, false},
    };
    const std::set<std::string> names = [&] {
        std::set<std::string> out;
        const std::string text = qvtest::RunOk("cd " + dir_.path() + " && unzip -Z1 z.zip");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.insert(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }();
    const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/deep/c.txt", "sub/r.bin"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::RunOk("cd " + dir_.path() + " && rm -rf m.zip ref && " + row.patch +
                      " && (unzip -qq -o m.zip -d ref >/dev/null 2>&1; true)");
        // unzip's verdict on each file: its bytes equal the source's.
        std::map<std::string, bool> unzipRight;
        for (const std::string& f : files) {
            const std::string ref = *this / ("ref/" + f);
            unzipRight[f] = qvtest::Run("cmp -s " + ref + " " + (*this / ("src/" + f))).exitCode == 0;
        }
        if (row.readsWhole) {
            for (const std::string& f : files) ASSERT_TRUE(unzipRight[f]) << f;
        }

        PasswordAnswer quiet(nullptr);
        ScopedAnswer services{&quiet};
        int code = -1;
        image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / "m.zip"), false, 0, &code));
        ASSERT_TRUE(ctx) << code;
        EXPECT_EQ(Listing(*ctx), names);
        const bool toldAtOpen = (ctx->warningBits & foundation::image_warning::kDirectoryError) != 0;
        EXPECT_EQ(toldAtOpen, row.toldAtOpen) << N(ctx->warningText);
        if (row.toldAtOpen) {
            EXPECT_FALSE(ctx->warningText.empty());
            EXPECT_FALSE(quiet.log.empty());
        }
        bool anyFailed = false;
        for (const std::string& f : files) {
            image::ImageItem* item = image::FindItemByPath(ctx.get(), ctx->rootFolder, U(f));
            ASSERT_NE(item, nullptr) << f;
            std::vector<uint8_t> bytes;
            foundation::ResetOperationStatus();
            const bool read = ItemBytes(*ctx, *item, bytes, *this / "out.bin");
            if (!read) {
                anyFailed = true;
                EXPECT_FALSE(row.readsWhole) << f;
                continue;
            }
            EXPECT_EQ(bytes, qvtest::ReadFileBytes(*this / ("src/" + f))) << f;
        }
        foundation::ResetOperationStatus();
        // Damage no one told is the fault this table guards against.
        EXPECT_TRUE(toldAtOpen || anyFailed);
    }
}

// A sound zip, and one with a self-extractor's bytes before it, have nothing
// to put right and nothing told.
TEST_F(ZipLocalHeaders, SoundZipsAreReadAsTheyAre) {
    qvtest::RunOk("cd " + dir_.path() + " && " + kMakeZip + " && cd .. && head -c 3000 /dev/urandom > sfx.zip"
                  " && cat z.zip >> sfx.zip && zip -qA sfx.zip && zip -q -X -fz z64.zip src/a.txt");
    for (const char* name : {"z.zip", "sfx.zip", "z64.zip"}) {
        SCOPED_TRACE(name);
        int code = -1;
        image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / name), false, 0, &code));
        ASSERT_TRUE(ctx) << code;
        EXPECT_EQ(ctx->warningBits & foundation::image_warning::kDirectoryError, 0) << N(ctx->warningText);
        EXPECT_TRUE(LinkOf(*ctx)->patches.empty());
    }
}

}  // namespace
}  // namespace containers::archive
