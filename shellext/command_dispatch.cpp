// What the extension's menu entries and drops do: most write a command file
// for the window program; the drive entries talk to the drive channel or have
// the window program mount.

#include <algorithm>

#include "app/extract_helpers.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/programs.h"
#include "platform/format.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "shellext/archive_run.h"
#include "shellext/command_run.h"
#include "shellext/program_start.h"
#include "shellext/selection.h"
#include "shellext/shell_extension.h"
#include "shellext/verbs.h"
#include "vdrive/drive_options.h"
#include "vdrive/virtual_drives.h"

namespace shellext {
namespace {

// The item's in-archive path below folder, each name made one safe
// component; empty when a name would leave the folder.
std::u16string JoinBelow(const std::u16string& folder, std::u16string_view itemPath) {
    std::u16string out = folder;
    size_t at = 0;
    bool any = false;
    while (at <= itemPath.size()) {
        size_t slash = itemPath.find(u'/', at);
        if (slash == std::u16string_view::npos) slash = itemPath.size();
        const std::u16string_view name = itemPath.substr(at, slash - at);
        at = slash + 1;
        if (name.empty()) continue;
        std::u16string safe;
        if (!app::MakeSafeComponent(name, safe)) return {};
        out += u"/" + safe;
        any = true;
    }
    return any ? out : std::u16string();
}

}  // namespace

HRESULT CShellExtension::InvokeCommand(const CMINVOKECOMMANDINFO* info) {
    if (!info) return E_INVALIDARG;
    SetOwnerWindow(info->hwnd);
    // A pointer to a verb text, not an offset.
    const uintptr_t verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    if ((verb >> 16) != 0) return E_INVALIDARG;
    const uint32_t offset = uint32_t(verb & 0xFFFF);
    if (!FindMenuItem(offset)) return E_INVALIDARG;
    // The host learns how the command ended (qvshell's exit status), as the
    // user did.
    return RunCommandToItsEnd([&] { return DispatchCommand(offset); });
}

HRESULT CShellExtension::GetCommandString(uintptr_t idCmd, uint32_t type, uint32_t*, char* name, uint32_t cchMax) {
    if (type != GCS_VERBW && type != GCS_HELPTEXTW) return S_OK;
    if (!name || cchMax == 0) return S_OK;
    char16_t* out = reinterpret_cast<char16_t*>(name);
    out[0] = 0;
    const MenuEntry* entry = idCmd <= 0xFFFFFFFFu ? FindMenuItem(uint32_t(idCmd)) : nullptr;
    if (!entry) return S_OK;
    const std::u16string& text = type == GCS_VERBW ? entry->text : entry->help;
    const size_t count = std::min<size_t>(text.size(), cchMax / 2);
    std::copy_n(text.begin(), count, out);
    out[count] = 0;
    return S_OK;
}

const MenuEntry* CShellExtension::FindMenuItem(uint32_t offset) const {
    for (const MenuEntry& entry : entries_)
        if (entry.offset == offset) return &entry;
    return nullptr;
}

bool CShellExtension::DispatchCommand(uint32_t offset) {
    unattended_ = false;
    const MenuEntry* found = FindMenuItem(offset);
    if (!found) return false;
    const MenuEntry entry = *found;
    const uint32_t kind = entry.kind;
    switch (kind) {
    case kKindAddArchive: return OnAdd(entry, false, false);
    case kKindAddTo: return OnAdd(entry, true, false);
    case kKindExtractTo:
    case kKindExtractHere:
    case kKindExtractNames: return OnExtract(entry);
    case kKindAddArchiveEmail: return OnAdd(entry, false, true);
    case kKindAddToEmail: return OnAdd(entry, true, true);
    case kKindBurn: return OnBurnImage();
    case kKindMountSelectedDrive: return OnDriveCommand150();
    case kKindUnmountDrive: return OnUnmountDrive();
    case kKindUnmountAll: return OnUnmountAllDrives();
    case kKindAutostart: return OnToggleOption(vdrive::kOptionAutostart);
    case kKindAutomount: return OnToggleOption(vdrive::kOptionAutomount);
    case kKindConfiguration: return OnDriveConfiguration();
    case kKindMakeImage: return OnMakeImage(entry);
    case kKindInstallDrive: return OnInstallDrive();
    case kKindOpenOrRun: return OnOpenOrRun();
    default: break;
    }
    if (kind >= kKindMountFirst && kind <= kKindMountLast) return OnMountToDrive(kind - kKindMountFirst);
    if (kind >= kKindDriveCountFirst && kind <= kKindDriveCountLast) return OnSetDriveCount(kind - kKindDriveCountFirst);
    return false;
}

bool CShellExtension::Finish(CCommandFile& file, bool ok) {
    if (!ok) {
        file.Delete();
        return Refuse(u"The command for Quendravine could not be written: a selected name cannot be handed over.");
    }
    const ProgramEnd end = file.RunMainProgram(MainProgramPath(), unattended_);
    // Nothing is left behind that no program will read; a started program
    // owns the file.
    if (!end.started) file.Delete();
    return TakeProgramEnd(end);
}

bool CShellExtension::Refuse(std::u16string_view text) {
    foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
    foundation::AppMessageBox(text, foundation::kMbIconStop);
    return false;
}

bool CShellExtension::FailStep(std::u16string_view text) {
    foundation::NoteRunOutcome(foundation::RunOutcome::NothingDone);
    foundation::AppMessageBox(text, foundation::kMbIconStop);
    return false;
}

bool CShellExtension::DrivesUsable() {
    if (vdrive::IsVirtualDriveAvailable(true)) return true;
    // The reason was shown, as information: what the user can mend.
    foundation::NoteRunOutcome(foundation::RunOutcome::NothingDone);
    foundation::NoteRunOutcomeTold();
    return false;
}

bool CShellExtension::DriveOfIndex(uint32_t index, vdrive::VirtualDriveEntry& drive) {
    const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
    if (index < drives.size()) {
        drive = drives[index];
        return true;
    }
    return Refuse(platform::Format(u"There is no virtual drive %d.", int(index)));
}

namespace {
constexpr std::u16string_view kNoCommandFile = u"The command for Quendravine could not be written in the runtime folder.";
}  // namespace

bool CShellExtension::OnAdd(const MenuEntry& entry, bool saveTo, bool email) {
    const std::u16string archive = entry.argument.value_or(u"");
    if (archive.empty()) return false;
    CCommandFile file;
    if (!file.Create()) return FailStep(kNoCommandFile);
    bool ok = file.WriteCommand(u"-c NEW_SCD ", archive) && file.WriteForEach(u"-c ADD ", selection_) &&
              file.WriteCommand(saveTo ? u"-c SAVE_TO " : u"-c SAVE_AS ", archive);
    if (ok && email) ok = file.Write(u"-c EMAIL\r\n");
    if (ok && saveTo) ok = file.Write(u"-c EXIT\r\n");
    unattended_ = saveTo;
    return Finish(file, ok);
}

bool CShellExtension::OnExtract(const MenuEntry& entry) {
    if (selection_.empty()) return false;
    const std::u16string firstFolder = FolderOf(selection_[0]);
    CCommandFile file;
    if (!file.Create()) return FailStep(kNoCommandFile);
    bool ok = true;
    for (const std::u16string& archive : selection_) {
        if (!ok) break;
        ok = file.WriteCommand(u"-c OPEN ", archive);
        if (!ok) break;
        if (entry.kind == kKindExtractTo) ok = file.WriteCommand(u"-c EXTRACT_DLG ", firstFolder);
        else if (entry.kind == kKindExtractHere) ok = file.WriteCommand(u"-c EXTRACT_TO ", firstFolder);
        else ok = file.WriteCommand(u"-c EXTRACT_TO ", WithoutExtension(archive));
    }
    if (ok && entry.kind != kKindExtractTo) ok = file.Write(u"-c EXIT\r\n");
    unattended_ = entry.kind != kKindExtractTo;
    return Finish(file, ok);
}

bool CShellExtension::OnBurnImage() {
    if (selection_.size() != 1) return false;
    CCommandFile file;
    if (!file.Create()) return FailStep(kNoCommandFile);
    const bool ok = file.Write(u"-c NEW_SCD\r\n") && file.WriteCommand(u"-c BURN_IMAGE_FILE ", selection_[0]);
    return Finish(file, ok);
}

bool CShellExtension::OnMakeImage(const MenuEntry& entry) {
    CCommandFile file;
    if (!file.Create()) return FailStep(kNoCommandFile);
    return Finish(file, file.WriteCommand(u"-c MAKE_IMAGE ", entry.argument.value_or(u"")));
}

bool CShellExtension::OnDrop() {
    unattended_ = false;
    // A drop with nothing dropped or no archive to add to has nothing to do.
    if (!dropTarget_ || dropTarget_->empty() || dropped_.empty()) {
        foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
        return false;
    }
    CCommandFile file;
    if (!file.Create()) return FailStep(kNoCommandFile);
    const bool ok = file.WriteCommand(u"-c OPEN_SCD ", *dropTarget_) && file.WriteForEach(u"-c ADD ", dropped_) &&
                    file.WriteCommand(u"-c UPDATE ", *dropTarget_) && file.Write(u"-c EXIT\r\n");
    unattended_ = true;
    return Finish(file, ok);
}

bool CShellExtension::OnSetDriveCount(uint32_t count) {
    if (count > kMaxMenuDrives || !DrivesUsable()) return false;
    if (vdrive::SetVirtualDriveCount(count)) return true;
    // A drive a program works in stays: who holds it is named, as the
    // console and the window name it.
    std::u16string text = platform::Format(u"The number of virtual drives cannot be set to %d.", int(count));
    if (const std::u16string why = vdrive::DriveFailureText(); !why.empty()) text += u"\r\n\r\n" + why;
    return FailStep(text);
}

bool CShellExtension::OnMountToDrive(uint32_t index) {
    vdrive::VirtualDriveEntry drive;
    if (selection_.empty() || !DrivesUsable() || !DriveOfIndex(index, drive)) return false;
    // The mount replaces what the drive holds only once the new file is
    // mounted: a file that cannot be mounted leaves the drive as it was.
    return MountFileThroughMainProgram(index, selection_[0]);
}

bool CShellExtension::OnDriveCommand150() {
    vdrive::VirtualDriveEntry drive;
    if (selectedDrive_ < 0 || !DrivesUsable() || !DriveOfIndex(uint32_t(selectedDrive_), drive)) return false;
    return MountFileThroughMainProgram(uint32_t(selectedDrive_), std::nullopt);
}

namespace {

// A drive that stays mounted, as the console names it: "Unmount failed."
// and who holds it.
std::u16string UnmountFailureText(const std::u16string& reasons) {
    return reasons.empty() ? std::u16string(u"Unmount failed.") : platform::Format(u"Unmount failed.\r\n\r\n%s", reasons);
}

}  // namespace

bool CShellExtension::OnUnmountDrive() {
    vdrive::VirtualDriveEntry drive;
    if (selectedDrive_ < 0 || !DrivesUsable() || !DriveOfIndex(uint32_t(selectedDrive_), drive)) return false;
    if (vdrive::UnmountVirtualDrive(drive.number)) return true;
    return FailStep(UnmountFailureText(vdrive::DriveFailureText()));
}

bool CShellExtension::OnUnmountAllDrives() {
    if (!DrivesUsable()) return false;
    const size_t listed = vdrive::GetVirtualDriveList().size();
    std::u16string reasons;
    bool all = true;
    for (uint32_t n = 0; n < kMaxMenuDrives; ++n) {
        // Numbers past the drives there are ask nothing of anyone.
        if (vdrive::UnmountVirtualDrive(n) || n >= listed) continue;
        all = false;
        const std::u16string why = vdrive::DriveFailureText();
        if (!why.empty()) reasons += (reasons.empty() ? u"" : u"\r\n") + why;
    }
    return all || FailStep(UnmountFailureText(reasons));
}

bool CShellExtension::OnToggleOption(uint32_t bit) {
    if (!DrivesUsable()) return false;
    const uint32_t wanted = vdrive::GetVirtualDriveOptions() ^ bit;
    vdrive::SetVirtualDriveOptions(wanted);
    // The store reads back what it keeps: an option it could not write is
    // not taken for set.
    if (vdrive::GetVirtualDriveOptions() != wanted)
        return FailStep(u"The virtual drive options could not be stored: the settings cannot be written.");
    // The running helper takes the stored settings; what it could not do, it says.
    return RunHelper({u"-vset_virtual_drive_parameters"});
}

bool CShellExtension::OnDriveConfiguration() {
    switch (ShellDialogServices().RunDriveConfiguration()) {
    case DialogEnd::Accepted: return true;
    case DialogEnd::Cancelled: foundation::NoteRunOutcome(foundation::RunOutcome::Cancelled); return false;
    case DialogEnd::Unshown: break;
    }
    return false;
}

bool CShellExtension::OnInstallDrive() {
    const std::u16string link = foundation::GetWebLink(5);
    if (foundation::ShellOpen(link)) return true;
    return FailStep(platform::Format(u"%s\r\n\r\nThe desktop's opener (xdg-open) could not be started.", link));
}

bool CShellExtension::OnOpenOrRun() {
    if (selection_.empty()) return false;
    const std::u16string archive = selection_[0];
    const ArchiveRunChoice choice = ArchiveRunServices().RunArchiveContentsDialog(archive);
    if (!choice.accepted) {
        // A dialog that could not be shown has said so; else the user cancelled it.
        if (!choice.unshown) foundation::NoteRunOutcome(foundation::RunOutcome::Cancelled);
        return false;
    }
    if (choice.run) {
        // A name that would leave the folder it lands in runs nothing.
        if (JoinBelow(u"/", choice.itemPath).empty()) return false;
        // A cancelled extraction is the user's choice, and was told as such.
        const ArchiveRunResult ran = RunArchiveProgram(archive, choice.itemPath);
        if (ran == ArchiveRunResult::Cancelled) {
            foundation::NoteRunOutcome(foundation::RunOutcome::Cancelled);
            foundation::NoteRunOutcomeTold();
        }
        return ran == ArchiveRunResult::Ran;
    }
    vdrive::VirtualDriveEntry drive;
    if (choice.driveIndex < 0 || !DrivesUsable() || !DriveOfIndex(uint32_t(choice.driveIndex), drive)) return false;
    // As "Mount on drive": what the drive holds goes only once the archive is mounted.
    if (!MountFileThroughMainProgram(uint32_t(choice.driveIndex), archive)) return false;
    if (!choice.itemPath.empty()) {
        const std::u16string target = JoinBelow(platform::Utf8ToUtf16(vdrive::DriveFolder(drive.letter)), choice.itemPath);
        if (!target.empty() && !foundation::ShellOpen(target))
            return FailStep(platform::Format(u"%s\r\n\r\nThe desktop's opener (xdg-open) could not be started.", target));
    }
    return true;
}

}  // namespace shellext
