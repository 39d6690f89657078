// A save request starts with the compressed writers' documented defaults:
// no trailing block, headerless chunks allowed, nothing overridden.

#include <gtest/gtest.h>

#include "image/document/save_request.h"

namespace image {
namespace {

TEST(WriterSwitches, Defaults) {
    const SaveRequest req;
    EXPECT_FALSE(req.tunables.trailingBlock);
    EXPECT_FALSE(req.tunables.compressTrailingBlock);
    EXPECT_TRUE(req.tunables.headerlessChunks);
    EXPECT_EQ(req.tunables.chunkSizeOverride, 0u);
    EXPECT_EQ(req.tunables.deflateVariant, -1);
}

}  // namespace
}  // namespace image
