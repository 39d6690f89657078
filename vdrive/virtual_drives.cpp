#include "vdrive/virtual_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/dialog_services.h"
#include "app/open_document.h"
#include "app/volume_set_check.h"
#include "foundation/secret_wipe.h"
#include "foundation/console.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "containers/archive/arc_link.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/format.h"
#include "platform/text.h"
#include "foundation/settings.h"
#include "vdrive/drive_channel.h"
#include "vdrive/drive_options.h"
#include "vdrive/drive_users.h"

namespace vdrive {
namespace {

const VirtualDriveEntry* FindLetter(const std::vector<VirtualDriveEntry>& drives, char16_t letter) {
    const char16_t wanted = platform::ToUpperChar(letter);
    for (const VirtualDriveEntry& d : drives)
        if (d.letter == wanted) return &d;
    return nullptr;
}

thread_local std::u16string t_driveFailure;

// What the last failed operation of this thread can say beyond its lead-in.
void Fail(std::u16string text) { t_driveFailure = std::move(text); }

// Whether the helper did it; else the failure is kept: the helper's own words,
// else why the channel gave no reply, else what the status says.
bool Succeeded(const std::optional<ChannelReply>& reply) {
    if (reply && reply->status == kStatusOk) return true;
    if (!reply) {
        Fail(ChannelFailureText());
    } else if (!reply->text.empty()) {
        Fail(reply->text);
    } else {
        switch (reply->status) {
        case kStatusOpenFailed: Fail(u"File can not be found or open."); break;
        case kStatusMountFailed: Fail(u"The drive could not be mounted."); break;
        case kStatusBusy: Fail(u"The drive is in use."); break;
        default: Fail(platform::Format(u"The virtual drive helper refused the request (status %u).", reply->status));
        }
    }
    return false;
}

void ShowMountError(std::u16string_view path, int reason) {
    std::u16string text = platform::Format(u"%s\r\n\r\n%s\r\n", u"Mount archive failed.", path);
    if (reason == 7) text += u"The file size is too large.";
    else if (reason == 8) text += u"The archive is invalid or unsupported.";
    else if (reason == 12) text += u"File can not be found or open.";
    else text += t_driveFailure;
    foundation::AppMessageBox(text, foundation::kMbIconStop);
}

std::u16string NotVirtualDriveText(char16_t letter) {
    return platform::Format(u"Drive[%c:] is not a virtual drive created by Quendravine.", platform::ToUpperChar(letter));
}

}  // namespace

std::vector<VirtualDriveEntry> GetVirtualDriveList() { return ReadDriveTable(); }

std::u16string DriveFailureText() { return t_driveFailure; }

namespace {

std::string& FuseDevicePath() {
    static std::string path = "/dev/fuse";
    return path;
}

}  // namespace

void SetFuseDevicePathForTests(std::string path) { FuseDevicePath() = path.empty() ? "/dev/fuse" : std::move(path); }

DriveCheck CheckVirtualDrives() {
    DriveCheck check;
    const int fd = ::open(FuseDevicePath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        check.error = errno;
        check.state = check.error == EACCES || check.error == EPERM                         ? DriveState::FuseDenied
                      : check.error == ENOENT || check.error == ENODEV || check.error == ENXIO ? DriveState::NoFuse
                                                                                             : DriveState::FuseFailed;
        return check;
    }
    ::close(fd);
    check.state = HelperRunning() ? DriveState::Ready : DriveState::HelperNotRunning;
    return check;
}

std::u16string DriveUnavailableText(const DriveCheck& check) {
    const std::u16string device = platform::Utf8ToUtf16(FuseDevicePath());
    const std::u16string reason = platform::Utf8ToUtf16(std::strerror(check.error));
    switch (check.state) {
    case DriveState::Ready: return {};
    case DriveState::HelperNotRunning:
        return u"Virtual drives need the helper program qvhelper, which is not running.";
    case DriveState::FuseDenied:
        // Not an installation fault: this user may not use the device.
        return platform::Format(u"Virtual drives need read and write access to %s, which this user does not have "
                                u"(%s).\r\n\r\nAsk the administrator for access to %s, then try again.",
                                device, reason, device);
    case DriveState::NoFuse:
        return platform::Format(u"Virtual drives need %s, which this system does not have (%s).\r\n\r\n"
                                u"Load the FUSE kernel module (\"modprobe fuse\"), then try again.",
                                device, reason);
    case DriveState::FuseFailed:
        return platform::Format(u"Virtual drives need %s, which cannot be opened (%s).", device, reason);
    }
    return {};
}

bool IsVirtualDriveAvailable(bool report) {
    const DriveCheck check = CheckVirtualDrives();
    if (check.state == DriveState::Ready) return true;
    if (!report) return false;
    std::u16string text = DriveUnavailableText(check);
    // The user can mend this one at once, as the README says.
    if (check.state == DriveState::HelperNotRunning) text += u"\r\n\r\nStart it with \"qvhelper &\" and try again.";
    foundation::AppMessageBox(text, foundation::kMbIconInformation);
    return false;
}

bool StartDriveHelper(uint32_t waitMilliseconds) {
    if (HelperRunning()) return true;
    if (!foundation::StartHelperElevated({})) return false;
    // Started, but it serves only once its channel is up.
    constexpr uint32_t kLookMilliseconds = 20;
    for (uint32_t waited = 0; waited < waitMilliseconds; waited += kLookMilliseconds) {
        if (HelperRunning()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMilliseconds));
    }
    return HelperRunning();
}

