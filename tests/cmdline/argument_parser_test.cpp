// The console command line as one table: arguments in, the request's fields or
// the exact refusal out.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/argument_parser.h"
#include "foundation/console.h"
#include "foundation/file_associations.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using cmdline::CommandLineRequest;
namespace bit = cmdline::command_bit;

// One command line: result is ParseCommandLine's return, output the exact console text, and check,
// when set, inspects the request and the current document after parsing.
struct Case {
    std::vector<std::string> args;   // after the program name
    int result;
    std::string output;              // exact console text
    std::function<void(const CommandLineRequest&, const image::ImageContext&)> check;
};

class ArgumentParser : public ::testing::Test {
protected:
    // Options such as -joliet and -udf write into the current document, so each test starts with a
    // new ISO one.
    void SetUp() override { image::g_CurrentDocument = image::NewIsoDocument(); }
    void TearDown() override {
        image::FreeImageDocument(image::g_CurrentDocument);
        image::g_CurrentDocument = nullptr;
        foundation::ResetConsoleForTests();
    }

    // Parses with the console captured; the text it wrote.
    int Parse(const std::vector<std::string>& args, CommandLineRequest& request, std::string& output,
              bool helper = false) {
        // Console output goes to console.txt; O_TRUNC empties it on every call, so output holds
        // only this call's text.
        const std::string log = dir_ / "console.txt";
        const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        foundation::SetConsoleStreams(-1, fd);
        // The program name comes first, as in a real argv, and every argument is passed as UTF-16.
        std::vector<std::u16string> argv{u"quendravine"};
        for (const std::string& a : args) argv.push_back(platform::Utf8ToUtf16(a));
        const int result = cmdline::ParseCommandLine(argv, helper, request);
        ::close(fd);
        const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(log);
        output.assign(bytes.begin(), bytes.end());
        return result;
    }

    qvtest::TempDir dir_;
};

