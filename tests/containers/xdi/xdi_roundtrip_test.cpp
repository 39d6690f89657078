// XDI images made by our writer from a shell-made tree: read back by our
// reader (extracted, diff -r against the tree) and by the independent layout
// reader (tests/containers/mzp/mzp_oracle.py --xdi), whose decoded ISO image
// 7z then extracts; single files, three parts, a password and a comment.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "codecs/crc32.h"
#include "containers/mzp/mzp_format.h"
#include "containers/xdi/xdi_volume_services.h"
#include "foundation/byte_order.h"
#include "foundation/file_io.h"
#include "containers/xdi/xdi_container.h"
#include "containers/xdi/xdi_header_layout.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/services.h"
#include "image/build/add_disk_files.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/containers/chunk_image_fixture.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/peak_memory.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// Converts UTF-8 test paths to the UTF-16 strings the app's path and open calls take.
std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Path of the independent Python layout reader; each test run calls it with --xdi to decode an
// image into a plain ISO file.
const std::string kOracle = std::string(QV_TEST_SOURCE_DIR) + "/tests/containers/mzp/mzp_oracle.py";

// Password services that answer every prompt with the fixed text in `password`; an empty password
// declines the prompt.
class PasswordAnswer final : public image::IPasswordServices {
public:
    std::string password;
    bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
        if (password.empty()) return false;
        // The whole buffer is cleared first so no bytes of an earlier, longer answer trail after
        // the new one.
        std::memset(ctx->outputPassword.data(), 0, ctx->outputPassword.size());
        std::memcpy(ctx->outputPassword.data(), password.data(), password.size());
        return true;
    }
};

// Installs the readers and this fixture's password services, then builds the source tree the tests
// pack; TearDown undoes both in reverse order.
class XdiRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        app::InstallReaders();
        // The previous services are kept so TearDown can put them back.
        previous_ = image::SetPasswordServices(&dialogs_);
        // The tree holds `seq 1 50000` (288894 bytes), 2300000 random bytes, an empty file and a
        // two-byte file. That is about 2.47 MiB, so 1 MiB volumes give three parts, and the random
        // data keeps compression from shrinking the image.
        RunOk("cd " + ShellQuote(dir_.path()) +
              " && mkdir -p src/sub && seq 1 50000 > src/text.txt && head -c 2300000 /dev/urandom > src/sub/r.bin"
              " && : > src/empty && echo x > src/sub/x");
    }
    void TearDown() override {
        image::SetPasswordServices(previous_);
        app::UninstallReaders();
    }

    treetest::TreeDocument faces_;
    // Installed as the password services in SetUp; each case sets its password before opening.
    PasswordAnswer dialogs_;
    image::IPasswordServices* previous_ = nullptr;
    qvtest::TempDir dir_;
};

