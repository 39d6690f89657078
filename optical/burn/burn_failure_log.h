#pragma once
// The burn log's rows for a failed drive command: the step's code and the
// coded last error, followed by the drive's own reason when it sent sense
// data ("Burning failed (135, 1a2b3c4d): Invalid field in parameter list
// (sense 5/26/00).").

#include <cstdint>

namespace optical {

// "Burning failed" for the step code.
void LogBurnFailed(int code);
// "Error writing data." for the step code at sector.
void LogWriteFailed(int code, int64_t sector);
// After a burn that failed with no row of its own telling why: one
// "Burning failed" row with the last drive error and its reason, if any.
void LogBareBurnFailure();

}  // namespace optical
