// A self-extracting archive end to end: saved with the stub program in front
// (the stub found in the install folder), then run as a program into a clean
// folder; what it extracts matches the source tree (diff -r), and the
// independent layout reader finds the archive behind the stub too. A program
// saved again keeps the settings its stub reads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "foundation/byte_order.h"
#include "foundation/settings.h"
#include "image/build/add_disk_files.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

TEST(SfxStub, ExtractsItsArchive) {
    treetest::TreeDocument faces;
    qvtest::TempDir dir;
    const std::string stub = std::string(QV_PROGRAM_DIR) + "/Quendravine.SFX";
    ASSERT_EQ(::access(stub.c_str(), X_OK), 0) << "the stub program is built with the programs";
    foundation::WriteSettingString(u"Install_Dir", U(QV_PROGRAM_DIR));
    RunOk("cd " + ShellQuote(dir.path()) +
          " && mkdir -p src/sub && seq 1 20000 > src/t.txt && head -c 300000 /dev/urandom > src/sub/r && : > src/e");
    app::InstallReaders();
    struct stat stubStat {};
    ASSERT_EQ(::stat(stub.c_str(), &stubStat), 0);
    struct Row {
        const char* password;
        int64_t volumeBytes;   // after the stub's share of volume 0; 0 for one file
        std::string files;     // what the save leaves beside the source
    } rows[] = {
        {"", 0, "s.exe\n"},
        {"pw", 0, "s.exe\n"},
        // The first volume is the program; the later ones are plain volumes
        // (each as large as the first, which holds the stub).
        {"", 100000, "s.part01.exe\ns.part02.mzp\n"},
        {"pw", 100000, "s.part01.exe\ns.part02.mzp\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.password) + (row.volumeBytes ? " in volumes" : ""));
        RunOk("rm -rf " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "peer") + " && rm -f " +
              ShellQuote(dir.path()) + "/s.*");
        image::DocumentPtr doc(image::NewMzpDocument());
        ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir / "src"), nullptr), 1);
        doc->selfExtracting = 1;
        if (*row.password) {
            doc->passwordEnabled = 1;
            std::strcpy(doc->outputPassword.data(), row.password);
        }
        if (row.volumeBytes) {
            doc->splitOutput = 1;
            doc->volumeSize = int64_t(stubStat.st_size) + row.volumeBytes;
        }
        ASSERT_EQ(app::SaveDocument(*doc, U(dir / "s.mzp"), -1, nullptr), 0);
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir.path()) + " && ls -d s.*"), row.files);
        const std::string program = dir / row.files.substr(0, row.files.find('\n'));
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0) << "the name takes the program extension";
        EXPECT_NE(st.st_mode & S_IXUSR, 0u);
        const std::string args = *row.password ? std::string(" --password ") + row.password : "";
        RunOk("cd / && " + ShellQuote(program) + " " + ShellQuote(dir / "out") + args);
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "src") + " && echo same"),
                  "same\n");
        RunOk("python3 " + ShellQuote(std::string(QV_TEST_SOURCE_DIR) + "/tests/containers/mzp/mzp_oracle.py") + " " +
              ShellQuote(program) + " " + ShellQuote(dir / "peer") + " " + ShellQuote(row.password));
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir / "peer") + " " + ShellQuote(dir / "src") + " && echo same"),
                  "same\n");
    }
    // Without its password the stub (of the last row's volumes) extracts nothing and says so.
    EXPECT_NE(qvtest::Run(ShellQuote(dir / "s.part01.exe") + " " + ShellQuote(dir / "none")).exitCode, 0);
    app::UninstallReaders();
}

// A program saved again keeps the settings its stub reads (the slots of its
// entry table), as a DAA program and as an MZP one; both still run and
// extract. The settings are put into a program the writer made, as the
// self-extracting options would leave them: slot 3 with five bytes.
TEST(SfxStub, AProgramSavedAgainKeepsItsSettings) {
    treetest::TreeDocument faces;
    qvtest::TempDir dir;
    const std::string stubPath = std::string(QV_PROGRAM_DIR) + "/Quendravine.SFX";
    foundation::WriteSettingString(u"Install_Dir", U(QV_PROGRAM_DIR));
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p src/sub && seq 1 20000 > src/t.txt && : > src/sub/e");
    app::InstallReaders();
    struct stat stubStat {};
    ASSERT_EQ(::stat(stubPath.c_str(), &stubStat), 0);
    const size_t stub = size_t(stubStat.st_size);
    {
        image::DocumentPtr doc(image::NewIsoDocument());
        ASSERT_EQ(image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir / "src"), nullptr), 1);
        doc->selfExtracting = 1;
        ASSERT_EQ(app::SaveDocument(*doc, U(dir / "first.daa"), -1, nullptr), 0);
    }
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / "first.exe");
    ASSERT_GT(bytes.size(), stub + 20);
    ASSERT_EQ(foundation::ReadLE32(&bytes[stub]), 7u);
    ASSERT_EQ(foundation::ReadLE32(&bytes[stub + 4]), 20u);
    const uint32_t base = uint32_t((stub + 20 + 1023) / 1024 * 1024);
    std::vector<uint8_t> record(33, 0);
    foundation::WriteLE32(&record[0], 7);
    foundation::WriteLE32(&record[4], 33);
    foundation::WriteLE32(&record[8], 1);
    foundation::WriteLE32(&record[20], 3);
    foundation::WriteLE32(&record[24], 5);
    std::memcpy(&record[28], "hello", 5);
    ASSERT_LE(stub + record.size(), base) << "the record fits in the padding";
    std::copy(record.begin(), record.end(), bytes.begin() + ptrdiff_t(stub));
    // Both copies of the end record give the table's new length.
    std::vector<uint8_t> end(28, 0);
    foundation::WriteLE32(&end[0], 5);
    foundation::WriteLE32(&end[4], 28);
    foundation::WriteLE32(&end[12], uint32_t(stub));
    foundation::WriteLE32(&end[16], 20);
    foundation::WriteLE32(&end[20], base);
    int patched = 0;
    for (auto at = std::search(bytes.begin() + ptrdiff_t(base), bytes.end(), end.begin(), end.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), end.begin(), end.end())) {
        foundation::WriteLE32(&*at + 16, 33);
        ++patched;
    }
    ASSERT_GE(patched, 1);
    qvtest::WriteFileBytes(dir / "first.exe", bytes.data(), bytes.size());

    struct Row {
        const char* name;
        int32_t format;
    } rows[] = {{"again.exe", -1}, {"mzp.exe", image::format_code::kMzp}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            image::DocumentPtr doc(app::OpenImageByPath(U(dir / "first.exe"), false, true, false));
            ASSERT_TRUE(doc);
            ASSERT_EQ(app::SaveDocument(*doc, U(dir / row.name), row.format, nullptr), 0);
        }
        const std::vector<uint8_t> again = qvtest::ReadFileBytes(dir / row.name);
        ASSERT_GT(again.size(), stub + record.size());
        EXPECT_TRUE(std::equal(record.begin(), record.end(), again.begin() + ptrdiff_t(stub)));
        RunOk("rm -rf " + ShellQuote(dir / "out") + " && cd / && " + ShellQuote(dir / row.name) + " " +
              ShellQuote(dir / "out"));
        EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "src") + " && echo same"),
                  "same\n");
    }
    app::UninstallReaders();
}

}  // namespace