TEST_F(XdiRoundTrip, EveryLayoutReadsBackByBothReaders) {
    struct Case {
        const char* name;
        int level;
        const char* password;
        bool split;
        const char* comment;
        std::vector<std::string> files;
    };
    // Each case saves the tree with one set of options and lists the file names the save must
    // produce.
    const Case cases[] = {
        {"level 0", 0, "", false, "", {"a.xdi"}},
        {"level 1 with LZMA", 1, "", false, "", {"a.xdi"}},
        {"password and comment", 0, "secret", false, "an XDI comment", {"a.xdi"}},
        {"three parts", 0, "", true, "", {"a.part01.xdi", "a.part02.xdi", "a.part03.xdi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's images and extracted trees, so `ls` and both diffs see only
        // this case's output.
        RunOk("rm -rf " + ShellQuote(dir_.path()) + "/*.xdi " + ShellQuote(dir_ / "ours") + " " +
              ShellQuote(dir_ / "peer"));
        image::DocumentPtr doc(image::NewIsoDocument());
        // Adding the tree returns 1 on success.
        ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "src"), nullptr), 1);
        doc->compressionLevel = c.level;
        if (*c.password) {
            doc->passwordEnabled = 1;
            std::strcpy(doc->outputPassword.data(), c.password);
        }
        if (c.split) {
            doc->splitOutput = 1;
            // 1 << 20 = 1048576-byte volumes. The tree of about 2.6 MB then needs exactly three
            // parts.
            doc->volumeSize = 1 << 20;
        }
        if (*c.comment) {
            doc->archiveComment = c.comment;
            doc->archiveCommentPresent = 1;
        }
        // On failure the assertion prints the operation status the save left.
        ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "a.xdi"), -1, nullptr), 0) << foundation::OperationStatus.load();
        // Releases the written document before the image is opened again from disk.
        doc.reset();
        std::string expected;
        // `ls` prints one name per line in sorted order, and the zero-padded part numbers sort in
        // part order.
        for (const std::string& f : c.files) expected += f + "\n";
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir_.path()) + " && ls *.xdi"), expected);
        const std::string first = dir_ / c.files[0];

        // Cases without a password set this to empty, so any prompt is declined.
        dialogs_.password = c.password;
        // Opened by the first part's path only; the whole tree must still extract from it.
        image::DocumentPtr opened(app::OpenImageByPath(U(first), false, true, false));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->formatCode, image::format_code::kXdi);
        // The comment must survive the round trip; it is empty for the cases that set none.
        EXPECT_EQ(opened->archiveComment, c.comment);
        app::ExtractRequest request;
        request.destination = U(dir_ / "ours");
        request.allFiles = true;
        // An empty selection with allFiles extracts the whole tree, and the call returns 1 on
        // success.
        EXPECT_EQ(app::ExtractItems(opened.get(), opened->rootFolder, {}, request, nullptr), 1);
        opened.reset();
        // `diff -r` fails on any difference, so "same" is printed only when the trees match.
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir_ / "ours") + " " + ShellQuote(dir_ / "src") + " && echo same"),
                  "same\n");

        // The password goes to the layout reader as a quoted argument, which is an empty string
        // for the unprotected cases.
        RunOk("python3 " + ShellQuote(kOracle) + " --xdi " + ShellQuote(first) + " " + ShellQuote(dir_ / "img.iso") +
              " " + ShellQuote(c.password));
        // 7z reads the decoded ISO, so the layout reader's decoding is checked against the source
        // tree too.
        RunOk("7z x -bd -y -o" + ShellQuote(dir_ / "peer") + " " + ShellQuote(dir_ / "img.iso") + " >/dev/null");
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir_ / "peer") + " " + ShellQuote(dir_ / "src") + " && echo same"),
                  "same\n");
        if (c.split) {
            // The second part file holds archive bytes [size1, size1 + size2 - 40) from byte 40 on.
            const auto p1 = qvtest::ReadFileBytes(first);
            const auto p2 = qvtest::ReadFileBytes(dir_ / c.files[1]);
            // At least 40 bytes are needed so the fields at 24 and 32 can be read.
            ASSERT_GE(p2.size(), 40u);
            // The second part's field at 24 must equal the whole first part's length: the archive
            // bytes that lie before it.
            EXPECT_EQ(foundation::ReadLE64(&p2[24]), p1.size());
            // The field at 32 must equal the second part's own file length.
            EXPECT_EQ(foundation::ReadLE64(&p2[32]), p2.size());
            // The first part must record its own file length at byte 57.
            EXPECT_EQ(foundation::ReadLE64(&p1[57]), p1.size());
        }
    }
}

// Patches single fields of a good one-file image, recomputes the header CRC where possible, and
// checks whether OpenXdi accepts or refuses each result.
TEST_F(XdiRoundTrip, HeaderEdges) {
    image::DocumentPtr doc(image::NewIsoDocument());
    ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "src"), nullptr), 1);
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "a.xdi"), -1, nullptr), 0);
    const std::vector<uint8_t> good = qvtest::ReadFileBytes(dir_ / "a.xdi");
    struct Edit {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
        bool opens;
    };
    const Edit edits[] = {
        {"unchanged", [](std::vector<uint8_t>&) {}, true},
        {"header length 64", [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[4], 64); }, false},
        {"header length 9 MB", [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[4], 9u << 20); }, false},
        {"100 parts", [](std::vector<uint8_t>& b) { b[55] = 100; }, false},
        {"version 2", [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[12], 2); }, true},
        {"block size 0", [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[25], 0); }, false},
        {"first block inside the table", [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[20], 65); }, false},
    };
    for (const Edit& e : edits) {
        std::vector<uint8_t> bytes = good;
        e.apply(bytes);
        const uint32_t length = foundation::ReadLE32(&bytes[4]);
        // The CRC can only be recomputed when the declared header length is at least 65 and fits
        // in the file. The 64-byte and 9 MB edits (9u << 20 = 9437184, more than the roughly 2.6
        // MB file) keep the old CRC.
        if (length >= 65 && length <= bytes.size()) {
            // The CRC field is zeroed before the CRC is taken over a range that includes it.
            std::memset(&bytes[8], 0, 4);
            foundation::WriteLE32(&bytes[8], codecs::Crc32(bytes.data(), length));
        }
        qvtest::WriteFileBytes(dir_ / "e.xdi", bytes.data(), bytes.size());
        image::ImageContext ctx;
        ctx.imagePath = U(dir_ / "e.xdi");
        ctx.imageHandle.reset(foundation::OpenFileForRead(ctx.imagePath));
        containers::XdiContainer* c = containers::OpenXdi(ctx, ctx.imagePath, ctx.imageHandle.get());
        EXPECT_EQ(c != nullptr, e.opens) << e.name;
        // A version-2 header still opens, but the container must flag it as unsupported.
        if (c && std::string(e.name) == "version 2") {
            EXPECT_TRUE(c->unsupportedVersion);
        }
        containers::CloseXdi(c);
    }
}

