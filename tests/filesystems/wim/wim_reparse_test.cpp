// Link targets from reparse buffers. Images captured on Linux hold symbolic
// links only (see the console's link test); junctions are made by Windows
// alone, so their buffers are written here as the reparse-point format lays
// them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/wim/wim_layout.h"

namespace {

using filesystems::wim::kReparseTagMountPoint;
using filesystems::wim::kReparseTagSymbolicLink;
using filesystems::wim::ReparseLinkTarget;

// A buffer of the substitute and print names, after a flags word for a
// symbolic link; offsets are bytes into the names.
std::vector<uint8_t> Buffer(uint32_t tag, const std::u16string& substitute, const std::u16string& print,
                            uint32_t flags = 0) {
    std::vector<uint8_t> out;
    auto le16 = [&out](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    le16(0);
    le16(uint32_t(substitute.size() * 2));
    le16(uint32_t(substitute.size() * 2));
    le16(uint32_t(print.size() * 2));
    if (tag == kReparseTagSymbolicLink) {
        le16(flags & 0xFFFF);
        le16(flags >> 16);
    }
    for (char16_t c : substitute + print) le16(c);
    return out;
}

TEST(WimReparse, LinkTargetsAsALinuxLinkHoldsThem) {
    struct Row {
        uint32_t tag;
        std::u16string substitute;
        uint32_t flags;
        std::optional<std::string> target;
    };
    const Row rows[] = {
        {kReparseTagSymbolicLink, u"sub\\f", 1, "sub/f"},
        {kReparseTagSymbolicLink, u"..\\..\\escape", 1, "../../escape"},
        {kReparseTagSymbolicLink, u"\\??\\C:\\etc\\passwd", 0, "/etc/passwd"},
        {kReparseTagMountPoint, u"\\??\\D:\\Users\\Public", 0, "/Users/Public"},
        {kReparseTagMountPoint, u"\\??\\c:\\", 0, "/"},
        {kReparseTagSymbolicLink, u"", 1, std::nullopt},
        {kReparseTagSymbolicLink, std::u16string(u"a\0b", 3), 1, std::nullopt},
        {0x80000017, u"x", 0, std::nullopt},   // not a link (WOF)
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target.value_or("(none)"));
        EXPECT_EQ(ReparseLinkTarget(row.tag, Buffer(row.tag, row.substitute, u"p", row.flags)), row.target);
    }
}

TEST(WimReparse, NamesOutsideTheBufferNameNoTarget) {
    std::vector<uint8_t> buffer = Buffer(kReparseTagSymbolicLink, u"sub", u"sub", 1);
    EXPECT_EQ(ReparseLinkTarget(kReparseTagSymbolicLink, buffer), "sub");
    buffer[2] = 0xFE;   // the substitute name's length runs past the end
    EXPECT_EQ(ReparseLinkTarget(kReparseTagSymbolicLink, buffer), std::nullopt);
    buffer.resize(6);   // shorter than the fixed fields
    EXPECT_EQ(ReparseLinkTarget(kReparseTagSymbolicLink, buffer), std::nullopt);
    EXPECT_EQ(ReparseLinkTarget(kReparseTagMountPoint, {}), std::nullopt);
}

}  // namespace
