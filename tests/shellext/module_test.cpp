// libqvshell.so as a file manager loads it: its exported names, the COM rules
// of its factory and object, and what registration leaves in the settings
// store and the file managers' folders.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>

#include "foundation/settings.h"
#include "foundation/shell_integration_services.h"
#include "platform/text.h"
#include "shellext/com.h"
#include "shellext/file_manager_entries.h"
#include "shellext/shell_integration.h"
#include "tests/shellext/drop_list.h"
#include "tests/support/test_support.h"

namespace {

using namespace shellext;

const std::string kModule = std::string(QV_PROGRAM_DIR) + "/libqvshell.so";

struct Module {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not in the
    // middle of a test; RTLD_LOCAL keeps the module's symbols out of the global namespace, as a
    // host loading it would.
    void* handle = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Each entry point stays null when dlopen failed or the symbol is absent, which is why tests
    // assert on a pointer before calling through it.
    DllGetClassObjectFn getClassObject = handle ? reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject")) : nullptr;
    DllCanUnloadNowFn canUnloadNow = handle ? reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow")) : nullptr;
    DllRegisterServerFn registerServer = handle ? reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer")) : nullptr;
    // DllUnregisterServer has the same signature as DllRegisterServer, so one function pointer
    // type serves both.
    DllRegisterServerFn unregisterServer = handle ? reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllUnregisterServer")) : nullptr;
    // Closing the handle at scope end lets the unloading test open a fresh copy on its next pass.
    ~Module() {
        if (handle) dlclose(handle);
    }
};

TEST(ShellModule, ExportsExactlyTheFourEntryPoints) {
    // Lists only the dynamic symbols the module defines; each line is an address, a type letter
    // and a name.
    const std::string symbols = qvtest::RunOk("nm -D --defined-only " + qvtest::ShellQuote(kModule));
    std::set<std::string> names;
    std::istringstream lines(symbols);
    // Reading three tokens at a time relies on every defined symbol having an address, so that
    // each line yields exactly three fields.
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    // Comparing whole sets fails on an extra export as well as on a missing one; the raw listing
    // is printed to show which.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}))
        << symbols;
}

// Queries object for iid, checks the HRESULT against expected and returns whatever pointer came
// back, so tests can chain queries from one interface to the next.
template <typename T>
T* Get(IUnknown* object, const GUID& iid, HRESULT expected = S_OK) {
    // The non-null seed shows whether a refused query cleared the out pointer: a caller comparing
    // the result with nullptr would otherwise still see 1.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(iid, &out), expected);
    return static_cast<T*>(out);
}

TEST(ShellModule, FactoryObjectAndUnloading) {
    // Both passes run the same checks with the same exact counts, so the second proves that a
    // reload after dlclose starts from zero references again.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load == 0 ? "first load" : "after dlclose");
        Module module;
        ASSERT_NE(module.getClassObject, nullptr) << dlerror();
        // Seeded non-null for the same reason as in Get: a refusal must write nullptr back.
        void* out = reinterpret_cast<void*>(1);
        // A class id the module does not serve.
        const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        EXPECT_EQ(module.getClassObject(&other, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
        // With the right class but no out pointer, the call fails with E_POINTER instead of
        // writing through null.
        EXPECT_EQ(module.getClassObject(&CLSID_ShellExtension, &IID_IClassFactory, nullptr), E_POINTER);
        // The class is served, but only its class factory interface is handed out here.
        EXPECT_EQ(module.getClassObject(&CLSID_ShellExtension, &IID_IContextMenu, &out), E_NOINTERFACE);
        // Every refused call above has released anything it created, so nothing holds the module.
        EXPECT_EQ(module.canUnloadNow(), S_OK) << "a refused factory is gone";

        IClassFactory* factory = nullptr;
        ASSERT_EQ(module.getClassObject(&CLSID_ShellExtension, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        // A lock and an unlock balance out; the factory reference itself still keeps the module in
        // use.
        EXPECT_EQ(factory->LockServer(1), S_OK);
        EXPECT_EQ(factory->LockServer(0), S_OK);
        EXPECT_EQ(module.canUnloadNow(), S_FALSE);
        // Any non-null outer unknown asks for aggregation, which the factory refuses; the factory
        // pointer merely serves as one.
        IUnknown* fake = factory;
        EXPECT_EQ(factory->CreateInstance(fake, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        // The created object does not answer to IClassFactory, so the call fails at the query and
        // out must come back null.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_POINTER);

        IUnknown* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        // Release reaching 0 shows the factory held exactly one reference, so from here only the
        // live object keeps the module loaded.
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "the object still lives";

        // IUnknown is the IShellExtInit pointer; IPersist and IPersistFile one
        // pointer; every interface answers for the same object.
        auto* init = Get<IShellExtInit>(object, IID_IShellExtInit);
        auto* menu = Get<IContextMenu>(init, IID_IContextMenu);
        auto* persist = Get<IPersistFile>(menu, IID_IPersistFile);
        auto* persistBase = Get<IPersist>(persist, IID_IPersist);
        auto* drop = Get<IDropTarget>(persist, IID_IDropTarget);
        // The pointer created for IID_IUnknown is the IShellExtInit pointer itself.
        EXPECT_EQ(static_cast<void*>(object), static_cast<void*>(init));
        EXPECT_EQ(static_cast<void*>(Get<IUnknown>(drop, IID_IUnknown)), static_cast<void*>(init));
        // The menu interface sits at a different address, yet querying any interface for IUnknown
        // still yields the init pointer.
        EXPECT_NE(static_cast<void*>(menu), static_cast<void*>(init));
        EXPECT_EQ(static_cast<void*>(persistBase), static_cast<void*>(persist));
        // The sentinel of 1 must be replaced by null when the interface is refused.
        EXPECT_EQ(Get<void>(menu, IID_IClassFactory, E_NOINTERFACE), nullptr);
        // Worked count: 1 from creation, plus init, menu, persist, persistBase, drop and the
        // IUnknown from drop (six), plus this AddRef gives 8.
        EXPECT_EQ(object->AddRef(), 8u);   // one from creation, six found interfaces, this one

        // A second Initialize gives the first data object back.
        qvtest::DropList first(std::vector<std::u16string>{u"/a"}), second(std::vector<std::u16string>{u"/b"});
        // The object holds a reference to the data object it keeps, so first goes from its own 1
        // to 2.
        EXPECT_EQ(init->Initialize(nullptr, &first, nullptr), S_OK);
        EXPECT_EQ(first.References(), 2u);
        // Taking second releases first, which falls back to 1 while second rises to 2.
        EXPECT_EQ(init->Initialize(nullptr, &second, nullptr), S_OK);
        EXPECT_EQ(first.References(), 1u);
        // A null data object fails and also drops the one held, which is why second's count falls
        // back to its own 1.
        EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL);
        EXPECT_EQ(second.References(), 1u);

        // Drops with nothing to drop: refused on entry, and refused on drop
        // with nothing started (a drop answers what was done).
        qvtest::DropList empty(std::vector<uint8_t>(20, 0));
        // Starting from a non-NONE value shows the call really wrote DROPEFFECT_NONE.
        uint32_t effect = 7;
        EXPECT_EQ(drop->DragEnter(&empty, 0, POINTL{}, &effect), E_INVALIDARG);
        EXPECT_EQ(effect, DROPEFFECT_NONE);
        effect = 7;
        EXPECT_EQ(drop->Drop(&empty, 0, POINTL{}, &effect), E_INVALIDARG);
        EXPECT_EQ(effect, DROPEFFECT_NONE);
        // GetClassID returns E_NOTIMPL without writing through the null pointer.
        EXPECT_EQ(persist->GetClassID(nullptr), E_NOTIMPL);
        EXPECT_EQ(persist->Load(u"/x.zip", 0), S_OK);

        // Seven of the eight references go, and the one left still keeps the module loaded.
        for (int i = 0; i < 7; ++i) object->Release();
        EXPECT_EQ(module.canUnloadNow(), S_FALSE);
        // Only when the last reference reaches 0 is the object gone, and only then may the module
        // unload.
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(module.canUnloadNow(), S_OK);
    }
}

TEST(ShellModule, RegistrationRowsAndFileManagerEntries) {
    qvtest::TempDir dir;
    // The settings store and the XDG folders are redirected into the temporary folder, so
    // registration writes nowhere else; all three variables are cleared at the end.
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "xdgconfig").c_str(), 1);
    Module module;
    ASSERT_NE(module.registerServer, nullptr);
    ASSERT_EQ(module.registerServer(), S_OK);
    // user.reg and machine.reg are the settings files registration writes under QV_CONFIG_DIR.
    const std::string user = qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "config/user.reg"));
    const std::string machine = qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "config/machine.reg"));
    const std::string clsid = "{A6630968-27DC-8DB8-9BCE-E12B3198A9B1}";
    // Each expected text is a key header followed by its values, so matching the whole block
    // proves each value sits under that key, not merely somewhere in the file.
    for (const std::string& expected :
         {"[Software\\Classes\\CLSID\\" + clsid + "]\n@=\"Quendravine\"",
          "[Software\\Classes\\CLSID\\" + clsid + "\\InProcServer32]\n@=\"" + kModule + "\"\n\"ThreadingModel\"=\"Apartment\"",
          "[Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Quendravine]\n@=\"" + clsid + "\"",
          "[Software\\Classes\\Folder\\shellex\\ContextMenuHandlers\\Quendravine]\n@=\"" + clsid + "\"",
          "[Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Quendravine]\n@=\"" + clsid + "\"",
          "[Software\\Classes\\Quendravine.ZIP\\shellex\\DropHandler]\n@=\"" + clsid + "\""}) {
        EXPECT_NE(user.find(expected), std::string::npos) << expected << "\n" << user;
    }
    // The machine file keeps a row naming the class id as Quendravine.
    EXPECT_NE(machine.find("\"" + clsid + "\"=\"Quendravine\""), std::string::npos) << machine;

    // Every service menu must pass desktop-file-validate silently and be executable.
    for (const char* menu : {"quendravine", "quendravine-archives", "quendravine-archive", "quendravine-image",
                             "quendravine-drive"}) {
        const std::string dolphin = dir / ("data/kio/servicemenus/" + std::string(menu) + ".desktop");
        EXPECT_EQ(qvtest::Run("desktop-file-validate " + qvtest::ShellQuote(dolphin)).output, "") << menu;
        EXPECT_EQ(qvtest::Run("test -x " + qvtest::ShellQuote(dolphin)).exitCode, 0) << menu;
    }
    // Nautilus and Caja, whose Python loaders are installed here, get the
    // menu module and none of their scripts; the types' package is ours (the
    // database compiled from it is update-mime-database's).
    const std::string listing =
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && mkdir -p xdgconfig && find data xdgconfig -type f ! -path 'data/mime/*' | sort && "
                      "find data/mime/packages -type f");
    EXPECT_EQ(listing,
              "data/caja-python/extensions/quendravine.py\n"
              "data/kio/servicemenus/quendravine-archive.desktop\n"
              "data/kio/servicemenus/quendravine-archives.desktop\n"
              "data/kio/servicemenus/quendravine-drive.desktop\n"
              "data/kio/servicemenus/quendravine-image.desktop\n"
              "data/kio/servicemenus/quendravine.desktop\n"
              "data/nautilus-python/extensions/quendravine.py\n"
              "data/nemo/actions/quendravine-add-to-archive.nemo_action\n"
              "data/nemo/actions/quendravine-add-to.nemo_action\n"
              "data/nemo/actions/quendravine-burn.nemo_action\n"
              "data/nemo/actions/quendravine-configure-drives.nemo_action\n"
              "data/nemo/actions/quendravine-extract-by-name.nemo_action\n"
              "data/nemo/actions/quendravine-extract-here.nemo_action\n"
              "data/nemo/actions/quendravine-extract-to.nemo_action\n"
              "data/nemo/actions/quendravine-mount-0.nemo_action\n"
              "data/nemo/actions/quendravine-mount-drive.nemo_action\n"
              "data/nemo/actions/quendravine-open-or-run.nemo_action\n"
              "data/nemo/actions/quendravine-unmount.nemo_action\n"
              "data/mime/packages/quendravine-file-managers.xml\n");

    ASSERT_EQ(module.unregisterServer(), S_OK);
    const std::string after = qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "config/user.reg"));
    // After unregistration, the class row, its server row and the all-files handler are gone.
    EXPECT_EQ(after.find("InProcServer32"), std::string::npos);
    EXPECT_EQ(after.find("[Software\\Classes\\CLSID\\" + clsid + "]"), std::string::npos);
    EXPECT_EQ(after.find("[Software\\Classes\\*\\"), std::string::npos);
    // What unregistration has always left in place.
    EXPECT_NE(after.find("Folder\\shellex\\ContextMenuHandlers\\Quendravine"), std::string::npos);
    EXPECT_NE(after.find("Directory\\shellex\\ContextMenuHandlers\\Quendravine"), std::string::npos);
    EXPECT_NE(after.find("Quendravine.ZIP\\shellex\\DropHandler"), std::string::npos);
    // The machine row naming the class id also stays.
    EXPECT_NE(qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "config/machine.reg")).find(clsid), std::string::npos);
    // Every file the file managers got, the mime package included, is removed.
    EXPECT_EQ(qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && find data xdgconfig -type f"), "");
    unsetenv("QV_CONFIG_DIR");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

// The scripts and the service menu hand each selected name to qvshell as one
// argument, whatever qvshell's own path holds; nothing in a name runs.
TEST(ShellModule, FileManagerEntriesPassNamesAsGiven) {
    qvtest::TempDir dir;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "xdgconfig").c_str(), 1);
    // The folder name holds a space, both quote kinds and a dollar sign, so any quoting slip in an
    // entry would change the arguments or the program run.
    const std::string folder = dir / "odd 'folder\" $x";
    const std::string qvshell = folder + "/qvshell";
    qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(folder));
    // This qvshell writes each argument it gets as <arg>, one per line, into a file named args
    // beside itself.
    qvtest::WriteFileText(qvshell, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
    qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(qvshell));
    // The entries are built while the XDG variables point into dir.
    const std::vector<FileManagerEntry> entries = BuildFileManagerEntries(qvshell, 1, {});
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    // Already shell-quoted, so each name reaches a script as exactly one argument; it includes a
    // leading dash, a command substitution and a double quote.
    const std::string names = "'/tmp/a b' '-x' '$(touch pwned)' '/c\"d'";
    // The scripts must put -- before the names so -x is not taken as an option; the trailing space
    // comes from tr turning newlines into spaces.
    const std::string expectedTail = "<--> </tmp/a b> <-x> <$(touch pwned)> </c\"d> ";
    int scripts = 0;
    for (const FileManagerEntry& entry : entries) {
        const std::string path = dir / ("entry" + std::to_string(scripts));
        qvtest::WriteFileText(path, entry.text);
        // Script entries are run with sh and the names, the service menu is launched through gio,
        // and any other entry is skipped without being counted.
        if (entry.path.find("/scripts/") != std::string::npos) {
            qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && sh " + qvtest::ShellQuote(path) + " " + names);
        } else if (entry.path.find("servicemenus") != std::string::npos) {
            qvtest::RunOk("cp " + qvtest::ShellQuote(path) + " " + qvtest::ShellQuote(dir / "q.desktop"));
            // gio starts the program without waiting for it, so the args file is polled below.
            qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && gio launch q.desktop /tmp/a\\ b /tmp/x");
            // Up to 100 polls 0.05 s apart, about five seconds, wait for a non-empty args file.
            for (int i = 0; i < 100 && qvtest::Run("test -s " + qvtest::ShellQuote(folder + "/args")).exitCode != 0; ++i)
                qvtest::Run("sleep 0.05");
            EXPECT_EQ(qvtest::RunOk("tr '\\n' ' ' < " + qvtest::ShellQuote(folder + "/args")),
                      "<--menu> <--> </tmp/a b> </tmp/x> ");
            // Removing args makes the next entry's poll wait for fresh output.
            qvtest::RunOk("rm -f " + qvtest::ShellQuote(folder + "/args"));
            continue;
        } else {
            continue;
        }
        ++scripts;
        const std::string args = qvtest::RunOk("tr '\\n' ' ' < " + qvtest::ShellQuote(folder + "/args"));
        // "<--invoke> <verb> " and then the names, untouched.
        const size_t verbEnd = args.find("> ", 11);
        EXPECT_EQ(args.substr(0, 12), "<--invoke> <") << entry.path;
        EXPECT_EQ(args.substr(verbEnd + 2), expectedTail) << entry.path;
        qvtest::RunOk("rm -f " + qvtest::ShellQuote(folder + "/args"));
    }
    // Exactly 22 entries are scripts.
    EXPECT_EQ(scripts, 22);
    // The Nautilus and Caja modules name qvshell by its bytes and start it
    // with the names as its arguments, through no shell.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "xdgconfig").c_str(), 1);
    // Building with {true, true} adds the Python modules; only entries whose path ends in .py are
    // loaded below.
    const std::vector<FileManagerEntry> modules = BuildFileManagerEntries(qvshell, 1, {true, true});
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    int loaded = 0;
    for (const FileManagerEntry& entry : modules) {
        if (entry.path.size() < 3 || entry.path.compare(entry.path.size() - 3, 3, ".py") != 0) continue;
        const std::string path = dir / ("module" + std::to_string(loaded++) + ".py");
        qvtest::WriteFileText(path, entry.text);
        // Python loads the module from its file and calls invoke with no window, the verb
        // extract-here and the names from its argv.
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && /usr/bin/python3 -c 'import importlib.util, sys, time, os\n"
                      "spec = importlib.util.spec_from_file_location(\"m\", sys.argv[1])\n"
                      "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
                      "m.invoke(None, \"extract-here\", sys.argv[2:])' " +
                      qvtest::ShellQuote(path) + " " + names);
        // Polled the same way, since qvshell may write its args after python has returned.
        for (int i = 0; i < 100 && qvtest::Run("test -s " + qvtest::ShellQuote(folder + "/args")).exitCode != 0; ++i)
            qvtest::Run("sleep 0.05");
        EXPECT_EQ(qvtest::RunOk("tr '\\n' ' ' < " + qvtest::ShellQuote(folder + "/args")),
                  "<--invoke> <extract-here> " + expectedTail)
            << entry.path;
        qvtest::RunOk("rm -f " + qvtest::ShellQuote(folder + "/args"));
    }
    // Both modules were found and checked.
    EXPECT_EQ(loaded, 2);
    // The command substitution never ran: a touch from the working folder would have created pwned
    // in dir.
    EXPECT_NE(qvtest::Run("test -e " + qvtest::ShellQuote(dir / "pwned")).exitCode, 0);
}

