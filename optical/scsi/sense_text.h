#pragma once
// The standard wording of a drive's sense data (key, ASC, ASCQ), for logs
// that must say why a command failed: the additional sense code's own text
// for the codes an optical drive commonly reports, else the sense key's text
// with the raw codes.

#include <cstdint>
#include <string>

namespace optical {

// sense: key << 16 | ASC << 8 | ASCQ (as g_ScsiLastSenseCode holds it).
// "Medium not present - tray open (sense 2/3A/02)"; empty for 0.
std::string SenseText(uint32_t sense);

// The text of the last command's sense on this thread; empty when it ended
// without sense data (a transport failure, or no failure).
std::string LastSenseText();

}  // namespace optical
