#include "shellext/archive_run.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/programs.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/password_services.h"
#include "platform/folders.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "vdrive/drive_users.h"
#include "window/models/archive_run_candidates.h"
#include "window/models/remembered_password.h"

namespace shellext {
namespace {

void Tell(std::u16string_view text) { foundation::AppMessageBox(text, foundation::kMbIconStop); }

// The run's folder, removed on every way out of the run.
class RunFolder {
public:
    bool Make() { return platform::CreatePrivateTempFolder(path_); }
    const std::u16string& Path() const { return path_; }
    ~RunFolder() {
        if (!path_.empty()) platform::RemoveFolderTree(path_);
    }

private:
    std::u16string path_;
};

// The executable bit of a program: archives made on Windows carry none, and
// a name the contents dialog offers as a program ("exe", "msi", "bat") says
// what the file is. Whoever may read it may run it.
bool MarkRunnable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const mode_t readers = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR | (readers >> 2)) == 0;
}

// A desktop's opener may hand the file to an application and end before
// that application has read it: the folder stays while any process has the
// file open or works in the folder, and for a while after the opener ends
// for the application to start and take it.
void WaitWhileTheFolderIsInUse(const std::u16string& folder) {
    std::string utf8;
    if (!platform::Utf16ToUtf8Strict(folder, utf8)) return;
    using Clock = std::chrono::steady_clock;
    constexpr auto kStartGrace = std::chrono::seconds(10);
    constexpr auto kPoll = std::chrono::milliseconds(250);
    const Clock::time_point openerEnded = Clock::now();
    bool taken = false;
    for (;;) {
        const bool inUse = !vdrive::FindDriveUsers(utf8, 1).empty();
        if (inUse) taken = true;
        else if (taken || Clock::now() - openerEnded >= kStartGrace) return;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace

bool RunArchiveProgram(const std::u16string& archive, std::u16string_view itemPath) {
    std::u16string inside(itemPath);
    while (!inside.empty() && inside.front() == u'/') inside.erase(0, 1);
    const std::u16string name = inside.substr(inside.rfind(u'/') == std::u16string::npos ? 0 : inside.rfind(u'/') + 1);
    if (name.empty() || name == u"." || name == u"..") return false;
    RunFolder folder;
    if (!folder.Make()) {
        Tell(platform::Format(u"%s\r\n\r\nNo temporary folder could be made to run the program in: %s", archive,
                              foundation::GetLastErrorText()));
        return false;
    }
    // The archive again, with the password the dialog opened it with.
    image::DocumentPtr document;
    {
        window::dialogs::RememberingPasswords remembering(image::PasswordServices());
        foundation::ScopedServices<image::SetPasswordServices> scope(&remembering);
        document.reset(app::OpenImageByPath(archive, false, true, false));
    }
    if (!document) return false;   // the reader has said why
    image::ImageItem* item = image::FindItemByPath(document.get(), document->rootFolder, u"/" + inside);
    if (!item || item->ownFolder) {
        Tell(platform::Format(u"%s\r\n\r\n%s is not a file of this archive.", archive, inside));
        return false;
    }
    // The program alone, straight into the folder.
    app::ExtractRequest request;
    request.destination = folder.Path();
    if (app::ExtractItems(document.get(), item->parent, {item}, request, nullptr) != 1) return false;
    const std::u16string program = folder.Path() + u"/" + std::u16string(item->name.view());
    document.reset();
    std::string utf8;
    if (!platform::Utf16ToUtf8Strict(program, utf8)) return false;
    if (window::dialogs::RunNameScore(name) > 0 && !MarkRunnable(utf8)) {
        Tell(platform::Format(u"%s\r\n\r\nThe program could not be made runnable: %s", program,
                              foundation::GetLastErrorText()));
        return false;
    }
    // A program the system runs (a Linux program, a script, a Windows one
    // where the system hands those to an emulator) is run in its folder and
    // waited for; any other goes to the application the desktop has for its
    // type, and the opener is waited for.
    platform::ProcessStartOptions options;
    options.workingFolder = folder.Path();
    if (std::unique_ptr<platform::Process> started = platform::Process::Start({program}, options)) {
        while (started->Wait(1000) == platform::kWaitTimeout) {
        }
        return true;
    }
    if (!foundation::LaunchFile(program, foundation::LaunchMode::Open)) {
        Tell(platform::Format(u"%s\r\n\r\nNothing on this system runs this program, and the desktop has no "
                              u"application to open it with.",
                              name));
        return false;
    }
    foundation::WaitForLaunchWaiters();
    WaitWhileTheFolderIsInUse(folder.Path());
    return true;
}

}  // namespace shellext