// Part sizes are declared by the headers; they bound every block and the
// table, so they are held to the files: a part that claims more than its file
// holds is refused, and an image of 2^31 sectors (a table of about 150 MB)
// costs no more memory than the files hold.
TEST_F(XdiRoundTrip, PartSizesAreHeldToTheFiles) {
    image::DocumentPtr doc(image::NewIsoDocument());
    ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "src"), nullptr), 1);
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "a.xdi"), -1, nullptr), 0);
    const std::vector<uint8_t> good = qvtest::ReadFileBytes(dir_ / "a.xdi");
    namespace f = containers::xdi_header;
    namespace part = containers::xdi_part;
    // Each row makes a first part, and optionally a header-only second part, whose declared sizes
    // exceed what their files hold.
    struct Row {
        const char* name;
        uint16_t parts;
        uint64_t firstBytes;         // 0: the file's own size
        uint64_t secondClaimsBytes;  // in a 40-byte second part, 0: none
    };
    const Row rows[] = {
        {"one part that claims 1 TB", 1, uint64_t(1) << 40, 0},
        {"a second part of 40 bytes that claims 1 TB", 2, 0, uint64_t(1) << 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = good;
        foundation::WriteLE16(&bytes[f::kPartCount], row.parts);
        // The first row's first part claims 1 TB. The second row's first part declares its real
        // length, so only the second part lies.
        foundation::WriteLE64(&bytes[f::kFirstPartBytes], row.firstBytes ? row.firstBytes : bytes.size());
        // INT32_MAX * 2048 = 4398046509056 bytes, an image of 2^31 - 1 sectors, whose block table
        // would be far larger than the file.
        foundation::WriteLE64(&bytes[f::kImageBytes], uint64_t(INT32_MAX) * 2048);
        const uint32_t length = foundation::ReadLE32(&bytes[f::kHeaderLength]);
        std::memset(&bytes[f::kCrc], 0, 4);
        // The header length is not edited here, so the CRC is taken over the header length the
        // writer produced.
        foundation::WriteLE32(&bytes[f::kCrc], codecs::Crc32(bytes.data(), length));
        qvtest::WriteFileBytes(dir_ / "d.part01.xdi", bytes.data(), bytes.size());
        if (row.secondClaimsBytes) {
            // The buffer starts zeroed, so every field not written below, including the CRC field,
            // is zero.
            std::vector<uint8_t> head(containers::kXdiPartHeaderBytes, 0);
            std::memcpy(&head[part::kMagic], f::kMagicText, f::kMagicBytes);
            foundation::WriteLE32(&head[part::kHeaderLength], uint32_t(head.size()));
            foundation::WriteLE32(&head[part::kVersion], 1);
            foundation::WriteLE32(&head[part::kMark], part::kMarkWritten);
            foundation::WriteLE32(&head[part::kDataOffset], uint32_t(head.size()));
            // The bytes before this part match the real first part, so only the claimed file size
            // (1 TB against 40 bytes) is false.
            foundation::WriteLE64(&head[part::kBytesBefore], bytes.size());
            foundation::WriteLE64(&head[part::kFileBytes], row.secondClaimsBytes);
            foundation::WriteLE32(&head[part::kCrc], codecs::Crc32(head.data(), head.size()));
            qvtest::WriteFileBytes(dir_ / "d.part02.xdi", head.data(), head.size());
        }
        image::ImageContext ctx;
        ctx.imagePath = U(dir_ / "d.part01.xdi");
        ctx.imageHandle.reset(foundation::OpenFileForRead(ctx.imagePath));
        // Measures memory growth across OpenXdi only; 32 << 20 = 33554432 bytes must bound it,
        // well under the table a 2^31-sector image would need.
        qvtest::PeakMemory peak;
        containers::XdiContainer* c = containers::OpenXdi(ctx, ctx.imagePath, ctx.imageHandle.get());
        EXPECT_EQ(c, nullptr);
        containers::CloseXdi(c);
        EXPECT_LT(peak.GrowthBytes(), uint64_t(32) << 20);
    }
}

