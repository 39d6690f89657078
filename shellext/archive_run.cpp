#include "shellext/archive_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/extract_job.h"
#include "containers/archive/arc_link.h"
#include "app/open_document.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "foundation/services.h"
#include "foundation/work_folder.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/password_services.h"
#include "platform/folders.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "shellext/run_keeper.h"
#include "window/models/archive_run_candidates.h"
#include "window/models/remembered_password.h"

namespace shellext {
namespace {

void Tell(std::u16string_view text) { foundation::AppMessageBox(text, foundation::kMbIconStop); }

// The process's work folder, where a reader keeps what it unpacks to read
// (a tar's linked file): one the run made goes with the run, as the run's
// own folder does; the host process may live on long after it.
class RunWorkFolder {
public:
    RunWorkFolder() : had_(!foundation::GetTempWorkFolder().empty()) {}
    ~RunWorkFolder() {
        if (!had_) foundation::DeleteTempWorkFolder();
    }

private:
    bool had_;
};

// The chosen program, opened through the folders it lies in, each without
// following a link: what an archive holds as a link (to a file of the user's,
// or a folder outside) is never made runnable nor run. -1 with errno set
// (ELOOP for a link, EISDIR or EINVAL for what is no regular file).
int OpenProgramInside(const std::string& folder, const std::vector<std::string>& components) {
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (size_t i = 0; at >= 0 && i + 1 < components.size(); ++i) {
        const int next = ::openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(at);
        at = next;
        errno = err;
    }
    if (at < 0) return -1;
    const int fd = ::openat(at, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int err = errno;
    ::close(at);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// The executable bit of a program, on the opened file alone: archives made
// on Windows carry none, and a name the contents dialog offers as a program
// ("exe", "msi", "bat") says what the file is. Whoever may read it may run it.
bool MarkRunnable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        const mode_t readers = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
        if (::fchmod(fd, (st.st_mode & 07777) | S_IXUSR | (readers >> 2)) == 0) return true;
    }
    platform::SetLastErrorFromErrno();
    return false;
}

// The stand-in: on the console, with no dialog and no Cancel but the signals.
class ConsoleExtraction final : public IRunExtractionServices {
public:
    int ExtractForRun(image::ImageContext* document, const app::ExtractRequest& request) override {
        return app::ExtractItems(document, document->rootFolder, {}, request, nullptr);
    }
};

foundation::ServiceSlot<IRunExtractionServices, ConsoleExtraction>& ExtractionSlot() {
    static foundation::ServiceSlot<IRunExtractionServices, ConsoleExtraction> slot;
    return slot;
}

}  // namespace

IRunExtractionServices* SetRunExtractionServices(IRunExtractionServices* services) {
    return ExtractionSlot().Install(services);
}
IRunExtractionServices& RunExtractionServices() { return ExtractionSlot().Get(); }

ArchiveRunResult RunArchiveProgram(const std::u16string& archive, std::u16string_view itemPath) {
    constexpr ArchiveRunResult kFailed = ArchiveRunResult::Failed;
    std::u16string inside(itemPath);
    while (!inside.empty() && inside.front() == u'/') inside.erase(0, 1);
    // Its place below the folder, one name at a time: nothing that climbs out.
    std::vector<std::string> components;
    for (size_t at = 0; at <= inside.size();) {
        size_t slash = inside.find(u'/', at);
        if (slash == std::u16string::npos) slash = inside.size();
        std::string part;
        if (!platform::Utf16ToUtf8Strict(inside.substr(at, slash - at), part) || part.empty() || part == "." ||
            part == ".." || part.find('\0') != std::string::npos)
            return kFailed;
        components.push_back(std::move(part));
        at = slash + 1;
    }
    const std::u16string name = inside.substr(inside.rfind(u'/') == std::u16string::npos ? 0 : inside.rfind(u'/') + 1);
    RunWorkFolder work;
    // The archive again, with the password the dialog opened it with; one
    // its files need (names in the clear, data encrypted) is asked once,
    // when the first file is read.
    window::dialogs::RememberingPasswords remembering(image::PasswordServices());
    foundation::ScopedServices<image::SetPasswordServices> scope(&remembering);
    image::DocumentPtr document(app::OpenImageByPath(archive, false, true, false));
    if (!document) return kFailed;   // the reader has said why
    image::ImageItem* item = image::FindItemByPath(document.get(), document->rootFolder, u"/" + inside);
    if (!item || item->ownFolder) {
        Tell(platform::Format(u"%s\r\n\r\n%s is not a file of this archive.", archive, inside));
        return kFailed;
    }
    // Names in the clear, data encrypted: the password would be asked when
    // the first file is read, on a writer thread, where no dialog can be
    // shown. It is asked here, once, before anything is extracted; one the
    // contents dialog or the open already gave is used without asking.
    if (document->archiveEncrypted && document->archiveLink && containers::archive::LinkPassword(*document).empty()) {
        if (!image::AskPassword(document.get(), nullptr)) {
            Tell(platform::Format(u"%s\r\n\r\nNo password was given: nothing was extracted, and %s was not run.",
                                  archive, name));
            return kFailed;
        }
        containers::archive::GiveLinkThePassword(
            *document, std::string_view(document->outputPassword.data(),
                                        ::strnlen(document->outputPassword.data(), document->outputPassword.size())));
    }
    // The folder is the keeper's before the first file is written in it.
    RunKeeper keeper;
    switch (keeper.Begin()) {
    case RunKeeper::Start::Ready: break;
    case RunKeeper::Start::NoKeeper:
        Tell(platform::Format(u"%s\r\n\r\n%s, which keeps the folder the program runs in, could not be started: %s",
                              archive, keeper.KeeperProgram(), foundation::GetLastErrorText()));
        return kFailed;
    case RunKeeper::Start::NoFolder:
        Tell(platform::Format(u"%s\r\n\r\nNo temporary folder could be made to run the program in: %s", archive,
                              foundation::GetLastErrorText()));
        return kFailed;
    }
    const std::u16string& folder = keeper.Folder();
    // The whole archive, as extracting it to a folder would: an installer
    // reads the files that lie beside it.
    app::ExtractRequest request;
    request.destination = folder;
    request.allFiles = true;
    const int extracted = RunExtractionServices().ExtractForRun(document.get(), request);
    foundation::ResetOperationStatus();
    if (extracted != 1) {
        // A failure was reported by the extraction; a cancel (the user's, or
        // a password not given) is said here.
        if (extracted != 0) return kFailed;
        foundation::AppMessageBox(
            platform::Format(u"%s\r\n\r\nThe extraction was cancelled: nothing of it was kept, and %s was not run.",
                             archive, name),
            foundation::kMbOk | foundation::kMbIconInformation);
        return ArchiveRunResult::Cancelled;
    }
    document.reset();
    const std::u16string program = folder + u"/" + inside;
    const std::u16string programFolder = program.substr(0, program.rfind(u'/'));
    std::string folderUtf8;
    if (!platform::Utf16ToUtf8Strict(folder, folderUtf8)) return kFailed;
    const int fd = OpenProgramInside(folderUtf8, components);
    if (fd < 0) {
        const int err = errno;
        Tell(platform::Format(err == ENOENT ? u"%s\r\n\r\n%s was not extracted, so it was not run."
                                            : u"%s\r\n\r\n%s is a link or no regular file of the archive: it is not run.",
                              archive, inside));
        return kFailed;
    }
    const bool runnable = window::dialogs::RunNameScore(name) <= 0 || MarkRunnable(fd);
    const uint32_t markError = platform::GetLastError();
    ::close(fd);
    if (!runnable) {
        platform::SetLastError(markError);
        Tell(platform::Format(u"%s\r\n\r\nThe program could not be made runnable: %s", program,
                              foundation::GetLastErrorText()));
        return kFailed;
    }
    // A program the system runs (a Linux program, a script, a Windows one
    // where the system hands those to an emulator) is run in its folder; any
    // other goes to the application the desktop has for its type, and the
    // run lasts while anything works in the folder.
    if (!keeper.Run({program}, programFolder, RunKeeper::Kind::Program)) {
        const std::vector<std::u16string> opener = foundation::DesktopOpenerCommand(program);
        if (opener.empty() || !keeper.Run(opener, programFolder, RunKeeper::Kind::Opener)) {
            Tell(platform::Format(u"%s\r\n\r\nNothing on this system runs this program, and the desktop has no "
                                  u"application to open it with.",
                                  name));
            return kFailed;
        }
    }
    const RunKeeper::Ended ended = keeper.WaitForProgram();
    if (!ended.known) {
        Tell(platform::Format(u"%s\r\n\r\nThe run was stopped before %s ended: its files may be left in %s.",
                              archive, name, folder));
        return kFailed;
    }
    if (ended.othersRemain)
        foundation::AppMessageBox(
            platform::Format(u"%s has ended; the files stay in %s until the programs it started have ended.", name,
                             folder),
            foundation::kMbOk | foundation::kMbIconInformation);
    return ArchiveRunResult::Ran;
}

}  // namespace shellext
