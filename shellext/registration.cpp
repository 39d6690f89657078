/*
 * Registers the extension and undoes that registration. Registering writes string values in order:
 * under the user's classes key go the class id's name, this library's path, its threading model,
 * context-menu handlers for all files, folders and directories, and a drop handler; under the
 * machine hive goes an approval value. It then installs the file managers' entries. The first
 * failed write stops the run with a message box naming what failed. Unregistering deletes three
 * user class keys and then an approval key, and removes the file managers' entries.
 */
#include "shellext/registration.h"

#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/registry.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shellext/file_manager_entries.h"
#include "shellext/program_start.h"

namespace shellext {
namespace {

using foundation::RegistryHive;

// Prefix shared by every user class key written or deleted here.
constexpr std::u16string_view kClasses = u"Software\\Classes\\";
constexpr std::u16string_view kApproved = u"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

struct Row {
    RegistryHive hive;
    std::u16string key;
    std::u16string name;
    std::u16string data;
};

// The file managers show nothing of qvshell's output, and a number says
// nothing to the user: what could not be written, and why.
HRESULT Unwritten(std::u16string_view what) {
    // Falls back to a generic reason when the last error gives no text, so the box always says
    // why.
    std::u16string why = foundation::GetLastErrorText();
    if (why.empty()) why = u"It could not be written.";
    foundation::AppMessageBox(platform::Format(u"The shell extension could not be registered: %s\r\n\r\n%s", what, why),
                              foundation::kMbIconStop);
    // Every failure returns this one code; only the message box tells the failures apart.
    return SELFREG_E_CLASS;
}

std::u16string StoreText(RegistryHive hive) {
    const std::string path = foundation::RegistryHivePath(hive);
    // An empty path means the hive has no backing file because there is no home folder.
    if (path.empty()) return u"the settings store (there is no home folder to keep it in).";
    return platform::Format(u"the settings store %s.", platform::Utf8ToUtf16(path));
}

}  // namespace

// Upper-case hex, with the last eight bytes split two and six; a data1 of 0x1234 gives
// "{00001234-...}".
std::u16string ClsidText() {
    const GUID& g = CLSID_ShellExtension;
    return platform::Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, unsigned(g.data2),
                            unsigned(g.data3), unsigned(g.data4[0]), unsigned(g.data4[1]), unsigned(g.data4[2]),
                            unsigned(g.data4[3]), unsigned(g.data4[4]), unsigned(g.data4[5]), unsigned(g.data4[6]),
                            unsigned(g.data4[7]));
}

HRESULT RegisterShellExtension() {
    const std::u16string clsid = ClsidText();
    const std::u16string library = LibraryFilePath();
    const std::u16string classes(kClasses);
    const Row rows[] = {
        {RegistryHive::CurrentUser, classes + u"CLSID\\" + clsid, u"", u"Quendravine"},
        {RegistryHive::CurrentUser, classes + u"CLSID\\" + clsid + u"\\InProcServer32", u"", library},
        {RegistryHive::CurrentUser, classes + u"CLSID\\" + clsid + u"\\InProcServer32", u"ThreadingModel", u"Apartment"},
        {RegistryHive::CurrentUser, classes + u"*\\shellex\\ContextMenuHandlers\\Quendravine", u"", clsid},
        {RegistryHive::CurrentUser, classes + u"Folder\\shellex\\ContextMenuHandlers\\Quendravine", u"", clsid},
        {RegistryHive::CurrentUser, classes + u"Directory\\shellex\\ContextMenuHandlers\\Quendravine", u"", clsid},
        {RegistryHive::CurrentUser, classes + u"Quendravine.ZIP\\shellex\\DropHandler", u"", clsid},
        {RegistryHive::LocalMachine, std::u16string(kApproved), clsid, u"Quendravine"},
    };
    // Rows are written in order, so a failure leaves the earlier rows in place.
    for (const Row& row : rows) {
        if (!foundation::RegistryWrite(row.hive, row.key, row.name, foundation::RegistryValue::String(row.data)))
            return Unwritten(StoreText(row.hive));
    }
    std::string failed;
    if (InstallFileManagerEntries(&failed)) return S_OK;
    // An empty failed is the no-home case; otherwise it names the entry that could not be written.
    if (failed.empty())
        return Unwritten(u"the file managers' entries (there is no home folder to write them in).");
    return Unwritten(platform::Format(u"the file managers' entry %s.", platform::Utf8ToUtf16(failed)));
}

HRESULT UnregisterShellExtension() {
    const std::u16string clsid = ClsidText();
    const std::u16string classes(kClasses);
    for (const std::u16string& key : {classes + u"CLSID\\" + clsid + u"\\InProcServer32", classes + u"CLSID\\" + clsid,
                                      classes + u"*\\shellex\\ContextMenuHandlers\\Quendravine"}) {
        // The InProcServer32 subkey is deleted before its CLSID parent, and the first failure ends
        // unregistering.
        if (!foundation::RegistryDeleteKey(RegistryHive::CurrentUser, key)) return SELFREG_E_CLASS;
    }
    // The result of this delete is ignored, so the file managers' entries are still removed.
    foundation::RegistryDeleteKey(RegistryHive::LocalMachine, std::u16string(kApproved) + u"\\Quendravine");
    return RemoveFileManagerEntries() ? S_OK : SELFREG_E_CLASS;
}

}  // namespace shellext