TEST_F(ArgumentParser, TableOfCommandLines) {
    // A 128-character password is refused; the table's -hwnd rows take exactly eight hex digits,
    // whose pairs end up in reverse order, "0a1b2c3d" giving 0x3D2C1B0A, and -OO S 64 means 64 ×
    // 1024 = 65536 while 65536, 100 and 4194305 are refused.
    const std::string longValue(128, 'p');
    // This value plus "yz" must come back as a comment cut to 65536 bytes.
    const std::string big64k(65536, 'x');
    const std::vector<Case> cases = {
        {{}, -1, "No parameters.\n", nullptr},
        {{"list", "a.iso", "\\dir\\sub", "-r"}, 0, "", [](auto& r, auto&) {
             EXPECT_EQ(r.command, bit::kList);
             EXPECT_EQ(*r.imagePath, u"a.iso");
             // Backslashes in the item path become slashes, and -r after the paths sets the
             // recursive flag.
             EXPECT_EQ(*r.itemPath, u"/dir/sub");
             EXPECT_EQ(r.flags, cmdline::kFlagRecursive);
         }},
        {{"list", "a.iso"}, -1, "Bad parameter: list\n", nullptr},
        {{"list", "a.iso", "/", "extract", "a.iso", "/"}, -1, "Bad parameter: extract\n", nullptr},
        {{"LIST", "a.iso", "/"}, -1, "Unrecognized parameter: LIST\n", nullptr},
        {{"-R"}, -1, "Unrecognized parameter: -R\n", nullptr},
        {{"-ot", "DAA"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.outputType, cmdline::kOutputDaa); }},
        {{"-ot", "bin"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.outputType, cmdline::kOutputBin); }},
        {{"-ot", "xdi"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.outputType, cmdline::kOutputXdi); }},
        {{"-ot", "HXI"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.outputType, cmdline::kOutputDaa); }},
        {{"-ot", "cue"}, -1, "Bad parameter: -ot\n", nullptr},
        {{"-ot", "ZIP"}, 0, "", [](auto& r, auto&) {
             EXPECT_EQ(r.outputType, cmdline::kOutputArchive);
             // ZIP gives archive kind 1 and 7z kind 2.
             EXPECT_EQ(r.archiveKind, 1);
         }},
        {{"-ot", "7z"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.archiveKind, 2); }},
        {{"-volsize", "100M"}, 0, "", [](auto& r, auto&) {
             EXPECT_TRUE(r.archive.split);
             // 100M is 100 × 1048576 = 104857600 and turns splitting on; the rows below accept
             // commas and 2048G but refuse 100K, 2049G, numbers too large to hold and an empty
             // value.
             EXPECT_EQ(r.archive.volumeSize, 104857600);
         }},
        {{"-volsize", "1,048,576"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.archive.volumeSize, 1048576); }},
        {{"-volsize", "100K"}, -1, "Bad parameter: -volsize\n", nullptr},
        {{"-volsize", "99999999999G"}, -1, "Bad parameter: -volsize\n", nullptr},
        {{"-volsize", "9999999999999999999999"}, -1, "Bad parameter: -volsize\n", nullptr},
        {{"-volsize", "2049G"}, -1, "Bad parameter: -volsize\n", nullptr},
        {{"-volsize", "2048G"}, 0, "", nullptr},
        {{"-volsize", ""}, -1, "Bad parameter: -volsize\n", nullptr},
        // The usage's range: "n is between 0 and 8".
        {{"setvdnum", "8"}, 0, "", [](auto& r, auto&) {
             // 8 is the largest count accepted; 9, 23, negative, hexadecimal, non-numeric and
             // empty values are refused.
             EXPECT_EQ(r.command, bit::kSetDriveCount);
             EXPECT_EQ(r.driveCount, 8);
         }},
        {{"setvdnum", "9"}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"setvdnum", "23"}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"setvdnum", "x"}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"setvdnum", "-1"}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"setvdnum", "0x10"}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"setvdnum", ""}, -1, "Bad parameter: setvdnum\n", nullptr},
        {{"-hwnd", "0a1b2c3d"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.ownerWindow, 0x3D2C1B0Au); }},
        {{"-hwnd", "0a1b2c3"}, -1, "Bad parameter: -hwnd\n", nullptr},
        {{"-hwnd", "0a1b2c3g"}, -1, "Bad parameter: -hwnd\n", nullptr},
        {{"-OO", "S", "64"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.tunables.s, 65536); }},
        {{"-OO", "S", "4194305"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-OO", "S", "65536"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-OO", "S", "100"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-OO", "L", "4"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-OO", "I", "3"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.tunables.i, 3); }},
        {{"-OO", "C"}, 0, "", [](auto& r, auto&) { EXPECT_TRUE(r.tunables.c); }},
        {{"-OO", "Q"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-OO", "A"}, -1, "Bad parameter: -OO\n", nullptr},
        {{"-password", longValue}, -1, "Bad parameter: -password\n", nullptr},
        {{"-evt", "PE_0000000100000002"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.eventName, u"PE_0000000100000002"); }},
        {{"-method", "best"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.tunables.l, 3); }},
        {{"-joliet", "4"}, -1, "Jolitet level must be from 0 tp 3.\nBad parameter: -joliet\n", nullptr},
        {{"-joliet", "2"}, 0, "", [](auto&, auto& d) { EXPECT_EQ(d.jolietLevel, 2); }},
        {{"-udf", "ON"}, 0, "", [](auto&, auto& d) { EXPECT_EQ(d.udfFlag, 1); }},
        {{"-udf", "maybe"}, -1, "Usage: -udf on | off\nBad parameter: -udf\n", nullptr},
        {{"-iso-name-len", "31"}, -1, "Usage: -iso-name-len 12 | 30 | 221\nBad parameter: -iso-name-len\n", nullptr},
        {{"-joliet-name-len", "64"}, 0, "", [](auto&, auto& d) { EXPECT_EQ(d.jolietNameLimit, 64); }},
        {{"-vol-creation-datetime", "13-20-2008-08:00:00"}, -1,
         "Usage: -vol-creation-datetime mm-dd-yyyy:hh:mm:ss\nBad parameter: -vol-creation-datetime\n", nullptr},
        {{"-file-datetime", "12-2O-2008-08:00:00"}, -1,
         "Usage: -file-datetime mm-dd-yyyy:hh:mm:ss\nBad parameter: -file-datetime\n", nullptr},
        {{"-file-datetime", "12-20-2008-08:00"}, -1,
         "Usage: -file-datetime mm-dd-yyyy:hh:mm:ss\nBad parameter: -file-datetime\n", nullptr},
        {{"-file-datetime", "12-20-02008-08:00:00"}, -1,
         "Usage: -file-datetime mm-dd-yyyy:hh:mm:ss\nBad parameter: -file-datetime\n", nullptr},
        {{"-comment"}, -1, "Usage: -comment <string>\nBad parameter: -comment\n", nullptr},
        {{"-comment", big64k + "yz"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.archive.comment->size(), 65536u); }},
        {{"-add", "/tmp", "bare"}, -1, "Bad parameter: -add\n", nullptr},
        {{"create"}, -1, "Bad parameter: create\n", nullptr},
        {{"create", "-o", "x.iso"}, 0, "", [](auto& r, auto&) {
             EXPECT_EQ(r.command, bit::kCreate);
             // create alone is refused; with -o the name lands in outputFile.
             EXPECT_EQ(*r.outputFile, u"x.iso");
         }},
        {{"unmount", "ALL"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.command, bit::kUnmountAll); }},
        {{"unmount", "F:"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(*r.drive, u"F:"); }},
        {{"-label", "BACKUP"}, 0, "", [](auto&, auto& d) { EXPECT_EQ(d.modified, 1); }},
        {{"-?"}, 0, "", [](auto& r, auto&) { EXPECT_EQ(r.command, bit::kHelp); }},
        {{"-email"}, 1, "", [](auto& r, auto&) { EXPECT_EQ(r.endCode, 1); }},
        {{"x\x1b[2Jy"}, -1, "Unrecognized parameter: x?[2Jy\n", nullptr},
    };
    // Each case starts with a new document so document settings from one case cannot leak into the
    // next.
    for (const Case& c : cases) {
        std::string joined;
        // Arguments are cut to 40 characters in the trace so the 64 KiB comment does not flood a
        // failure message.
        for (const std::string& a : c.args) joined += a.substr(0, 40) + " ";
        SCOPED_TRACE(joined);
        image::FreeImageDocument(image::g_CurrentDocument);
        image::g_CurrentDocument = image::NewIsoDocument();
        CommandLineRequest request;
        std::string output;
        EXPECT_EQ(Parse(c.args, request, output), c.result);
        // Console text is compared exactly, so an escape character in an argument must come out as
        // '?', as the last case shows.
        EXPECT_EQ(output, c.output);
        if (c.check) c.check(request, *image::g_CurrentDocument);
    }
}

