// Cabs made by gcab (stored and MSZIP) whose file entries claim more bytes
// than lie before the next file of their folder: the archive library refuses
// such a cab whole, cabextract reads every other file. We read every file as
// far as the next begins, name the entry and the one it ran into, and fail the
// run, on zarn list and zarn extract alike. The last file of a folder grown
// past its data fails alone, named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::string Zarn(const std::string& args) {
    return "TZ=UTC " + ShellQuote(std::string(QV_PROGRAM_DIR) + "/zarn") + " " + args + " </dev/null";
}

// File f into file t with the size field of each named entry (16 bytes
// before its name) grown by 1 MiB, its third byte's bit 4 flipped.
std::string GrowSizes(const std::string& f, const std::vector<std::string>& names, const std::string& t) {
    std::string flips;
    for (const std::string& name : names) flips += "b[b.find(b'" + name + "\\\\0')-16+2]^=0x10;";
    return "python3 -c \"b=bytearray(open('" + f + "','rb').read());" + flips + "open('" + t + "','wb').write(b)\"";
}

TEST(CabOverrun, EveryOtherFileReadAndTheEntryNamed) {
    qvtest::TempDir dir;
    const std::string files = "a.txt b.bin c.txt sub/d.bin sub/e.txt z_last.txt";
    RunOk("cd " + ShellQuote(dir.path()) +
          " && mkdir -p src/sub && cd src && printf alpha > a.txt && head -c 150000 /dev/urandom > b.bin"
          " && seq 1 8000 > c.txt && head -c 60000 /dev/urandom > sub/d.bin && seq 1 2000 > sub/e.txt"
          " && printf last > z_last.txt && gcab -c ../s.cab " + files + " && gcab -z -c ../z.cab " + files);
    struct Row {
        std::string name, make;
        std::string written;             // the files written, each equal to its source
        std::vector<std::string> told;   // in the run's message
        int exitCode;
    };
    const Row rows[] = {
        {"s.cab", "true", files, {}, 0},
        {"z.cab", "true", files, {}, 0},
        {"c.cab", GrowSizes("s.cab", {"c.txt"}, "c.cab"), files,
         {"The cab's entry of \"c.txt\" claims 1087469 bytes, which run into the data of \"sub/d.bin\", the next file "
          "of its folder: it is read as the 38893 bytes before them, and may not be whole."},
         255},
        {"cz.cab", GrowSizes("z.cab", {"c.txt"}, "cz.cab"), files, {"The cab's entry of \"c.txt\" claims 1087469 bytes"},
         255},
        {"two.cab", GrowSizes("s.cab", {"c.txt", "sub\\\\\\\\e.txt"}, "two.cab"), files,
         {"\"c.txt\" claims", "\"sub/d.bin\"", ", and so do 1 more entries: it is read as"}, 255},
        {"last.cab", GrowSizes("s.cab", {"z_last.txt"}, "last.cab"), "a.txt b.bin c.txt sub/d.bin sub/e.txt",
         {"z_last.txt"}, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir.path()) + " && " + row.make);
        const std::string file = dir / row.name;
        if (row.exitCode != 0) {
            // The peer reads every other file too, and fails.
            const qvtest::CommandResult peer =
                qvtest::Run("cabextract -q -d " + ShellQuote(dir / (row.name + ".peer")) + " " + ShellQuote(file));
            EXPECT_NE(peer.exitCode, 0) << peer.output;
            EXPECT_EQ(qvtest::Run("cd " + ShellQuote(dir / (row.name + ".peer")) + " && for f in a.txt b.bin sub/d.bin; do "
                                  "cmp " + ShellQuote(dir / "src") + "/$f $f || exit 1; done")
                          .exitCode,
                      0);
        }
        const std::string out = dir / (row.name + ".out");
        const qvtest::CommandResult x = qvtest::Run(Zarn("extract " + ShellQuote(file) + " / -od " + ShellQuote(out)));
        EXPECT_EQ(x.exitCode, row.exitCode) << x.output;
        for (const std::string& text : row.told) EXPECT_NE(x.output.find(text), std::string::npos) << text << "\n" << x.output;
        EXPECT_EQ(qvtest::Run("cd " + ShellQuote(out) + " && for f in " + row.written + "; do cmp " +
                              ShellQuote(dir / "src") + "/$f $f || exit 1; done")
                      .exitCode,
                  0)
            << x.output;
        if (row.exitCode == 0 || row.name == "last.cab") continue;
        const qvtest::CommandResult list = qvtest::Run(Zarn("list " + ShellQuote(file) + " / -r"));
        EXPECT_EQ(list.exitCode, row.exitCode) << list.output;
        for (const std::string& text : row.told) EXPECT_NE(list.output.find(text), std::string::npos) << text;
    }
}

}  // namespace
