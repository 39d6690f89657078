// Reads through the read-ahead window give exactly the bytes a read of the
// file at that offset gives: inside the window, across its end, at the file's
// end and past it, backwards, and larger than the window.

#include "containers/archive/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace containers::archive {
namespace {

TEST(ReadAhead, GivesTheFileBytesWhereverTheReadFalls) {
    char path[] = "/tmp/qv-read-ahead-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(200000);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 7 + k / 251);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    platform::FileHandle file = platform::FileOpenUtf8(path, platform::FileAccess::Read,
                                                       platform::FileDisposition::OpenExisting);
    ::unlink(path);
    ASSERT_NE(file, nullptr);

    const struct {
        uint64_t offset;
        size_t want;
    } reads[] = {
        {0, 512},          {512, 512},        {1024, 100000},   // larger than the window: straight through
        {65000, 1000},     {66000, 512},      {200, 30},        // across the window's end, then back
        {199800, 512},     {199999, 1},       {200000, 512},    // the file's end, and past it
        {150000, 65536},   {512, 512},
    };
    ReadAheadWindow window;
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.want));
        std::vector<uint8_t> got(r.want, 0xEE);
        const int64_t n = window.Read(file, r.offset, got.data(), got.size());
        const size_t expected = r.offset >= bytes.size() ? 0 : std::min<size_t>(r.want, bytes.size() - r.offset);
        ASSERT_EQ(n, int64_t(expected));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + r.offset));
    }
    platform::FileClose(file);
}

}  // namespace
}  // namespace containers::archive
