// qvshell: the file managers' way into the shell extension, and its test host.
// It loads libqvshell.so from its own folder and drives it as a file manager
// would: the selected files go in as a file-drop list, the extension builds
// its menu, and a command is invoked by the name of its kind
// (shellext/verbs.h), whatever the language of the menu.
//
//   qvshell --menu [--] FILE...           print the menu built for the files
//   qvshell --invoke VERB [--] FILE...    run that command of the menu
//   qvshell --drop ARCHIVE [--] FILE...   drop the files onto the archive
//   qvshell --register | --unregister     (un)register, with the file managers' entries
//   qvshell --keep-run                    the keeper of a run from an archive (shellext/run_keeper.h),
//                                         started by the extension itself
//
// A file manager shows nothing of its scripts' output: a refusal or a failed
// command is shown in a message box on the user's display (standard error
// without one). --menu never shows one: the file manager waits for its
// answer. --register and --unregister also switch the program's "shell
// integration" setting, so the program keeps the entries the user asked for.
//
// --invoke and --drop are one run each, ended as every route ends
// (foundation/run_end.h) from what the extension answered: 0 done; 255
// refused (bad arguments, a name that cannot be handed on, a command not
// offered for the files), failed, cancelled or done with damage, once said
// why. --menu: 0, or 2 for bad arguments; --register and --unregister: 0,
// or 1; no known mode: 2.

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/run_end.h"
#include "foundation/run_outcome.h"
#include "foundation/program_run.h"
#include "foundation/settings.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "shellext/com.h"
#include "shellext/command_run.h"
#include "shellext/dialog_faces/shell_dialog_faces.h"
#include "shellext/drop_files.h"
#include "shellext/file_manager_entries.h"
#include "shellext/menu_dump.h"
#include "shellext/run_keeper.h"
#include "vdrive/drive_table.h"
#include "shellext/verbs.h"

// The sanitizer build's leak check: the extension's dialogs bring the
// desktop's bus and font libraries, which keep a few allocations until the
// process ends, none of ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

using namespace shellext;

constexpr uint32_t kFirstId = 1;
constexpr uint32_t kLastId = 0x7FFF;

// A request that cannot be taken as it stands refuses the run (when one runs).
int Usage() {
    foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
    foundation::NoteRunOutcomeTold();
    std::fputs("usage: qvshell --menu [--] FILE...\n"
               "       qvshell --invoke VERB [--] FILE...\n"
               "       qvshell --drop ARCHIVE [--] FILE...\n"
               "       qvshell --register | --unregister\n",
               stderr);
    return 2;
}

int Fail(const std::string& text) {
    foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
    foundation::AppMessageBox(platform::Utf8ToUtf16(text), foundation::kMbIconStop);
    return 2;
}

// The file-drop list handed to the extension; one reference per holder.
class DropList final : public IDataObject {
public:
    explicit DropList(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
        *object = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    // Lives on the host's stack: the count only tells whether the extension
    // gave back what it took.
    ULONG Release() override { return --references_; }
    HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP || (format->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
        *medium = STGMEDIUM{TYMED_HGLOBAL, bytes_.data(), bytes_.size(), nullptr, nullptr};
        return S_OK;
    }
    ULONG References() const { return references_; }

private:
    std::vector<uint8_t> bytes_;
    ULONG references_ = 1;
};

struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllRegisterServerFn unregisterServer = nullptr;
    ~Library() {
        if (handle) dlclose(handle);
    }
};

bool LoadLibrary(Library& library) {
    std::string folder;
    std::u16string wide;
    if (!platform::GetProgramFolder(wide)) return false;
    folder = platform::Utf16ToUtf8(wide);
    library.handle = dlopen((folder + "/libqvshell.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
        const char* error = dlerror();
        foundation::AppMessageBox(platform::Utf8ToUtf16(error ? error : "libqvshell.so"), foundation::kMbIconStop);
        return false;
    }
    library.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library.handle, "DllGetClassObject"));
    library.registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(library.handle, "DllRegisterServer"));
    library.unregisterServer = reinterpret_cast<DllRegisterServerFn>(dlsym(library.handle, "DllUnregisterServer"));
    return library.getClassObject && library.registerServer && library.unregisterServer;
}

