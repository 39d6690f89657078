// Every test program that reaches the private work folder (opening items,
// archive caches, the window's temporaries) would otherwise leave its
// "$Quendravine$-XXXXXX" folder behind in $TMPDIR: the programs delete it when
// they end, test programs never did.

#include <gtest/gtest.h>

#include "foundation/work_folder.h"

namespace {

class WorkFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override { foundation::DeleteTempWorkFolder(); }
};

[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new WorkFolderCleanup);

}  // namespace
