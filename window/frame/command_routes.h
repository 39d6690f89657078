#pragma once
// Which part of the window program answers each command of the main frame.
// The frame answers the File, Language, bar and Help commands itself; the
// other ids belong to the views, dialogs and drive code, which register their
// handlers and enable rules in the one command table at start-up. An id no
// handler answers is shown disabled.

#include <cstdint>
#include <functional>
#include <vector>
#include <string_view>

class QObject;

namespace window {

enum class CommandGroup {
    None,              // not a command of the frame
    Frame,             // the frame's own handlers
    NoAction,          // listed, does nothing
    Views,             // view modes, sorting, selection, navigation, the tree toggle
    ItemView,          // view, view with, information, passwords, archive settings
    Extraction,        // extract, export Video CD tracks
    Clipboard,         // copy, cut, paste
    Editing,           // add, new folder, delete, rename, label
    Player,            // play, pause, stop, tracks
    VirtualDrive,      // mount, unmount, drives
    Tools,             // burn, make image, compress, decompress, convert, options
    ArchiveProperties, // the archive property sheet
    RecentFiles,       // the Reopen items
    About,             // the About dialog
};

CommandGroup GroupOfCommand(uint32_t id);
// Every command id of the frame's table, in table order (ranges expanded).
const std::vector<uint32_t>& FrameCommandIds();

struct CommandHandler {
    std::function<void(uint32_t id)> run;
    // Null: always enabled.
    std::function<bool(uint32_t id)> enabled;
    // Null: never checked.
    std::function<bool(uint32_t id)> checked;
};

// The command table: each installer registers the ids it answers (every id
// of the frame's table that `owns` accepts) with its handler and enable
// rule. An id may have several handlers, one per kind of document say: the
// one registered last is asked first, and the first whose rule holds runs.
void RegisterCommands(const void* owner, const std::function<bool(uint32_t id)>& owns, CommandHandler handler);
// Every handler the owner registered leaves the table.
void UnregisterCommands(const void* owner);
// Registers for as long as `life` (the frame, say) lives.
void RegisterCommandsWhile(QObject* life, const std::function<bool(uint32_t id)>& owns, CommandHandler handler);

// The table's answers for one id; an id no handler answers is disabled,
// unchecked and runs nothing.
bool HasCommandHandler(uint32_t id);
bool CommandEnabled(uint32_t id);
bool CommandChecked(uint32_t id);
// True when a handler of the id has a check rule (the item is a check item).
bool CommandCheckable(uint32_t id);
// Runs the id through the first handler whose rule holds; false when none.
bool RunCommand(uint32_t id);

// The table's answers for the ids of a group, as one handler; null when no
// id of the group has a handler.
const CommandHandler* HandlerOfGroup(CommandGroup group);

}  // namespace window