// An image cut short (a download that stopped, a first part cut) opens with
// the blocks its files still hold: the ISO's tree is listed, its sectors read
// as the ISO's up to the cut and fail past it (never as zeros), and the
// damage is told naming the first block lost or the part cut. One cut before
// the blocks its file system needs, or inside its block table, is refused
// with that text.
TEST_F(XdiRoundTrip, CutImagesListWhatTheyHold) {
    // Builds the test ISO `t.iso` in the temp directory; each row re-saves it as XDI.
    chunktest::MakeIso(dir_);
    namespace f = containers::xdi_header;
    // Halfway between the header's end and the first block.
    constexpr auto MiddleOfTable = [](const std::vector<uint8_t>& b) {
        // Only the low 24 bits of the first-block field are taken as the offset. The midpoint lies
        // between the header's end and that offset, which is inside the block table.
        return (size_t(foundation::ReadLE32(&b[f::kHeaderLength])) +
                (foundation::ReadLE32(&b[f::kFirstBlock]) & 0xFFFFFF)) / 2;
    };
    struct Row {
        const char* name;
        bool split;                                  // parts of 128 KB
        size_t (*keep)(const std::vector<uint8_t>&);  // bytes kept of the first file
        bool opens;
        const char* told;
    };
    // In the fourth row the 128 KB part is cut by 20000 bytes, so 131072 - 20000 = 111072 bytes
    // remain, as the expected message states.
    const Row rows[] = {
        {"cut at three quarters", false, [](const std::vector<uint8_t>& b) { return b.size() * 3 / 4; }, true,
         "The image is cut short: "},
        {"cut 10 bytes into its first block", false,
         [](const std::vector<uint8_t>& b) { return size_t(foundation::ReadLE32(&b[f::kFirstBlock]) & 0xFFFFFF) + 10; },
         false, "The image is cut short: "},
        {"cut inside its block table", false, MiddleOfTable, false, "The image is cut short: its chunk table (bytes "},
        {"the first of three parts cut by 20 KB", true, [](const std::vector<uint8_t>& b) { return b.size() - 20000; },
         true, "The first volume is cut short: it holds 111072 of the 131072 bytes declared for it"},
        {"the first of three parts cut inside its block table", true, MiddleOfTable, false,
         "The first volume is cut short: it holds "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's parts before saving again.
        RunOk("rm -f " + ShellQuote(dir_.path()) + "/*.xdi");
        {
            image::DocumentPtr doc = chunktest::Open(dir_ / "t.iso");
            ASSERT_TRUE(doc);
            if (row.split) {
                doc->splitOutput = 1;
                // 131072-byte volumes; the test ISO must come out as exactly three parts, as the
                // listing below checks.
                doc->volumeSize = 131072;
            }
            ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "c.xdi"), -1, nullptr), 0);
        }
        const std::string path = dir_ / (row.split ? "c.part01.xdi" : "c.xdi");
        ASSERT_EQ(RunOk("cd " + ShellQuote(dir_.path()) + " && ls *.xdi"),
                  row.split ? "c.part01.xdi\nc.part02.xdi\nc.part03.xdi\n" : "c.xdi\n");
        // What the whole image holds, read by the independent layout reader.
        RunOk("python3 " + ShellQuote(kOracle) + " --xdi " + ShellQuote(path) + " " + ShellQuote(dir_ / "img.iso") +
              " ''");
        // The decoded ISO of the uncut image; sectors read from the cut image are compared against
        // it.
        const std::vector<uint8_t> iso = qvtest::ReadFileBytes(dir_ / "img.iso");
        const std::vector<uint8_t> good = qvtest::ReadFileBytes(path);
        // Only the first file is shortened; the other parts keep their full length.
        qvtest::WriteFileBytes(path, good.data(), row.keep(good));
        foundation::ScriptedUiServices ui;
        // Message boxes are captured by the scripted UI for the refused rows to inspect.
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        image::DocumentPtr doc = chunktest::Open(path);
        EXPECT_EQ(bool(doc), row.opens);
        // A mismatch has already failed the check; skipping avoids using a null document.
        if (bool(doc) != row.opens) continue;
        std::string text;
        if (doc) {
            EXPECT_EQ(doc->formatCode, image::format_code::kXdi);
            EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
            EXPECT_TRUE(doc->rootFolder && doc->rootFolder->firstItem);
            text = platform::Utf16ToUtf8(doc->warningText);
            // The document still spans the whole ISO, not just the part that survived the cut.
            ASSERT_EQ(size_t(doc->endSector) * 2048, iso.size());
            std::vector<uint8_t> sector(2048);
            // Sector 16, where ISO 9660 volume descriptors begin, must still read, since the tree
            // was listed.
            EXPECT_EQ(image::ReadImageSectors(*doc, 16, sector.data(), 1), 1);
            int32_t failing = 0;
            // Each sector must either fail or equal the ISO; a sector read as zeros past the cut
            // would fail the compare.
            for (int32_t s = 0; s < doc->endSector; ++s) {
                if (image::ReadImageSectors(*doc, s, sector.data(), 1) != 1) {
                    ++failing;
                    continue;
                }
                ASSERT_EQ(std::memcmp(sector.data(), iso.data() + size_t(s) * 2048, 2048), 0) << "sector " << s;
            }
            EXPECT_GT(failing, 0);
        } else {
            // A refused open must show exactly one message, and that message holds the expected
            // text.
            ASSERT_EQ(ui.Boxes().size(), 1u);
            text = platform::Utf16ToUtf8(ui.Boxes()[0].request.text);
        }
        EXPECT_NE(text.find(row.told), std::string::npos) << text;
    }
}

