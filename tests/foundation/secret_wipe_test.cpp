// Copies of a password that nothing of ours can reach: a library's buffer
// record (its block and the block's byte count side by side) holding exactly
// the password's UTF-16 form is zeroed; a text that merely contains the same
// characters, and a block no record owns, are left as they are.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/secret_wipe.h"

namespace {

// A buffer record as a library keeps one.
struct BufferRecord {
    uint8_t* data;
    size_t size;
};

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

TEST(SecretWipe, OnlyABufferRecordsCopyIsZeroed) {
    // Made at run time, so the program's own data holds no copy.
    std::u16string secret = u"Qx7";
    secret += u"-wipe-";
    secret += u"Kp2";
    const std::vector<uint8_t> form = Utf16Bytes(secret);

    auto owned = std::make_unique<uint8_t[]>(form.size());
    std::memcpy(owned.get(), form.data(), form.size());
    auto record = std::make_unique<BufferRecord>(BufferRecord{owned.get(), form.size()});
    // The same bytes with no record of that size: a text holding them.
    auto loose = std::make_unique<uint8_t[]>(form.size());
    std::memcpy(loose.get(), form.data(), form.size());
    auto shortRecord = std::make_unique<BufferRecord>(BufferRecord{loose.get(), secret.size()});
    const std::u16string name = u"folder/" + secret + u".txt";

    EXPECT_EQ(foundation::WipeBufferCopies(secret), 1u);
    EXPECT_EQ(record->data, owned.get());
    EXPECT_EQ(std::vector<uint8_t>(owned.get(), owned.get() + form.size()), std::vector<uint8_t>(form.size(), 0));
    EXPECT_EQ(std::memcmp(loose.get(), form.data(), form.size()), 0);
    EXPECT_EQ(shortRecord->size, secret.size());
    EXPECT_EQ(name, u"folder/" + secret + u".txt");
    EXPECT_EQ(foundation::WipeBufferCopies(u""), 0u);
}

}  // namespace
