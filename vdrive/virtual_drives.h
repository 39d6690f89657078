#pragma once
// The program's side of the virtual drives on top of the channel: the drive
// list, whether the drives can be used, mounting and unmounting by drive
// number or letter, the number of drives, and the path mounted on a drive.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vdrive/drive_table.h"

namespace vdrive {

std::vector<VirtualDriveEntry> GetVirtualDriveList();

// Whether the drives can be used, or what stands in the way.
enum class DriveState { Ready, HelperNotRunning, NoFuse, FuseDenied, FuseFailed };
struct DriveCheck {
    DriveState state = DriveState::Ready;
    int error = 0;   // errno of opening /dev/fuse
};
DriveCheck CheckVirtualDrives();
// What a user is told of a state other than Ready: the helper that is not
// running, or why /dev/fuse cannot be opened (no access, no device).
std::u16string DriveUnavailableText(const DriveCheck& check);
// The device opened in place of /dev/fuse; empty for /dev/fuse again.
void SetFuseDevicePathForTests(std::string path);

// /dev/fuse can be opened and the helper runs. With report, the reason is
// told (DriveUnavailableText; for the helper, how to start it).
bool IsVirtualDriveAvailable(bool report);

// Starts qvhelper (the virtual-drive install folder's) and waits up to the
// time given for it to serve; true once it does.
bool StartDriveHelper(uint32_t waitMilliseconds);

// The image mounted on the drive (its extended attribute); empty for none.
std::u16string GetMountedImagePath(const VirtualDriveEntry& drive);
// "Drive [%c:] " and the mounted path, or "<No media>".
std::u16string FormatDriveMenuText(const VirtualDriveEntry& drive);

// Opens the image first (a file that cannot be opened leaves the drive as it
// was), then asks the helper to mount it. This is the one place every route
// mounts through, and none unmounts first: the helper replaces what the drive
// holds only with an image that mounted, so a failed, cancelled or timed-out
// mount leaves the drive with its earlier image. Outside console mode a failure is
// shown ("Mount archive failed."), and so is damage the helper found in the
// image it mounted (kMountedWithDamageText and the damage named); damage,
// when given, receives that text (empty for a whole image).
inline constexpr std::u16string_view kMountedWithDamageText = u"The image was mounted with damage:";
bool MountOnVirtualDrive(uint32_t number, std::u16string_view path, std::u16string* damage = nullptr);
bool MountOnDriveLetter(char16_t letter, std::u16string_view path, std::u16string* damage = nullptr);
// False when the drive stays mounted (a program works inside it).
bool UnmountVirtualDrive(uint32_t number);
// False for a letter that is no virtual drive (said on the console) and when
// the drive stays mounted.
bool UnmountDriveLetter(char16_t letter);
// Who keeps a drive mounted: "Drive[E:] is in use by: name (pid), ..." for
// the programs working inside its folder; empty when none is found.
std::u16string DriveInUseText(char16_t letter);
bool SetVirtualDriveCount(uint32_t count);
// Why the last mount, unmount or drive count of this thread failed: the drive
// and who holds it, the helper's reason, or what the channel could not do;
// empty when that was already said to the user.
std::u16string DriveFailureText();

}  // namespace vdrive
