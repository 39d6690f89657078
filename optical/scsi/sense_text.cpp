/*
 * Turns a packed sense value into a log line. The 4-bit sense key, the ASC and the ASCQ are pulled
 * out of one integer, and the ASC/ASCQ pair is looked up in a fixed table of additional sense
 * texts. When the pair is not listed, the sense key's own text stands in. The raw codes are
 * appended in hex either way, and LastSenseText applies the same formatting to
 * g_ScsiLastSenseCode.
 */
#include "optical/scsi/sense_text.h"

#include <cstdio>

#include "optical/scsi/scsi_command.h"

namespace optical {
namespace {

// One row of the lookup: both the ASC and the ASCQ must equal the sense value's bytes for the text
// to be used.
struct AscRow {
    uint8_t asc;
    uint8_t ascq;
    const char* text;
};

// SPC and MMC additional sense codes an optical drive reports when a burn,
// an erase or a read fails.
constexpr AscRow kAscTable[] = {
    {0x04, 0x00, "Logical unit not ready, cause not reportable"},
    {0x04, 0x01, "Logical unit is in process of becoming ready"},
    {0x04, 0x02, "Logical unit not ready, initializing command required"},
    {0x04, 0x04, "Logical unit not ready, format in progress"},
    {0x04, 0x07, "Logical unit not ready, operation in progress"},
    {0x04, 0x08, "Logical unit not ready, long write in progress"},
    {0x09, 0x00, "Track following error"},
    {0x09, 0x01, "Tracking servo failure"},
    {0x09, 0x02, "Focus servo failure"},
    {0x0C, 0x00, "Write error"},
    {0x0C, 0x07, "Write error - recovery needed"},
    {0x0C, 0x09, "Write error - loss of streaming"},
    {0x0C, 0x0A, "Write error - padding blocks added"},
    {0x11, 0x00, "Unrecovered read error"},
    {0x11, 0x05, "L-EC uncorrectable error"},
    {0x11, 0x06, "CIRC unrecovered error"},
    {0x15, 0x00, "Random positioning error"},
    {0x1A, 0x00, "Parameter list length error"},
    {0x20, 0x00, "Invalid command operation code"},
    {0x21, 0x00, "Logical block address out of range"},
    {0x21, 0x02, "Invalid address for write"},
    {0x24, 0x00, "Invalid field in CDB"},
    {0x26, 0x00, "Invalid field in parameter list"},
    {0x27, 0x00, "Write protected"},
    {0x28, 0x00, "Not ready to ready change, medium may have changed"},
    {0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x2C, 0x00, "Command sequence error"},
    {0x30, 0x00, "Incompatible medium installed"},
    {0x30, 0x01, "Cannot read medium - unknown format"},
    {0x30, 0x02, "Cannot read medium - incompatible format"},
    {0x30, 0x05, "Cannot write medium - incompatible format"},
    {0x30, 0x06, "Cannot format medium - incompatible medium"},
    {0x31, 0x00, "Medium format corrupted"},
    {0x3A, 0x00, "Medium not present"},
    {0x3A, 0x01, "Medium not present - tray closed"},
    {0x3A, 0x02, "Medium not present - tray open"},
    {0x3E, 0x02, "Timeout on logical unit"},
    {0x44, 0x00, "Internal target failure"},
    {0x53, 0x02, "Medium removal prevented"},
    {0x57, 0x00, "Unable to recover table-of-contents"},
    {0x5D, 0x00, "Failure prediction threshold exceeded"},
    {0x63, 0x00, "End of user area encountered on this track"},
    {0x63, 0x01, "Packet does not fit in available space"},
    {0x64, 0x00, "Illegal mode for this track"},
    {0x64, 0x01, "Invalid packet size"},
    {0x72, 0x00, "Session fixation error"},
    {0x72, 0x01, "Session fixation error writing lead-in"},
    {0x72, 0x02, "Session fixation error writing lead-out"},
    {0x72, 0x03, "Session fixation error - incomplete track in session"},
    {0x72, 0x04, "Empty or partially written reserved track"},
    {0x72, 0x05, "No more track reservations allowed"},
    {0x73, 0x00, "CD control error"},
    {0x73, 0x01, "Power calibration area almost full"},
    {0x73, 0x02, "Power calibration area is full"},
    {0x73, 0x03, "Power calibration area error"},
    {0x73, 0x04, "Program memory area update failure"},
    {0x73, 0x05, "Program memory area is full"},
    {0x73, 0x06, "RMA/PMA is almost full"},
};

// Indexed by the sense key; with 16 entries, every value the 0x0F mask in SenseText can produce
// has a text.
constexpr const char* kKeyText[16] = {
    "No sense",        "Recovered error", "Not ready",      "Medium error",
    "Hardware error",  "Illegal request", "Unit attention", "Data protect",
    "Blank check",     "Vendor specific", "Copy aborted",   "Aborted command",
    "Reserved",        "Volume overflow", "Miscompare",     "Completed",
};

}  // namespace

std::string SenseText(uint32_t sense) {
    // Zero stands for no sense data, so it gives an empty string rather than "No sense (sense
    // 0/00/00)".
    if (sense == 0) return {};
    // Bits 16 to 19 give the key, bits 8 to 15 the ASC and the low byte the ASCQ; 0x023A02 gives
    // key 2, ASC 0x3A, ASCQ 0x02. Bits above 19 are dropped by the mask.
    const uint8_t key = uint8_t(sense >> 16 & 0x0F), asc = uint8_t(sense >> 8), ascq = uint8_t(sense);
    const char* text = kKeyText[key];
    // A linear scan over the table; an unlisted pair keeps the key's text, so 0x052401 becomes
    // "Illegal request (sense 5/24/01)".
    for (const AscRow& row : kAscTable)
        if (row.asc == asc && row.ascq == ascq) text = row.text;
    // The longest result, " (sense F/FF/FF)", is 16 characters plus the terminator, well within
    // 32.
    char codes[32];
    std::snprintf(codes, sizeof codes, " (sense %X/%02X/%02X)", unsigned(key), unsigned(asc), unsigned(ascq));
    return std::string(text) + codes;
}

std::string LastSenseText() { return SenseText(g_ScsiLastSenseCode); }

}  // namespace optical
