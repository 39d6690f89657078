// ar, .deb and cpio (newc, odc, gzipped) archives with one damaged member
// header or size field, made by cpio, ar, dpkg-deb and gzip: read on past the
// damage to the next sound header as bsdtar reads a cpio, every member there
// written equal to its source, the damage named, and the run failing, on
// zarn list and zarn extract alike. Sound archives, a cpio followed by other
// data past its trailer among them, read whole and succeed.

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

// Changes bytes of file f into file t: at the offset the python expression
// `at` gives (b is the file's bytes), the byte `to`.
std::string Damage(const std::string& f, const std::string& at, const std::string& to, const std::string& t) {
    return "python3 -c \"b=bytearray(open('" + f + "','rb').read());at=" + at + ";b[at:at+len(" + to + ")]=" + to +
           ";open('" + t + "','wb').write(b)\"";
}

class MemberDamage : public ::testing::Test {
protected:
    void SetUp() override {
        RunOk("cd " + ShellQuote(dir_.path()) +
              " && mkdir src && cd src && printf alpha > a.txt && head -c 150000 /dev/urandom > b.bin"
              " && printf ccc > c.txt && head -c 250000 /dev/urandom > d.bin && printf eeeee > e.txt"
              " && printf last > z_last.txt && TZ=UTC touch -d '2020-01-02 03:04:05' *"
              " && printf 'a.txt\\nb.bin\\nc.txt\\nd.bin\\ne.txt\\nz_last.txt\\n' > ../names"
              " && cpio -o -H newc < ../names > ../t.newc 2>/dev/null && cpio -o -H odc < ../names > ../t.odc 2>/dev/null"
              " && ar rc ../t.a $(cat ../names)"
              " && cd .. && mkdir -p pkg/DEBIAN pkg/usr/share/p && cp src/a.txt src/d.bin pkg/usr/share/p"
              " && printf 'Package: p\\nVersion: 1\\nArchitecture: all\\nMaintainer: m <m@m>\\nDescription: d\\n'"
              " > pkg/DEBIAN/control && dpkg-deb --root-owner-group -Zgzip --build pkg p.deb >/dev/null"
              " && mkdir deb && cd deb && ar x ../p.deb");
    }
    qvtest::TempDir dir_;
};

TEST_F(MemberDamage, ReadOnPastTheDamageAndTold) {
    const std::string all = "a.txt b.bin c.txt d.bin e.txt z_last.txt";
    struct Row {
        std::string name, make;
        std::string from;                // the folder the written files must equal
        std::string written;             // the files written, each equal to its source there
        std::string lost;                // files not written
        std::vector<std::string> told;   // in the listing's message
        int exitCode;
    };
    // b.bin's header: newc's 110 bytes and odc's 76 before its name; ar's
    // begins with its name, its size field at +48 and its "`\n" at +58.
    const std::string newcB = "b.find(b'b.bin\\\\0')-110", odcB = "b.find(b'b.bin\\\\0')-76", arB = "b.find(b'b.bin/')";
    const std::string headerLost = "a.txt c.txt d.bin e.txt z_last.txt";
    const Row rows[] = {
        {"t.newc", "true", "src", all, "", {}, 0},
        {"t.odc", "true", "src", all, "", {}, 0},
        {"t.a", "true", "src", all, "", {}, 0},
        // The library leaves "debian-binary" out of a .deb's listing; ar x writes it.
        {"p.deb", "true", "deb", "debian-binary control.tar.gz data.tar.gz", "", {}, 0},
        {"tail.newc", "cp t.newc tail.newc && head -c 3000 /dev/urandom >> tail.newc", "src", all, "", {}, 0},
        {"h.newc", Damage("t.newc", newcB, "b'1'", "h.newc"), "src", headerLost, "b.bin",
         {"The member header at byte 124 (\"b.bin\") is damaged: the items up to the next sound header are not listed."},
         255},
        {"h.odc", Damage("t.odc", odcB, "b'1'", "h.odc"), "src", headerLost, "b.bin",
         {"The member header at byte 87 (\"b.bin\") is damaged"}, 255},
        {"h.cpio.gz", Damage("t.newc", newcB, "b'1'", "h.cpio") + " && gzip -c h.cpio > h.cpio.gz", "src", headerLost,
         "b.bin", {"The member header at byte 124 (\"b.bin\") is damaged"}, 255},
        {"h.a", Damage("t.a", arB + "+58", "b'X'", "h.a"), "src", headerLost, "b.bin",
         {"The member header at byte 74 (\"b.bin\") is damaged"}, 255},
        {"s.a", Damage("t.a", arB + "+48", "b'3'", "s.a"), "src", headerLost, "b.bin",
         {"The member at byte 74 (\"b.bin\") has a damaged size: its data do not end at the next member's header"}, 255},
        {"small.a", Damage("t.a", arB + "+48", "b'0'", "small.a"), "src", headerLost, "b.bin",
         {"The member at byte 74 (\"b.bin\") has a damaged size"}, 255},
        {"s.odc", Damage("t.odc", "b.find(b'b.bin\\0')-11", "b'7'", "s.odc"), "src", headerLost, "b.bin",
         {"The member at byte 87 (\"b.bin\") has a damaged size"}, 255},
        {"end.a", Damage("t.a", "b.find(b'z_last.txt/')+48", "b'9'", "end.a"), "src", "a.txt b.bin c.txt d.bin e.txt",
         "z_last.txt", {"(\"z_last.txt\") has a damaged size", "the items from there on are not listed."}, 255},
        {"h.deb", Damage("p.deb", "b.find(b'control.tar')+58", "b'X'", "h.deb"), "deb", "debian-binary data.tar.gz",
         "control.tar.gz", {"(\"control.tar.gz\") is damaged"}, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const std::string file = dir_ / row.name;
        // A sound archive opens as for the extraction, which shows it; the
        // listing of a damaged one is a route of its own to the same note.
        if (row.exitCode != 0) {
            const qvtest::CommandResult list = qvtest::Run(Zarn("list " + ShellQuote(file) + " / -r"));
            EXPECT_EQ(list.exitCode, row.exitCode) << list.output;
            for (const std::string& text : row.told) EXPECT_NE(list.output.find(text), std::string::npos) << text;
        }
        const std::string out = dir_ / (row.name + ".out");
        const qvtest::CommandResult x = qvtest::Run(Zarn("extract " + ShellQuote(file) + " / -od " + ShellQuote(out)));
        EXPECT_EQ(x.exitCode, row.exitCode) << x.output;
        const std::string from = dir_ / row.from;
        EXPECT_EQ(qvtest::Run("cd " + ShellQuote(out) + " && for f in " + row.written + "; do cmp " + ShellQuote(from) +
                              "/$f $f || exit 1; done && for f in " + row.lost + "; do test ! -e $f || exit 1; done")
                      .exitCode,
                  0)
            << x.output;
    }
}

}  // namespace
