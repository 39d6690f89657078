/*
 * Holds the process-wide state of the extension library, meaning the live-object count, the owner
 * window and the archive-run service slot, and implements the COM plumbing of CShellExtension.
 * Each object adds itself to the live count when constructed and removes itself when destroyed;
 * the temporary work folder is deleted when the count reaches zero. Initialize keeps a reference
 * to the data object and reads its file-drop list into selection_. DragEnter reads its own list
 * into dropped_, and Drop runs OnDrop on that list. Load records the drop target's file name.
 */
#include "shellext/shell_extension.h"

#include <atomic>

#include "foundation/services.h"
#include "foundation/work_folder.h"
#include "shellext/command_run.h"
#include "shellext/drop_files.h"

namespace shellext {
namespace {

std::atomic<int32_t> g_liveObjects{0};
std::atomic<uintptr_t> g_ownerWindow{0};

// This is the service used until one is installed; its default ArchiveRunChoice has accepted
// false, so the caller sees a cancelled dialog.
class CancelledArchiveRun final : public IArchiveRunServices {
public:
    ArchiveRunChoice RunArchiveContentsDialog(const std::u16string&) override { return {}; }
};

foundation::ServiceSlot<IArchiveRunServices, CancelledArchiveRun>& ArchiveRunSlot() {
    // The slot is a function-local static, so it is built on first use.
    static foundation::ServiceSlot<IArchiveRunServices, CancelledArchiveRun> slot;
    return slot;
}

// The file-drop list of a data object; false when it has none.
bool ReadDropList(IDataObject* dataObject, std::vector<std::u16string>& paths) {
    // The list is cleared first, so every failure path returns with it empty.
    paths.clear();
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!dataObject || !Succeeded(dataObject->GetData(&format, &medium))) return false;
    const bool ok = medium.data && ParseDropFiles({medium.data, medium.size}, paths);
    // The medium is released whether or not parsing succeeded; a medium with no data gives false.
    ReleaseStgMedium(&medium);
    return ok;
}

}  // namespace

int32_t LiveObjectCount() { return g_liveObjects.load(); }
void CountLiveObject(int32_t delta) {
    // What the library's readers unpacked to read a selection (a tar's linked
    // file, a menu's look into an archive) goes once nothing of the library is
    // alive: the host may live on long after the command.
    if ((g_liveObjects += delta) == 0) foundation::DeleteTempWorkFolder();
}
uintptr_t OwnerWindow() { return g_ownerWindow.load(); }
void SetOwnerWindow(uintptr_t window) { g_ownerWindow = window; }

IArchiveRunServices* SetArchiveRunServices(IArchiveRunServices* services) { return ArchiveRunSlot().Install(services); }
IArchiveRunServices& ArchiveRunServices() { return ArchiveRunSlot().Get(); }

CShellExtension::CShellExtension() { CountLiveObject(1); }

CShellExtension::~CShellExtension() {
    if (dataObject_) dataObject_->Release();
    CountLiveObject(-1);
}

HRESULT CShellExtension::QueryInterface(const GUID& iid, void** object) {
    // The output is cleared before the checks, so an unknown interface leaves it null. IUnknown
    // maps through the IShellExtInit base, so every query for it gets the same pointer.
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IShellExtInit) *object = static_cast<IShellExtInit*>(this);
    else if (iid == IID_IContextMenu) *object = static_cast<IContextMenu*>(this);
    else if (iid == IID_IDropTarget) *object = static_cast<IDropTarget*>(this);
    else if (iid == IID_IPersist || iid == IID_IPersistFile) *object = static_cast<IPersistFile*>(this);
    else return E_NOINTERFACE;
    // Each interface handed out carries its own reference.
    AddRef();
    return S_OK;
}

ULONG CShellExtension::AddRef() { return ++references_; }

ULONG CShellExtension::Release() {
    // The count is copied before the possible delete, because the member is gone afterwards.
    const ULONG left = --references_;
    // COM objects end with their last reference.
    if (left == 0) delete this;
    return left;
}

HRESULT CShellExtension::Initialize(const void*, IDataObject* dataObject, void*) {
    // Any earlier data object is released first, so a repeated Initialize holds only the newest
    // one. A null argument fails with nothing held.
    if (dataObject_) dataObject_->Release();
    dataObject_ = nullptr;
    if (!dataObject) return E_FAIL;
    dataObject_ = dataObject;
    dataObject_->AddRef();
    return ReadSelection(dataObject);
}

HRESULT CShellExtension::ReadSelection(IDataObject* dataObject) {
    selection_.clear();
    // Initialize has already refused a null data object; here a null gives S_OK with an empty
    // selection.
    if (!dataObject) return S_OK;
    return ReadDropList(dataObject, selection_) ? S_OK : E_FAIL;
}

HRESULT CShellExtension::GetClassID(GUID*) { return E_NOTIMPL; }
HRESULT CShellExtension::IsDirty() { return E_NOTIMPL; }
HRESULT CShellExtension::Save(const char16_t*, int) { return E_NOTIMPL; }
HRESULT CShellExtension::SaveCompleted(const char16_t*) { return E_NOTIMPL; }
HRESULT CShellExtension::GetCurFile(char16_t**) { return E_NOTIMPL; }

HRESULT CShellExtension::Load(const char16_t* fileName, uint32_t) {
    // A null name keeps the target recorded earlier.
    if (fileName) dropTarget_ = std::u16string(fileName);
    return S_OK;
}

HRESULT CShellExtension::DragEnter(IDataObject* dataObject, uint32_t, POINTL, uint32_t* effect) {
    // Copy is offered only when a drop list could be read. Drop ignores its own data object and
    // acts on the dropped_ list read here.
    const bool any = ReadDropList(dataObject, dropped_);
    if (effect) *effect = any ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return any ? S_OK : E_INVALIDARG;
}

HRESULT CShellExtension::DragOver(uint32_t, POINTL, uint32_t* effect) {
    // This answers copy at every position without rechecking the list read by DragEnter.
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
}

HRESULT CShellExtension::DragLeave() { return S_OK; }

HRESULT CShellExtension::Drop(IDataObject*, uint32_t, POINTL, uint32_t* effect) {
    // The drop answers what was done: a copy only when the files went in.
    const HRESULT answer = RunCommandToItsEnd([this] { return OnDrop(); });
    if (effect) *effect = Succeeded(answer) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return answer;
}

void CShellExtension::AddEntryForTest(uint32_t kind, std::u16string argument) {
    MenuEntry entry;
    entry.kind = kind;
    // The offset is 1000 plus the number of earlier entries, so the third recorded entry gets
    // 1002. An empty argument leaves the optional unset.
    entry.offset = uint32_t(entries_.size()) + 1000;
    if (!argument.empty()) entry.argument = std::move(argument);
    entries_.push_back(std::move(entry));
}

}  // namespace shellext