std::u16string GetMountedImagePath(const VirtualDriveEntry& drive) {
    // The helper's table says it: the drive's own folder is never asked, as a
    // helper that does not answer would hold this program there.
    for (const VirtualDriveEntry& d : ReadDriveTable())
        if (d.number == drive.number && d.letter == drive.letter) return d.mounted;
    return {};
}

std::u16string FormatDriveMenuText(const VirtualDriveEntry& drive) {
    const std::u16string path = GetMountedImagePath(drive);
    return platform::Format(u"Drive [%c:] ", drive.letter) + (path.empty() ? std::u16string(u"<No media>") : path);
}

namespace {

// The password the open was given: the archive library's, else the one an
// encrypted container took (in the archive code page).
std::u16string GivenOpenPassword(const image::ImageContext& ctx) {
    if (ctx.archiveLink && ctx.archiveLink->passwordGiven) return ctx.archiveLink->password;
    const std::string_view bytes(ctx.outputPassword.data(), ::strnlen(ctx.outputPassword.data(), ctx.outputPassword.size()));
    std::u16string text;
    if (!bytes.empty() && !platform::MultiByteToUtf16(platform::AnsiCodePage(), bytes, text))
        text = platform::Utf8ToUtf16(bytes);
    return text;
}

}  // namespace

bool MountOnVirtualDrive(uint32_t number, std::u16string_view path, std::u16string* damage) {
    if (damage) damage->clear();
    t_driveFailure.clear();
    image::DocumentPtr ctx(app::OpenImageByPath(path, false, !foundation::ConsoleMode, true));
    if (!ctx) {
        // The open has said why on the console; the window's box says it.
        if (!foundation::ConsoleMode) ShowMountError(path, 12);
        return false;
    }
    // The drive reads the set by its first volume's path: every volume must
    // be beside it before the mount, or reads would fail later unseen.
    // The volume check has said what is missing, or was answered.
    if (app::OpenDocumentVolumesOrAsk(*ctx, path, false, true) != app::kVolumesReady) {
        ctx.reset();
        app::ForgetGivenPassword(path);
        return false;
    }
    // The helper opens the file again and has no one to ask: the password
    // given here goes along. An image that needed one goes as an archive
    // would, since the image request has no room for it.
    std::u16string password = GivenOpenPassword(*ctx);
    const bool archive = ctx->formatCode == image::format_code::kArchive ||
                         ctx->formatCode == image::format_code::kMzp || !password.empty();
    std::optional<RequestBytes> request =
        archive ? MakeMountArchiveRequest(number, path, password) : MakeMountImageRequest(number, path, *ctx);
    foundation::WipeSecretText(password);
    ctx.reset();
    // The helper has it from here: this program keeps no copy for a reopen.
    app::ForgetGivenPassword(path);
    if (!request) Fail(u"The path is too long for a virtual drive (1023 characters at most).");
    std::optional<ChannelReply> reply;
    if (request) reply = SendVirtualDriveRequest(*request);
    const bool mounted = request && Succeeded(reply);
    if (request) explicit_bzero(request->data(), request->size());
    if (!mounted && !foundation::ConsoleMode) ShowMountError(path, 13);
    if (mounted) {
        RememberDriveImage(number, path);
        // Mounted as far as it reads: the user is told what is damaged, as
        // the listing tells it.
        // The helper names it with its success.
        const std::u16string found = reply->text;
        if (!found.empty() && !foundation::ConsoleMode)
            foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s\r\n%s", path, kMountedWithDamageText, found),
                                      foundation::kMbIconExclamation);
        if (damage) *damage = found;
    }
    return mounted;
}

bool MountOnDriveLetter(char16_t letter, std::u16string_view path, std::u16string* damage) {
    if (damage) damage->clear();
    const std::vector<VirtualDriveEntry> drives = GetVirtualDriveList();
    const VirtualDriveEntry* drive = FindLetter(drives, letter);
    if (!drive) {
        Fail(NotVirtualDriveText(letter));
        return false;
    }
    return MountOnVirtualDrive(drive->number, path, damage);
}

bool UnmountVirtualDrive(uint32_t number) {
    t_driveFailure.clear();
    if (!Succeeded(SendVirtualDriveRequest(MakeUnmountRequest(number)))) return false;
    RememberDriveImage(number, u"");
    return true;
}

bool UnmountDriveLetter(char16_t letter) {
    const std::vector<VirtualDriveEntry> drives = GetVirtualDriveList();
    const VirtualDriveEntry* drive = FindLetter(drives, letter);
    if (!drive) {
        // Said here on the console, so the failure has nothing to add.
        t_driveFailure.clear();
        if (foundation::ConsoleMode) foundation::ConsoleWrite(u"%s\r\n", NotVirtualDriveText(letter));
        else Fail(NotVirtualDriveText(letter));
        return false;
    }
    // A drive in use stays mounted: the failure says who uses it.
    return UnmountVirtualDrive(drive->number);
}

std::u16string DriveInUseText(char16_t letter) {
    const std::vector<std::u16string> users = FindDriveUsers(DriveFolder(letter));
    if (users.empty()) return {};
    std::u16string list;
    for (const std::u16string& user : users) list += (list.empty() ? u"" : u", ") + user;
    return platform::Format(u"Drive[%c:] is in use by: %s", platform::ToUpperChar(letter), list);
}

bool SetVirtualDriveCount(uint32_t count) {
    // The helper stores the count as it serves the request: stored here, after
    // the reply, a request served later could leave it saying otherwise.
    t_driveFailure.clear();
    if (count > kMaxDrives) {
        Fail(platform::Format(u"There can be %d virtual drives at most.", int(kMaxDrives)));
        return false;
    }
    return Succeeded(SendVirtualDriveRequest(MakeDriveCountRequest(count)));
}

}  // namespace vdrive
