/*
 * Both folders are fixed by the build's compile definitions.
 */
#include "tests/support/test_support.h"

namespace qvtest {

const char* TestSourceDir() { return QV_BUILD_SOURCE_DIR; }
const char* ProgramDir() { return QV_BUILD_PROGRAM_DIR; }

}  // namespace qvtest