// Why a selection cannot go to the extension.
enum class Unread { None, NotText, Other };

// The names as the extension gets them: absolute, and each one that is there.
Unread ReadFiles(const std::vector<const char*>& args, std::vector<std::u16string>& files) {
    std::string cwd;
    for (const char* arg : args) {
        std::string path(arg);
        std::u16string wide;
        if (!platform::Utf8ToUtf16Strict(path, wide)) {
            Fail("a file name is not valid UTF-8: nothing was done");
            return Unread::NotText;
        }
        struct stat st {};
        // A drive's folder is there while its table says so, and is not
        // looked at: a helper that does not answer would hold the query.
        if (!vdrive::DriveLetterOfFolder(path) && ::lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            Fail(path + "\r\n\r\n" + std::strerror(error) + ": nothing was done.");
            return Unread::Other;
        }
        if (path.empty() || path[0] != '/') {
            if (cwd.empty()) {
                char* here = ::getcwd(nullptr, 0);
                if (!here) return Unread::Other;
                cwd = here;
                ::free(here);
            }
            path = cwd + "/" + path;
        }
        files.push_back(platform::Utf8ToUtf16(path));
    }
    if (files.empty()) {
        Usage();
        return Unread::Other;
    }
    return Unread::None;
}

// The selection as a refusal names it: the first names, one a line.
std::string FilesText(const std::vector<std::u16string>& files) {
    std::string text;
    for (size_t i = 0; i < files.size() && i < 5; ++i) text += (i ? "\r\n" : "") + platform::Utf16ToUtf8(files[i]);
    if (files.size() > 5) text += "\r\n...";
    return text;
}

const MenuItem* FindVerb(const Menu& menu, const std::string& verb) {
    for (const MenuItem& item : menu.items) {
        if (item.submenu) {
            if (const MenuItem* found = FindVerb(*item.submenu, verb)) return found;
        } else if (!item.separator && !item.grayed && VerbOfKind(item.data) == verb) {
            return &item;
        }
    }
    return nullptr;
}

// The extension's answer is the outcome of its run, which it has told.
void TakeAnswer(HRESULT answer) {
    if (Succeeded(answer)) return;
    foundation::NoteRunOutcome(OutcomeOfAnswer(answer));
    foundation::NoteRunOutcomeTold();
}

template <typename Interface>
Interface* Query(IUnknown* object, const GUID& iid) {
    void* out = nullptr;
    return Succeeded(object->QueryInterface(iid, &out)) ? static_cast<Interface*>(out) : nullptr;
}

int RunMenu(Library& library, const std::vector<std::u16string>& files, const std::string& verb, bool dump) {
    IClassFactory* factory = nullptr;
    if (!Succeeded(library.getClassObject(&CLSID_ShellExtension, &IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return 1;
    IShellExtInit* init = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init));
    factory->Release();
    if (!Succeeded(created)) return 1;
    DropList drop(BuildDropFiles(files));
    int code = 1;
    if (Succeeded(init->Initialize(nullptr, &drop, nullptr))) {
        if (IContextMenu* context = Query<IContextMenu>(init, IID_IContextMenu)) {
            Menu menu;
            context->QueryContextMenu(&menu, 0, kFirstId, kLastId, CMF_NORMAL);
            if (dump) {
                std::fputs(DumpMenu(menu).c_str(), stdout);
                code = 0;
            } else if (const MenuItem* item = FindVerb(menu, verb)) {
                CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, 0,
                                         reinterpret_cast<const char*>(uintptr_t(item->id - kFirstId)), nullptr,
                                         nullptr, 1};
                TakeAnswer(context->InvokeCommand(&info));
                code = 0;
            } else {
                // Named as the file manager showed it to the user.
                code = Fail(FilesText(files) + "\r\n\r\n\"" + FileManagerVerbLabel(verb) + "\" is not offered for " +
                            (files.size() == 1 ? "this selection." : "these files."));
            }
            context->Release();
        }
    }
    init->Release();
    return code;
}