// The program's shell-integration switch runs qvshell of the install folder,
// which writes the file managers' entries, and takes them away again.
TEST(ShellModule, IntegrationSwitchRunsQvshell) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "xdgconfig").c_str(), 1);
    // Install_Dir points at the build folder, where the switch looks for qvshell.
    ASSERT_TRUE(foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(QV_PROGRAM_DIR)));
    // The services installed here are what SetShellIntegration calls; they are cleared at the end
    // so later tests start without them.
    shellext::InstallShellIntegration();
    const std::string menu = dir / "data/kio/servicemenus/quendravine.desktop";
    ASSERT_TRUE(foundation::SetShellIntegration(true));
    EXPECT_EQ(qvtest::Run("test -x " + qvtest::ShellQuote(menu)).exitCode, 0);
    // The archives menu starts the install folder's qvshell with the extract-here verb, --, and
    // the selected files as %F.
    EXPECT_NE(qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "data/kio/servicemenus/quendravine-archives.desktop"))
                  .find(std::string(QV_PROGRAM_DIR) + "/qvshell --invoke extract-here -- %F"),
              std::string::npos);
    ASSERT_TRUE(foundation::SetShellIntegration(false));
    // Turning the switch off removes the menu file again.
    EXPECT_NE(qvtest::Run("test -e " + qvtest::ShellQuote(menu)).exitCode, 0);
    foundation::SetShellIntegrationServices(nullptr);
    unsetenv("QV_CONFIG_DIR");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