TEST_F(ArgumentParser, DatesAreLocalTimeAsTheSystemReadsThem) {
    // The zone's own rules decide, DST gap included; date(1) is the oracle.
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library reread TZ, so the parser's local-time conversion uses Berlin's
    // rules.
    tzset();
    const struct {
        const char* value;
        const char* oracle;
    } rows[] = {
        {"12-20-2008-08:00:00", "2008-12-20 08:00:00"},
        {"12-20-2008:08:00:00", "2008-12-20 08:00:00"},
        {"07-01-2020-23:59:59", "2020-07-01 23:59:59"},
        {"03-29-2020-02:30:00", "2020-03-29 03:30:00"},   // in the spring-forward gap
    };
    // Both '-' and ':' are accepted between date and time, and 02:30 on 2020-03-29, which Berlin's
    // clocks skip, must give the same seconds as date(1) gives for 03:30.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        CommandLineRequest request;
        std::string output;
        ASSERT_EQ(Parse({"-file-datetime", row.value}, request, output), 0);
        const std::string expected =
            qvtest::RunOk(std::string("TZ=Europe/Berlin date -d '") + row.oracle + "' +%s");
        // fileDateTime holds seconds since the epoch, what date +%s prints.
        EXPECT_EQ(request.fileDateTime, std::stoll(expected));
    }
    // TZ is removed and reread so later tests see the default zone again.
    unsetenv("TZ");
    tzset();
}

TEST_F(ArgumentParser, VolumeSizesMatchNumfmt) {
    // numfmt --from=iec counts K, M and G in powers of 1024: 1500K is 1536000 and 3G is
    // 3221225472; 128K is accepted while the table's 100K is refused.
    for (const char* size : {"100M", "128K", "3G", "1500K"}) {
        SCOPED_TRACE(size);
        CommandLineRequest request;
        std::string output;
        ASSERT_EQ(Parse({"-volsize", size}, request, output), 0);
        EXPECT_EQ(request.archive.volumeSize, std::stoll(qvtest::RunOk(std::string("numfmt --from=iec ") + size)));
    }
}

TEST_F(ArgumentParser, CommentFromFileStopsAtItsFirstZeroAndRefusesNonFiles) {
    const std::string file = dir_ / "comment.txt";
    // The zero byte ends the comment, so "c" after it is dropped.
    const char bytes[] = {'a', 'b', 0, 'c'};
    qvtest::WriteFileBytes(file, bytes, sizeof bytes);
    CommandLineRequest request;
    std::string output;
    ASSERT_EQ(Parse({"-comment-from-file", file}, request, output), 0);
    EXPECT_EQ(*request.archive.comment, "ab");

    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a folder and a missing path are each refused with the same three lines naming the
    // path.
    for (const std::string& bad : {fifo, dir_.path(), dir_ / "missing"}) {
        EXPECT_EQ(Parse({"-comment-from-file", bad}, request, output), -1);
        EXPECT_EQ(output, "open file " + bad + " failed.\nUsage: -comment <string>\nBad parameter: -comment-from-file\n");
    }
}

// Records what the desktop integration is asked to do; ".rar" cannot be taken.
class RecordedAssociations : public foundation::IFileAssociationServices {
public:
    // Records every call as the extension with + or - and fails only when ".rar" is to be turned
    // on.
    bool SetAssociation(std::u16string_view extension, bool on) override {
        calls.push_back(platform::Utf16ToUtf8(extension) + (on ? "+" : "-"));
        return !(extension == u".rar" && on);
    }
    std::vector<std::string> calls;
};