int RunDrop(Library& library, const std::u16string& archive, const std::vector<std::u16string>& files) {
    IClassFactory* factory = nullptr;
    if (!Succeeded(library.getClassObject(&CLSID_ShellExtension, &IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return 1;
    IUnknown* object = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    factory->Release();
    if (!Succeeded(created)) return 1;
    int code = 1;
    IPersistFile* persist = Query<IPersistFile>(object, IID_IPersistFile);
    IDropTarget* target = Query<IDropTarget>(object, IID_IDropTarget);
    if (persist && target) {
        persist->Load(archive.c_str(), 0);
        DropList drop(BuildDropFiles(files));
        uint32_t effect = 0;
        if (Succeeded(target->DragEnter(&drop, 0, POINTL{0, 0}, &effect))) {
            TakeAnswer(target->Drop(&drop, 0, POINTL{0, 0}, &effect));
            code = 0;
        }
    }
    if (persist) persist->Release();
    if (target) target->Release();
    object->Release();
    return code;
}

// --menu, --invoke and --drop on the files of the command line.
int RunSelection(Library& library, const std::string& mode, int argc, char** argv) {
    int at = 2;
    std::string verb;
    std::u16string archive;
    if (mode == "--invoke" || mode == "--drop") {
        if (argc < 4) return Usage();
        verb = argv[at++];
        if (mode == "--drop") {
            std::vector<std::u16string> target;
            if (ReadFiles({verb.c_str()}, target) != Unread::None) return 2;
            archive = target[0];
        }
    }
    if (at < argc && std::strcmp(argv[at], "--") == 0) ++at;
    std::vector<std::u16string> files;
    const Unread unread = ReadFiles(std::vector<const char*>(argv + at, argv + argc), files);
    // No command of ours can hand such a name on: the menu for the selection
    // is empty, which is an answer.
    if (mode == "--menu" && unread == Unread::NotText) return 0;
    if (unread != Unread::None) return 2;
    if (!LoadLibrary(library)) return 1;
    if (mode == "--drop") return RunDrop(library, archive, files);
    return RunMenu(library, files, verb, mode == "--menu");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    // Nothing of the extension or of a toolkit is loaded in the keeper: it
    // may outlive every other process of the run, and takes its signals
    // itself, on its own terms.
    if (mode == "--keep-run") return argc == 2 ? shellext::KeepRun() : Usage();
    foundation::StartProgramRun();
    if (mode == "--menu") {
        // The file manager waits for the menu while the user waits for the
        // file manager: nothing the query meets may open a window and wait
        // for an answer, here or in the extension, so it runs as on a
        // console and says what it has to say on standard error.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    }
    shellext::InstallShellMessages();
    Library library;
    if (mode == "--register" || mode == "--unregister") {
        if (argc != 2) return Usage();
        if (!LoadLibrary(library)) return 1;
        const bool on = mode == "--register";
        const HRESULT hr = on ? library.registerServer() : library.unregisterServer();
        if (!Succeeded(hr)) {
            // What could not be written, and why, the extension has told.
            std::fprintf(stderr, "qvshell: %s failed (%08x)\n", mode.c_str() + 2, uint32_t(hr));
            return 1;
        }
        // The program's start applies the setting: it must keep what was asked for here.
        if (!foundation::RecordShellIntegration(on)) {
            std::fprintf(stderr, "qvshell: the setting \"ShellIntegration\" could not be written\n");
            return 1;
        }
        return 0;
    }
    const bool run = mode == "--invoke" || mode == "--drop";
    if (!run && mode != "--menu") return Usage();
    if (!run) return RunSelection(library, mode, argc, argv);
    // What stopped before the extension answered (a library that does not
    // load, an object it would not make) failed a step; the rest the
    // extension noted and told.
    foundation::BeginRun();
    if (RunSelection(library, mode, argc, argv) != 0) foundation::NoteRunOutcome(foundation::RunOutcome::NothingDone);
    const int status = foundation::TellRunEnding(foundation::EndingOfRun(0));
    foundation::EndRun();
    return status;
}
