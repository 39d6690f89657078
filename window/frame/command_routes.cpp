/*
 * Keeps the frame's command table: a fixed list of id ranges, each with its group, and one map for
 * the whole process from each id to the handlers registered for it. Installers call
 * RegisterCommands or RegisterCommandsWhile with a filter. Every id of the ranges that the filter
 * accepts gets the handler at the front of its list, except ids of the Frame and NoAction groups.
 * CommandEnabled, CommandChecked and RunCommand go through Answering, which picks the newest
 * handler whose enable rule holds. HandlerOfGroup wraps those queries in one handler per group, so
 * code that works by group still reaches the table id by id.
 */
#include "window/frame/command_routes.h"

#include <QObject>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "window/models/command_ids.h"

namespace window {

namespace {

// Both bounds are inclusive: an id belongs when first <= id <= last, so {5, 5} is one id and {5,
// 7} is three.
struct Range {
    uint32_t first;
    uint32_t last;
    CommandGroup group;
};

using G = CommandGroup;

// The frame's command table, by id ranges (a single id is its own range).
constexpr Range kRanges[] = {
    {kCmdNewZip, kCmdNewMzp, G::Frame}, {kCmdNew, kCmdNew, G::Frame}, {kCmdNewIso, kCmdNewIso, G::Frame},
    {kCmdNewIsoPreset, kCmdNewIsoPreset, G::Frame}, {kCmdNewXdi, kCmdNewSuperVideoCd, G::Frame},
    {kCmdOpen, kCmdOpen, G::Frame}, {kCmdClose, kCmdClose, G::Frame}, {kCmdSave, kCmdSaveAs, G::Frame},
    {kCmdArchivePropertiesMenu, kCmdArchivePropertiesMenu, G::ArchiveProperties},
    {kCmdFirstRecentFile, kCmdLastRecentFile, G::RecentFiles}, {kCmdExit, kCmdExit, G::Frame},
    // View menu, navigation, history, language
    {kCmdToolBar, kCmdToolBar, G::Frame}, {kCmdExplorerBar, kCmdExplorerBar, G::Frame},
    {kCmdStatusBar, kCmdStatusBar, G::Frame},
    {kCmdFirstMode, kCmdLastMode, G::Views}, {kCmdSortName, kCmdSortDate, G::Views},
    {kCmdFirstTrackMode, kCmdLastTrackMode, G::Views}, {kCmdSelectAll, kCmdInvert, G::Views},
    {kCmdTrackSelectAll, kCmdInvertTracks, G::Views}, {kCmdBack, kCmdUp, G::Views},
    {kCmdFirstHistory, kCmdLastHistory, G::Views}, {kCmdViewMenu, kCmdViewMenu, G::Views},
    {kCmdTrackViewModeMenu, kCmdTrackViewModeMenu, G::Views}, {kCmdTree, kCmdTree, G::Views},
    {kCmdFirstLanguage, kCmdLastLanguage, G::Frame},
    {kCmdViewItem, kCmdViewItem, G::ItemView}, {kCmdViewTrack, kCmdViewTrack, G::ItemView},
    {kCmdViewItemWith, kCmdViewItemWith, G::ItemView}, {kCmdViewItemDefault, kCmdViewItemDefault, G::ItemView},
    {kCmdItemInformation, kCmdItemInformation, G::ItemView},
    {kCmdEncryptMenu, kCmdArchiveProperties, G::ItemView},
    {kCmdExtractItems, kCmdExtractItems, G::Extraction}, {kCmdExtractTracks, kCmdExtractTracks, G::Extraction},
    {kCmdExportVideoTracks, kCmdExportVideoTracks, G::Extraction},
    {kCmdCopyItems, kCmdCopyItems, G::Clipboard}, {kCmdTrackCopy, kCmdTrackCopy, G::Clipboard},
    {kCmdCutItems, kCmdCutItems, G::Clipboard}, {kCmdPasteItems, kCmdPasteItems, G::Clipboard},
    {kCmdTrackPaste, kCmdTrackPaste, G::Clipboard}, {kCmdPasteIntoFolder, kCmdPasteIntoFolder, G::Clipboard},
    {kCmdAddFiles, kCmdAddFiles, G::Editing}, {kCmdAddPopup, kCmdAddPopup, G::Editing},
    {kCmdAddMusicFiles, kCmdAddMusicFiles, G::Editing}, {kCmdAddVideoFiles, kCmdAddVideoFiles, G::Editing},
    {kCmdNewFolder, kCmdNewFolder, G::Editing}, {kCmdDeleteItems, kCmdDeleteItems, G::Editing},
    {kCmdDeleteTracks, kCmdDeleteTracks, G::Editing}, {kCmdDeleteTracksVideo, kCmdDeleteTracksVideo, G::Editing},
    {kCmdRenameItem, kCmdRenameItem, G::Editing}, {kCmdChangeLabel, kCmdChangeLabel, G::Editing},
    {kCmdPlay, kCmdPlaySelection, G::Player}, {kCmdRepeat, kCmdVolumeDown, G::Player},
    {kCmdMountButton, kCmdMountButton, G::VirtualDrive}, {kCmdMount, kCmdLastMount, G::VirtualDrive},
    {kCmdUnmount, kCmdLastUnmount, G::VirtualDrive}, {kCmdUnmountAll, kCmdUnmountAll, G::VirtualDrive},
    {kCmdDriveCount, kCmdLastDriveCount, G::VirtualDrive}, {kCmdAutostart, kCmdAutomount, G::VirtualDrive},
    {kCmdConfiguration, kCmdConfiguration, G::VirtualDrive},
    {kBurnImageCommand, kBurnImageCommand, G::Tools}, {kBurnAudioCdCommand, kBurnImageToolCommand, G::Tools},
    {kCompressImageCommand, kConvertImageCommand, G::Tools}, {kOptionsCommand, kOptionsCommand, G::Tools},
    {kCmdHelpContents, kCmdHelpContents, G::Frame}, {kCmdOnlineHelp, kCmdOnlineHelp, G::Frame},
    {kFirstHowTo, kCmdLastHowTo, G::Frame}, {kCmdSupport, kCmdSupport, G::Frame},
    {kCmdHomePage, kCmdHomePage, G::Frame}, {kCmdDriveHelper, kCmdDriveHelper, G::Frame},
    {kCmdAbout, kCmdAbout, G::About},
};

struct Registered {
    // Compared by address only, as the key UnregisterCommands removes by; it is never
    // dereferenced.
    const void* owner;
    // One handler object is shared by every id of one registration, so a handler over twenty ids
    // is stored once.
    std::shared_ptr<const CommandHandler> handler;
};

// id -> its handlers, the latest first.
std::map<uint32_t, std::vector<Registered>>& Table() {
    // Built on first use; every registration and query in this file reaches this same map.
    static std::map<uint32_t, std::vector<Registered>> table;
    return table;
}

// A handler with no enable rule counts as enabled for every id.
bool Holds(const CommandHandler& handler, uint32_t id) { return !handler.enabled || handler.enabled(id); }

// The handler that answers an id now: the first whose rule holds.
const CommandHandler* Answering(uint32_t id) {
    auto found = Table().find(id);
    if (found == Table().end()) return nullptr;
    // Entries are kept newest first. A later registration whose rule holds hides the earlier ones,
    // and one whose rule fails lets the next one answer.
    for (const Registered& entry : found->second)
        if (Holds(*entry.handler, id)) return entry.handler.get();
    // Null both for an id never registered and for one whose handlers are all disabled now.
    return nullptr;
}

}  // namespace

CommandGroup GroupOfCommand(uint32_t id) {
    // Ranges are scanned in table order and the first match wins, so an id inside a range is never
    // reported as NoAction even if kCmdsWithoutAction also lists it.
    for (const Range& range : kRanges)
        if (id >= range.first && id <= range.last) return range.group;
    if (std::ranges::find(kCmdsWithoutAction, id) != std::end(kCmdsWithoutAction)) return CommandGroup::NoAction;
    return CommandGroup::None;
}

const std::vector<uint32_t>& FrameCommandIds() {
    // Computed once, on the first call; kRanges and kCmdsWithoutAction are constant, so the list
    // never changes afterwards.
    static const std::vector<uint32_t> ids = [] {
        std::vector<uint32_t> all;
        for (const Range& range : kRanges)
            for (uint32_t id = range.first; id <= range.last; ++id) all.push_back(id);
        all.insert(all.end(), std::begin(kCmdsWithoutAction), std::end(kCmdsWithoutAction));
        return all;
    }();
    return ids;
}

void RegisterCommands(const void* owner, const std::function<bool(uint32_t id)>& owns, CommandHandler handler) {
    // A handler without run is dropped, so every stored handler can be run without a null check.
    if (!handler.run) return;
    auto shared = std::make_shared<const CommandHandler>(std::move(handler));
    for (uint32_t id : FrameCommandIds()) {
        const CommandGroup group = GroupOfCommand(id);
        // Frame and NoAction ids are never stored, whatever owns would say; owns is asked only
        // about the remaining ids.
        if (group == CommandGroup::Frame || group == CommandGroup::NoAction || !owns(id)) continue;
        std::vector<Registered>& entries = Table()[id];
        // Inserting at the front keeps each list newest first, which Answering relies on.
        entries.insert(entries.begin(), Registered{owner, shared});
    }
}

void RegisterCommandsWhile(QObject* life, const std::function<bool(uint32_t id)>& owns, CommandHandler handler) {
    // Without a life object nothing is registered.
    if (!life) return;
    // The token is a child of life, so Qt destroys it together with life. Its address is this
    // call's owner key, so each call gets its own key.
    auto* token = new QObject(life);
    // The lambda uses token only as a key, so it does not matter that the object is being torn
    // down when destroyed fires.
    QObject::connect(token, &QObject::destroyed, [token] { UnregisterCommands(token); });
    RegisterCommands(token, owns, std::move(handler));
}

void UnregisterCommands(const void* owner) {
    for (auto at = Table().begin(); at != Table().end();) {
        // Removes every entry of this owner, however many registrations it made.
        std::erase_if(at->second, [owner](const Registered& entry) { return entry.owner == owner; });
        // An id left with no entries is erased, so the map holds only ids that still have at least
        // one handler.
        at = at->second.empty() ? Table().erase(at) : std::next(at);
    }
}

bool HasCommandHandler(uint32_t id) {
    auto found = Table().find(id);
    // True when any handler is registered, even if none of them is enabled right now.
    return found != Table().end() && !found->second.empty();
}

bool CommandEnabled(uint32_t id) {
    const CommandHandler* handler = Answering(id);
    // Answering only returns a handler whose rule holds, so this is true exactly when some handler
    // of the id is enabled.
    return handler && Holds(*handler, id);
}

bool CommandChecked(uint32_t id) {
    const CommandHandler* handler = Answering(id);
    // Only the answering handler's check rule is asked; when every handler is disabled, the id
    // reads unchecked.
    return handler && handler->checked && handler->checked(id);
}

bool CommandCheckable(uint32_t id) {
    auto found = Table().find(id);
    if (found == Table().end()) return false;
    // Unlike CommandChecked, this looks at every entry, enabled or not, so an item stays a check
    // item while it is disabled.
    for (const Registered& entry : found->second)
        if (entry.handler->checked) return true;
    return false;
}

bool RunCommand(uint32_t id) {
    const CommandHandler* handler = Answering(id);
    if (!handler || !Holds(*handler, id)) return false;
    // A handler may register or unregister while it runs: it is held here.
    const CommandHandler held = *handler;
    held.run(id);
    // True means a handler ran, not that its work succeeded.
    return true;
}

const CommandHandler* HandlerOfGroup(CommandGroup group) {
    bool any = false;
    // The group counts as handled when any of its ids has entries; the whole map is scanned on
    // each call.
    for (const auto& [id, entries] : Table())
        if (!entries.empty() && GroupOfCommand(id) == group) any = true;
    if (!any) return nullptr;
    // One answerer per group that asks the table, id by id.
    static std::map<CommandGroup, CommandHandler> dispatchers;
    // std::map keeps node addresses stable, so the pointer returned for a group stays valid across
    // later calls.
    CommandHandler& dispatcher = dispatchers[group];
    // The forwarding rules are set on the first request for the group and never change after that.
    if (!dispatcher.run) {
        // Each call goes back to the table, so the dispatcher follows registrations made after it
        // was handed out. Once its group has lost every handler, an old pointer still works, but
        // it runs nothing and reads as disabled.
        dispatcher.run = [](uint32_t id) { RunCommand(id); };
        dispatcher.enabled = [](uint32_t id) { return CommandEnabled(id); };
        dispatcher.checked = [](uint32_t id) { return CommandChecked(id); };
    }
    return &dispatcher;
}

}  // namespace window
