/*
 * Writes the burn log's error rows for a failed step. Each row is built from the step code, the
 * last SCSI error in g_ScsiLastError and the reason from LastSenseText, all read at the moment of
 * the call. Each function picks its format by whether a reason text exists.
 */
#include "optical/burn/burn_failure_log.h"

#include <string>

#include "foundation/language.h"
#include "optical/burn/burn_log.h"
#include "optical/scsi/scsi_command.h"
#include "optical/scsi/sense_text.h"

namespace optical {

void LogBurnFailed(int code) {
    const std::u16string failed = foundation::GetLangString(32580, u"Burning failed");
    const uint32_t error = g_ScsiLastError;
    const std::string reason = LastSenseText();
    if (reason.empty()) BurnLog(true, u"%s (%d, %08x).", failed, code, error);
    else BurnLog(true, u"%s (%d, %08x): %hs.", failed, code, error, reason.c_str());
}

// The sector is printed as 32 bits in hex, so sector -1 appears as ffffffff.
void LogWriteFailed(int code, int64_t sector) {
    const std::u16string failed = foundation::GetLangString(32460, u"Error writing data.");
    const uint32_t error = g_ScsiLastError;
    const std::string reason = LastSenseText();
    if (reason.empty()) BurnLog(true, u"%s (%d-%08x %08x)", failed, code, static_cast<uint32_t>(sector), error);
    else BurnLog(true, u"%s (%d-%08x %08x): %hs.", failed, code, static_cast<uint32_t>(sector), error, reason.c_str());
}

// Falls back from the reason text to the error code to the bare text; a zero code is not printed.
void LogBareBurnFailure() {
    const std::u16string failed = foundation::GetLangString(32580, u"Burning failed");
    const uint32_t error = g_ScsiLastError;
    const std::string reason = LastSenseText();
    if (!reason.empty()) BurnLog(true, u"%s (%08x): %hs.", failed, error, reason.c_str());
    else if (error != 0) BurnLog(true, u"%s (%08x).", failed, error);
    else BurnLogString(true, failed);
}

}  // namespace optical