// "-vset" applies what the option sheet stored in "Status1" and ends the run:
// 0 when every wish was carried out, else -1 naming the extensions.
TEST_F(ArgumentParser, VsetAppliesTheStoredAssociations) {
    // The settings, Status1 among them, are written to this scratch config folder for the test
    // only.
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    // Each row gives a Status1 text, then the end code, the console text, the exact association
    // calls in order, and whether shell integration is still on afterwards.
    const struct {
        const char16_t* status1;
        int endCode;
        const char* output;
        std::vector<std::string> calls;
        bool integration;
    } rows[] = {
        {u"", 0, "", {}, true},
        {u"2", 0, "", {}, true},
        {u"10100", 0, "", {".rar-"}, false},   // ".zip" unchanged, ".rar" given back
        {u"2021", -1, "The file associations could not be changed: .rar\n", {".rar+", ".7z-"}, true},
        {u"0x1", 0, "", {".rar-"}, true},   // other characters change nothing
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::Utf16ToUtf8(row.status1));
        RecordedAssociations recorded;
        foundation::ScopedServices<foundation::SetFileAssociationServices> scope{&recorded};
        // Integration is switched on before each row so a row that turns it off shows in the last
        // check.
        foundation::SetShellIntegration(true);
        foundation::WriteSettingString(u"Status1", row.status1);
        CommandLineRequest request;
        std::string output;
        // Parse returns 1 for -vset whatever Status1 holds; the end code tells success or failure.
        EXPECT_EQ(Parse({"-vset", "listvd"}, request, output), 1);
        EXPECT_EQ(request.endCode, row.endCode);
        EXPECT_EQ(request.command, 0u);   // nothing after it is read
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(recorded.calls, row.calls);
        EXPECT_EQ(foundation::IsShellIntegrationOn(), row.integration);
    }
    // A NUL ends the text.
    RecordedAssociations recorded;
    foundation::ScopedServices<foundation::SetFileAssociationServices> scope{&recorded};
    // The literal is split as u"0\0" u"22" because "\022" in one literal would be a single octal
    // escape; the view's length 4 keeps the text after the NUL, and none of it may cause a call or
    // a failed extension.
    EXPECT_TRUE(foundation::ApplyAssociations(std::u16string_view(u"0\0" u"22", 4)).empty());
    EXPECT_TRUE(recorded.calls.empty());
    ::unsetenv("QV_CONFIG_DIR");
}

// "-email FILE" hands the file to xdg-email (a recording stand-in on PATH)
// and ends the run with 1.
TEST_F(ArgumentParser, EmailHandsTheFileToTheMailProgram) {
    const std::string bin = dir_ / "bin";
    qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(bin));
    qvtest::WriteFileText(bin + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                                               "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    ::chmod((bin + "/xdg-email").c_str(), 0755);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    CommandLineRequest request;
    std::string output;
    // The path holds a space and must arrive as one argument.
    EXPECT_EQ(Parse({"-email", dir_ / "report file.iso"}, request, output), 1);
    // Handed over: the run did its work.
    EXPECT_EQ(request.endCode, 0);
    EXPECT_EQ(output, "");
    ::setenv("PATH", path.c_str(), 1);
    for (int i = 0; i < 500 && ::access((bin + "/args").c_str(), F_OK) != 0; ++i) ::usleep(10000);
    const std::vector<uint8_t> args = qvtest::ReadFileBytes(bin + "/args");
    // One line per argument: --attach, then the path.
    EXPECT_EQ(std::string(args.begin(), args.end()), "--attach\n" + dir_ / "report file.iso" + "\n");
}

TEST_F(ArgumentParser, HelperModeStartsAfterItsSwitchAndWorkingFolderActsFirst) {
    CommandLineRequest request;
    std::string output;
    // In helper mode parsing starts after -ii2, so mount and its image and drive are read as
    // usual.
    ASSERT_EQ(Parse({"-ii2", "mount", "x.iso", "F:"}, request, output, true), 0);
    EXPECT_EQ(request.command, bit::kMount);
    EXPECT_EQ(*request.drive, u"F:");

    // getcwd with a null buffer allocates the string, which is freed after the directory is
    // restored.
    char* before = ::getcwd(nullptr, 0);
    qvtest::WriteFileText(dir_ / "a.iso", "x");
    // -wd comes last yet a.iso resolves inside dir_, so the working folder is applied before the
    // paths are taken.
    ASSERT_EQ(Parse({"extract", "a.iso", "/", "-wd", dir_.path()}, request, output), 0);
    EXPECT_EQ(*request.imagePath, platform::Utf8ToUtf16(dir_ / "a.iso"));
    // The old directory is restored so later tests resolve relative paths as before.
    ASSERT_EQ(::chdir(before), 0);
    ::free(before);
}

}  // namespace
