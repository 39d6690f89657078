// The requests a client writes into the virtual-drive helper's channel, as
// the helper serves them: the input is a run of records, each a 16-bit
// little-endian length and that many bytes, laid at the start of an otherwise
// zero request area and handed in turn to one helper's request handler (drive
// counts, letters, unmounts and mounts against its drive table). Each reply
// is written into a reply area and read back as a client reads it.
//
// No reader is installed, so a mount request's image never opens and no
// drive is mounted; the image readers have targets of their own. The drive
// folders and table live in the work folder's runtime folder.

/* seeds
out=$1
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
record() { le16 $(($(wc -c < "$1"))); cat "$1"; }
# Set the number of drives, give drive 1 a letter, unmount drive 0.
{ le32 4; le32 3; } > count
{ le32 5; le32 1; printf 'K\0'; } > letter
{ le32 3; le32 0; } > unmount
# Mount an archive on drive 0: path "a.zip" and password "pw" in their fields.
{ le32 1; le32 0; printf 'a\0.\0z\0i\0p\0\0\0'; head -c $((2060 - 24)) /dev/zero; printf 'p\0w\0\0\0'; } > archive
# Mount an image on drive 2 with a descriptor of the fixed size.
{ le32 2; le32 2; printf 'a\0.\0i\0s\0o\0\0\0'; head -c $((2060 - 24)) /dev/zero; le32 5336; head -c 5336 /dev/zero; } > image
{ record count; record letter; record unmount; } > "$out/table"
{ record count; record archive; record image; record unmount; } > "$out/mounts"
{ le32 4; le32 0; } > none
{ record count; record none; record letter; } > "$out/shrink"
{ le32 4; le32 24; } > toomany
{ record toomany; le16 0; } > "$out/bad"
*/

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/operation_status.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "vdrive/channel_layout.h"
#include "vdrive/drive_server.h"

namespace {

// A mount request whose image path leads out of the work folder (".." or an
// absolute name of something that exists, a device or a pipe among them).
bool MountsFromOutside(const uint8_t* request) {
    const uint32_t command = foundation::ReadLE32(request);
    if (command != vdrive::kCommandMountArchive && command != vdrive::kCommandMountImage) return false;
    const std::optional<std::u16string> path =
        vdrive::ReadRequestPath(request, vdrive::kRequestPath, vdrive::kRequestPathUnits);
    if (!path) return false;
    const std::string name = platform::Utf16ToUtf8(*path);
    struct stat st {};
    return name.find("..") != std::string::npos || (!name.empty() && name[0] == '/' && ::lstat(name.c_str(), &st) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::StayInWorkFolder();
    // One request area for every input; only what the last record wrote is
    // cleared again.
    static std::array<uint8_t, vdrive::kAreaBytes> area{};
    static std::array<uint8_t, vdrive::kAreaBytes> replyArea{};
    size_t used = 0;

    foundation::ResetOperationStatus();
    vdrive::DriveServer server;
    for (size_t at = 0, records = 0; at + 2 <= size && records < 64; ++records) {
        const size_t length = std::min<size_t>(foundation::ReadLE16(data + at), size - at - 2);
        at += 2;
        std::fill(area.begin(), area.begin() + ptrdiff_t(used), 0);
        used = std::min(length, area.size());
        std::copy(data + at, data + at + used, area.begin());
        at += length;
        if (MountsFromOutside(area.data())) {
            std::fill(area.begin(), area.begin() + ptrdiff_t(used), 0);
            return -1;
        }

        const vdrive::ChannelReply reply = server.Handle(area.data());
        if (reply.status > vdrive::kStatusBusy) __builtin_trap();
        vdrive::PutReply(replyArea.data(), reply);
        const vdrive::ChannelReply back = vdrive::GetReply(replyArea.data());
        if (back.status != reply.status || back.appeared != reply.appeared || back.wentAway != reply.wentAway)
            __builtin_trap();
    }
    std::fill(area.begin(), area.begin() + ptrdiff_t(used), 0);
    server.Shutdown();
    return 0;
}
