// The burn log says why a drive command failed: the drive's sense data is
// turned into the standard wording of its additional sense code (or, for a
// code not in the table, of its sense key), after the step's code and the
// coded last error; with no sense data the row stays as it was.

#include "optical/burn/burn_failure_log.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/services.h"
#include "optical/burn/burn_log.h"
#include "optical/scsi/scsi_command.h"
#include "optical/scsi/sense_text.h"
#include "platform/text.h"

namespace optical {
namespace {

// Sense is packed as 0xKKAAQQ (key, additional sense code, qualifier), so 0x023A02 prints as
// "sense 2/3A/02". The last error prints as eight hex digits.
TEST(BurnFailureLog, TheDrivesReasonFollowsTheFailure) {
    struct Row {
        const char* name;
        uint32_t sense;
        uint32_t error;
        const char* failed;       // LogBurnFailed(135)
        const char* bare;         // LogBareBurnFailure()
        const char* write;        // LogWriteFailed(544, 0x20)
    };
    // In the last two rows there is no sense, so no reason follows. With both values zero, the
    // bare form shrinks to "Burning failed" with no code or period, and the write form never ends
    // in a period without sense text.
    const Row rows[] = {
        {"medium not present", 0x023A00, 0x11, "Burning failed (135, 00000011): Medium not present (sense 2/3A/00).",
         "Burning failed (00000011): Medium not present (sense 2/3A/00).",
         "Error writing data. (544-00000020 00000011): Medium not present (sense 2/3A/00)."},
        {"tray open", 0x023A02, 0x12, "Burning failed (135, 00000012): Medium not present - tray open (sense 2/3A/02).",
         "Burning failed (00000012): Medium not present - tray open (sense 2/3A/02).",
         "Error writing data. (544-00000020 00000012): Medium not present - tray open (sense 2/3A/02)."},
        {"write error", 0x030C00, 0x13, "Burning failed (135, 00000013): Write error (sense 3/0C/00).",
         "Burning failed (00000013): Write error (sense 3/0C/00).",
         "Error writing data. (544-00000020 00000013): Write error (sense 3/0C/00)."},
        {"incompatible medium", 0x053000, 0x14,
         "Burning failed (135, 00000014): Incompatible medium installed (sense 5/30/00).",
         "Burning failed (00000014): Incompatible medium installed (sense 5/30/00).",
         "Error writing data. (544-00000020 00000014): Incompatible medium installed (sense 5/30/00)."},
        {"power calibration", 0x037303, 0x15,
         "Burning failed (135, 00000015): Power calibration area error (sense 3/73/03).",
         "Burning failed (00000015): Power calibration area error (sense 3/73/03).",
         "Error writing data. (544-00000020 00000015): Power calibration area error (sense 3/73/03)."},
        {"a code not in the table: the key", 0x05F1F2, 0x16,
         "Burning failed (135, 00000016): Illegal request (sense 5/F1/F2).",
         "Burning failed (00000016): Illegal request (sense 5/F1/F2).",
         "Error writing data. (544-00000020 00000016): Illegal request (sense 5/F1/F2)."},
        {"no sense (a transport failure)", 0, 0x17, "Burning failed (135, 00000017).", "Burning failed (00000017).",
         "Error writing data. (544-00000020 00000017)"},
        {"nothing known", 0, 0, "Burning failed (135, 00000000).", "Burning failed",
         "Error writing data. (544-00000020 00000000)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This BurnLogRows shadows the outer rows array. It is installed as the burn-log services
        // only for this row's scope, so each row starts with an empty log.
        BurnLogRows rows;
        foundation::ScopedServices<SetBurnLogServices> installed{&rows};
        // The three log calls read the drive's last sense and error from these globals rather than
        // taking them as arguments.
        g_ScsiLastSenseCode = row.sense;
        g_ScsiLastError = row.error;
        LogBurnFailed(135);
        LogBareBurnFailure();
        LogWriteFailed(544, 0x20);
        const std::vector<BurnLogRows::Row> shown = rows.Rows();
        // Each call adds exactly one row, in call order.
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0].text, platform::Utf8ToUtf16(row.failed));
        EXPECT_EQ(shown[1].text, platform::Utf8ToUtf16(row.bare));
        EXPECT_EQ(shown[2].text, platform::Utf8ToUtf16(row.write));
        // Every failure row is flagged as a warning.
        for (const BurnLogRows::Row& r : shown) EXPECT_TRUE(r.warning);
    }
    // Clears the globals so that tests run afterwards see no sense data left over from here.
    g_ScsiLastSenseCode = 0;
    g_ScsiLastError = 0;
}

}  // namespace
}  // namespace optical