// Random mutations with the header CRC made right again, so they reach the
// table, the blocks and the comment: every open ends and reads fail cleanly.
TEST_F(XdiRoundTrip, RandomMutationsEndCleanly) {
    image::DocumentPtr doc(image::NewIsoDocument());
    ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "src"), nullptr), 1);
    doc->archiveComment = "comment";
    doc->archiveCommentPresent = 1;
    ASSERT_EQ(app::SaveDocument(*doc, U(dir_ / "a.xdi"), -1, nullptr), 0);
    const std::vector<uint8_t> good = qvtest::ReadFileBytes(dir_ / "a.xdi");
    // A fixed seed makes the 300 rounds repeat identically.
    std::mt19937 rng(4145);
    std::vector<uint8_t> sector(2048);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        // Flips one to six single bits in each round.
        for (int i = 0, n = 1 + int(rng() % 6); i < n; ++i) {
            // Three flips in four land in the first 300 bytes, where the header lies; the rest may
            // land anywhere in the file.
            const size_t span = rng() % 4 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 300);
            bytes[rng() % span] ^= uint8_t(1u << (rng() % 8));
        }
        // One round in eight also truncates the file to a random shorter length, from 0 up to one
        // byte less than its size.
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        // A file under 8 bytes has no length field; a length of 0 skips the CRC repair.
        const uint32_t length = bytes.size() >= 8 ? foundation::ReadLE32(&bytes[4]) : 0;
        if (length >= 65 && length <= bytes.size()) {
            std::memset(&bytes[8], 0, 4);
            foundation::WriteLE32(&bytes[8], codecs::Crc32(bytes.data(), length));
        }
        qvtest::WriteFileBytes(dir_ / "m.xdi", bytes.data(), bytes.size());
        image::ImageContext ctx;
        ctx.imagePath = U(dir_ / "m.xdi");
        ctx.imageHandle.reset(foundation::OpenFileForRead(ctx.imagePath));
        containers::XdiContainer* c = containers::OpenXdi(ctx, ctx.imagePath, ctx.imageHandle.get());
        // A refused image ends the round; only opened images go on to be read.
        if (!c) continue;
        // Reads every fifth sector of at most the first 2048. The results are not checked; each
        // read and the close must simply return.
        for (uint64_t s = 0; s < std::min<uint64_t>(c->totalSectors, 2048); s += 5)
            containers::CopyXdiSector(*c, uint32_t(s), sector.data());
        containers::CloseXdi(c);
    }
}

TEST(XdiParts, StandInOpensNoMissingPart) {
    // The error is cleared first, so the check sees only the error this call sets.
    platform::SetLastError(0);
    // Part index 2 with a null argument must return null and report kErrorNotSupported.
    EXPECT_EQ(containers::OpenXdiPartFile(nullptr, 2), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotSupported);
}

}  // namespace
