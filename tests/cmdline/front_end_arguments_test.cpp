// A password read by the front end instead of taken from its command line:
// "-" reads one line of standard input, "fd:N" one line of descriptor N (a
// pipe here, as a script or a keyring tool would hand it), and only that
// line, so what follows stays for the command's questions.

#include "cmdline/front_end_arguments.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    explicit Pipe(const std::string& text) {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
        ::close(fds[1]);
    }
    ~Pipe() { ::close(fds[0]); }
    std::string Rest() const {
        std::string rest;
        char c;
        while (::read(fds[0], &c, 1) == 1) rest += c;
        return rest;
    }
};

TEST(PasswordArguments, ReadFromInputOrADescriptor) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;                 // standard input's text
        std::string other;                 // a second descriptor's text
        bool ok;
        std::vector<std::string> expected;
        std::string inputLeft;
    } rows[] = {
        {"from input", {"extract", "a.daa", "/", "-password", "-"}, "s3cret\nyes\n", "", true,
         {"extract", "a.daa", "/", "-password", "s3cret"}, "yes\n"},
        {"a CR LF line", {"-setpassword", "-"}, "pw word\r\n", "", true, {"-setpassword", "pw word"}, ""},
        {"both, in order", {"-password", "-", "-setpassword", "-"}, "one\ntwo\nrest", "", true,
         {"-password", "one", "-setpassword", "two"}, "rest"},
        {"a last line without its end", {"-password", "-"}, "last", "", true, {"-password", "last"}, ""},
        {"from a descriptor", {"-setpassword", "fd:OTHER"}, "kept\n", "from fd\nmore\n", true,
         {"-setpassword", "from fd"}, "kept\n"},
        {"given as it is", {"-password", "plain", "-o", "-"}, "kept\n", "", true,
         {"-password", "plain", "-o", "-"}, "kept\n"},
        {"nothing to read", {"-password", "-"}, "", "", false, {}, ""},
        {"no such descriptor", {"-password", "fd:999"}, "kept\n", "", false, {}, "kept\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pipe input(row.input);
        Pipe other(row.other);
        std::vector<std::string> args = row.args;
        for (std::string& arg : args)
            if (arg == "fd:OTHER") arg = "fd:" + std::to_string(other.fds[0]);
        std::string error;
        EXPECT_EQ(cmdline::ReadPasswordArguments(args, input.fds[0], error), row.ok) << error;
        if (row.ok) EXPECT_EQ(args, row.expected);
        else EXPECT_NE(error.find("no password could be read for -password"), std::string::npos) << error;
        EXPECT_EQ(input.Rest(), row.inputLeft);
    }
}

}  // namespace

// The front end's heap tunable reaches the program, and the program puts the
// caller's own GLIBC_TUNABLES back before it starts anything.
TEST(HeapTunables, AskedForTheProgramAndGivenBackToWhatItStarts) {
    constexpr const char* kOurs =
        "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864";
    const struct {
        const char* name;
        const char* caller;        // null: not set
        std::string program;       // what the program starts with
    } rows[] = {
        {"none set", nullptr, kOurs},
        {"set empty", "", kOurs},
        {"another tunable", "glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:" + std::string(kOurs)},
        {"the caller's own choices", "glibc.malloc.hugetlb=0:glibc.malloc.trim_threshold=1",
         "glibc.malloc.hugetlb=0:glibc.malloc.trim_threshold=1:glibc.malloc.mmap_threshold=33554432"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.caller) ::setenv("GLIBC_TUNABLES", row.caller, 1);
        else ::unsetenv("GLIBC_TUNABLES");
        cmdline::AskForLargeHeapPages();
        ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
        EXPECT_EQ(std::string(std::getenv("GLIBC_TUNABLES")), row.program);
        cmdline::RestoreCallerTunables();
        if (row.caller) EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), row.caller);
        else EXPECT_EQ(std::getenv("GLIBC_TUNABLES"), nullptr);
        EXPECT_EQ(std::getenv("QV_CALLER_TUNABLES"), nullptr);
    }
    ::unsetenv("GLIBC_TUNABLES");
}
