/*
 * Builds and runs the Virtual Drive submenu under the frame's Tools menu. CurrentDriveMenuFacts
 * takes a snapshot of the drive service: its state, the drives with their letters and mounted
 * images, and the options. DriveMenuTemplate turns that snapshot into a tree of template nodes,
 * and AddItems turns the tree into Qt actions that send their ids back through the frame.
 * InstallVirtualDriveMenu hangs the menu on the Tools placeholder, refills it whenever it is about
 * to show, and registers RunDriveCommand and DriveCommandEnabled for the VirtualDrive ids while
 * the frame lives. A drive command that passes the availability check ends by refilling the menu,
 * so checks and titles follow the new state.
 */
#include "window/frame/drive_menu.h"

#include "window/frame/main_toolbars.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>

#include "app/startup_state.h"
#include "window/dialogs/option_sheet.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "foundation/window_faces.h"
#include "platform/format.h"
#include "vdrive/drive_options.h"
#include "vdrive/virtual_drives.h"
#include "window/models/command_ids.h"

namespace window {

namespace {

using Node = foundation::MenuTemplateNode;

// Highest count the count popup offers and the most drive popups the template lists; count rows
// run from kCmdDriveCount + 1 to kCmdDriveCount + 23.
constexpr uint32_t kMaxDriveCount = 23;
// Counts 1 to 8 always show in the count popup itself; higher counts join them only when more than
// 8 drives exist.
constexpr uint32_t kCountsInMainList = 8;
// Object name by which FindMenu finds the installed menu anywhere under the menu bar.
constexpr char kMenuName[] = "virtualDriveMenu";

std::u16string Text(uint32_t id, std::u16string_view english) { return foundation::GetLangString(id, english); }

Node Command(std::u16string text, uint32_t id) { return Node{std::move(text), id, false, {}}; }
// AddItems reads a non-popup node with id 0 as a separator, and that is what this builds.
Node Separator() { return Node{}; }
// Popups carry id 0; AddItems checks the popup flag before it looks at the id.
Node Popup(std::u16string text, std::vector<Node> children) { return Node{std::move(text), 0, true, std::move(children)}; }

uint32_t CountOf(const DriveMenuFacts& facts) { return static_cast<uint32_t>(facts.drives.size()); }

Node CountPopup(const DriveMenuFacts& facts) {
    // Disable is the count-0 row and uses kCmdDriveCount itself, so row i has id kCmdDriveCount +
    // i and RunDriveCommand recovers the count by subtraction.
    std::vector<Node> counts{Command(Text(30240, u"Disable"), kCmdDriveCount)};
    std::vector<Node> more;
    const std::u16string format = Text(30250, u"%d Drives");
    for (uint32_t i = 1; i <= kMaxDriveCount; ++i) {
        Node row = Command(platform::Format(format, static_cast<int>(i)), kCmdDriveCount + i);
        // With few drives the larger counts wait in a "More" popup.
        if (i > kCountsInMainList && CountOf(facts) <= kCountsInMainList) more.push_back(std::move(row));
        else counts.push_back(std::move(row));
    }
    // Example: with 3 drives, rows 9 to 23 (15 rows) go under More; with 10 drives, all 23 rows
    // stay in the list and no More popup is added.
    if (!more.empty()) {
        counts.push_back(Separator());
        counts.push_back(Popup(Text(30520, u"More"), std::move(more)));
    }
    return Popup(Text(30230, u"&Set Number of Drives"), std::move(counts));
}

QMenu* FindMenu(CMainFrame& frame) {
    // findChild searches recursively, so this finds the menu under the Tools popup; it is null
    // until InstallVirtualDriveMenu has created it.
    return frame.menuBar()->findChild<QMenu*>(QString::fromLatin1(kMenuName));
}

// The items of a template node into a Qt menu; popups become sub-menus.
void AddItems(QMenu* menu, const Node& node, const DriveMenuFacts& facts, CMainFrame& frame) {
    for (const Node& child : node.children) {
        if (child.popup) {
            // addMenu makes the sub-menu a child of this menu, which is how FillMenu finds it when
            // it clears the old items.
            QMenu* sub = menu->addMenu(ToQString(child.text));
            AddItems(sub, child, facts, frame);
        } else if (child.commandId == 0) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(ToQString(child.text));
            const uint32_t id = child.commandId;
            action->setProperty(kCommandIdProperty, id);
            // Only the count rows and the two option toggles are check items; mount, unmount and
            // the other commands are plain.
            const bool checkable = (id >= kCmdDriveCount && id <= kCmdLastDriveCount) || id == kCmdAutostart ||
                                   id == kCmdAutomount;
            action->setCheckable(checkable);
            // The check mark comes from the snapshot taken at fill time, not from the command
            // table.
            action->setChecked(checkable && DriveMenuChecked(facts, id));
            // The id is copied into the lambda, and the frame is the connection's context, so the
            // connection ends with the frame. A click goes through ExecuteCommand, not straight to
            // RunDriveCommand.
            QObject::connect(action, &QAction::triggered, &frame, [&frame, id] { frame.ExecuteCommand(id); });
        }
    }
}

void FillMenu(QMenu* menu, CMainFrame& frame) {
    // One snapshot serves the whole fill, so every title and check mark reflects the same moment.
    const DriveMenuFacts facts = CurrentDriveMenuFacts();
    menu->setTitle(ToQString(Text(30470, u"Virtual Drive")));
    // The items of the last fill go later: one of them may be the sender of
    // the command that refills the menu.
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        // Only actions this menu owns are deleted; an action owned by another object is just taken
        // off the menu.
        if (old->parent() == menu) {
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
    // Direct child sub-menus from the last fill are deleted later as well, and deeper ones go with
    // their parents.
    for (QMenu* old : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->setParent(nullptr);
        old->deleteLater();
    }
    AddItems(menu, DriveMenuTemplate(facts), facts, frame);
    // Runs after the new actions exist, so the frame's state update also reaches them.
    frame.UpdateCommandStates();
}

// Empty when no listed drive has this number; DriveCommandEnabled reads empty as nothing to
// unmount.
std::u16string MountedPath(uint32_t number) {
    for (const vdrive::VirtualDriveEntry& drive : vdrive::GetVirtualDriveList())
        if (drive.number == number) return vdrive::GetMountedImagePath(drive);
    return {};
}

bool DriveExists(uint32_t number) {
    for (const vdrive::VirtualDriveEntry& drive : vdrive::GetVirtualDriveList())
        if (drive.number == number) return true;
    return false;
}

// A drive that a program works in stays mounted: the user is told so and,
// as on the console, which programs hold it.
bool UnmountOrSay(uint32_t number) {
    if (vdrive::UnmountVirtualDrive(number)) return true;
    std::u16string text = u"Unmount failed.";
    // The service's reason, when it gives one, follows after a blank line.
    if (const std::u16string why = vdrive::DriveFailureText(); !why.empty()) text += u"\r\n\r\n" + why;
    foundation::AppMessageBox(text, foundation::kMbOk | foundation::kMbIconExclamation);
    return false;
}

void SetDriveCountOrSay(uint32_t count) {
    if (vdrive::SetVirtualDriveCount(count)) return;
    std::u16string text = platform::Format(u"The number of virtual drives cannot be set to %d.", int(count));
    if (const std::u16string why = vdrive::DriveFailureText(); !why.empty()) text += u"\r\n\r\n" + why;
    foundation::AppMessageBox(text, foundation::kMbOk | foundation::kMbIconExclamation);
}

void RunDriveCommand(CMainFrame& frame, uint32_t id) {
    if (id == kCmdMountButton) {
        // The button only opens the menu at the button's drop point, and it returns before the
        // refill because nothing has changed.
        if (QMenu* menu = FindMenu(frame)) menu->popup(DropPointFor(&frame, kCmdMountButton));
        return;
    }
    // When drives are unavailable the command ends silently, without a refill.
    if (!vdrive::IsVirtualDriveAvailable(true)) return;
    if (id >= kCmdMount && id <= kCmdLastMount) {
        // Example: kCmdMount + 2 mounts on drive number 2.
        const uint32_t n = id - kCmdMount;
        const std::optional<std::u16string> path =
            foundation::ShowOpenFileDialog(&frame, foundation::BuildOpenDialogFilter(), u"mzp");
        // The mount itself replaces what the drive holds, and only when the
        // new image mounts: a file that cannot be mounted leaves it as it was.
        if (path) vdrive::MountOnVirtualDrive(n, *path);
        // Cleared whether or not a file was chosen or mounted.
        app::g_AutomationDone = 0;
    } else if (id >= kCmdUnmount && id <= kCmdLastUnmount) {
        UnmountOrSay(id - kCmdUnmount);
        app::g_AutomationDone = 0;
    } else if (id == kCmdUnmountAll) {
        for (const vdrive::VirtualDriveEntry& drive : vdrive::GetVirtualDriveList())
            // Only a drive that holds an image has a refusal worth telling.
            if (MountedPath(drive.number).empty()) vdrive::UnmountVirtualDrive(drive.number);
            else UnmountOrSay(drive.number);
    } else if (id >= kCmdDriveCount && id <= kCmdLastDriveCount) {
        // The Disable row gives a count of 0; row kCmdDriveCount + 4 gives 4.
        SetDriveCountOrSay(id - kCmdDriveCount);
    } else if (id == kCmdAutostart) {
        // XOR flips only the autostart bit and leaves the other option bits as they were.
        vdrive::SetVirtualDriveOptions(vdrive::GetVirtualDriveOptions() ^ vdrive::kOptionAutostart);
    } else if (id == kCmdAutomount) {
        vdrive::SetVirtualDriveOptions(vdrive::GetVirtualDriveOptions() ^ vdrive::kOptionAutomount);
    } else if (id == kCmdConfiguration) {
        window::dialogs::RunOptionSheet(&frame, true);
    }
    // Refilled so titles, mounted paths and check marks show the outcome, including after a failed
    // mount or unmount.
    if (QMenu* menu = FindMenu(frame)) FillMenu(menu, frame);
}

bool DriveCommandEnabled(uint32_t id) {
    // A mount entry is enabled only for a drive number the service lists.
    if (id >= kCmdMount && id <= kCmdLastMount) return DriveExists(id - kCmdMount);
    // Unmount needs an image mounted on that drive.
    if (id >= kCmdUnmount && id <= kCmdLastUnmount) return !MountedPath(id - kCmdUnmount).empty();
    // Count ids beyond kMaxDriveCount are disabled. The range is checked first, so the subtraction
    // cannot wrap.
    if (id >= kCmdDriveCount && id <= kCmdLastDriveCount) return id - kCmdDriveCount <= kMaxDriveCount;
    // Any other id that reaches here, such as Unmount All or the option toggles, is enabled.
    return true;
}

}  // namespace

DriveMenuFacts CurrentDriveMenuFacts() {
    DriveMenuFacts facts;
    // The state is read first, and drives and options are read only when it is Ready.
    facts.state = vdrive::CheckVirtualDrives().state;
    facts.available = facts.state == vdrive::DriveState::Ready;
    // Unavailable facts carry no drives and default options.
    if (!facts.available) return facts;
    for (const vdrive::VirtualDriveEntry& drive : vdrive::GetVirtualDriveList())
        facts.drives.push_back({drive.letter, vdrive::GetMountedImagePath(drive)});
    facts.options = vdrive::GetVirtualDriveOptions();
    return facts;
}

Node DriveMenuTemplate(const DriveMenuFacts& facts) {
    Node root;
    root.popup = true;
    // When drives cannot be used, the menu holds a single kCmdDriveHelper item whose wording
    // depends on the state.
    if (!facts.available) {
        // What the user can do about it, never a web page.
        root.children.push_back(Command(facts.state == vdrive::DriveState::HelperNotRunning
                                            ? std::u16string(u"Start the Virtual Drive Helper (qvhelper)...")
                                            : std::u16string(u"Why Virtual Drives Cannot Be Used..."),
                                        kCmdDriveHelper));
        return root;
    }
    std::vector<Node>& items = root.children;
    if (facts.drives.empty()) {
        // No drives: a single placeholder item, with the count popup and the rest following below.
        items.push_back(Command(Text(30220, u"<No Drive>"), kCmdNoDrive));
    } else if (facts.drives.size() == 1) {
        // With one drive, mount and unmount sit at the top level with offset 0.
        const char16_t letter = facts.drives[0].letter;
        items.push_back(Command(platform::Format(Text(30200, u"Mount Archive to Drive [%c:] "), letter), kCmdMount));
        items.push_back(Command(platform::Format(Text(30210, u"Unmount Drive [%c:]"), letter), kCmdUnmount));
    } else {
        // One popup per drive, capped at kMaxDriveCount; drive index n maps to kCmdMount + n and
        // kCmdUnmount + n.
        for (uint32_t n = 0; n < CountOf(facts) && n < kMaxDriveCount; ++n) {
            const DriveMenuFacts::Drive& drive = facts.drives[n];
            // Example: drive E: with nothing mounted is titled "Drive [E:] <No media>".
            const std::u16string title = platform::Format(Text(30260, u"Drive [%c:] "), drive.letter) +
                                         (drive.mountedPath.empty() ? Text(30270, u"<No media>") : drive.mountedPath);
            items.push_back(Popup(title, {Command(Text(460, u"&Mount Archive..."), kCmdMount + n),
                                          Command(Text(470, u"&Unmount Archive"), kCmdUnmount + n)}));
        }
    }
    items.push_back(Separator());
    items.push_back(CountPopup(facts));
    items.push_back(Separator());
    items.push_back(Command(Text(30280, u"&Unmount All Drives"), kCmdUnmountAll));
    items.push_back(Separator());
    items.push_back(Popup(Text(480, u"&Options"),
                          {Command(Text(30290, u"Auto&start"), kCmdAutostart),
                           Command(Text(30300, u"Auto&mount"), kCmdAutomount), Separator(),
                           Command(Text(30450, u"&Configuration..."), kCmdConfiguration)}));
    return root;
}

bool DriveMenuChecked(const DriveMenuFacts& facts, uint32_t id) {
    // The count row equal to the number of listed drives is checked; with no drives, that row is
    // Disable.
    if (id >= kCmdDriveCount && id <= kCmdLastDriveCount) return id - kCmdDriveCount == CountOf(facts);
    if (id == kCmdAutostart) return (facts.options & vdrive::kOptionAutostart) != 0;
    if (id == kCmdAutomount) return (facts.options & vdrive::kOptionAutomount) != 0;
    return false;
}

void InstallVirtualDriveMenu(CMainFrame& frame) {
    // The menu is built only once; a later call goes straight on to registering the handler.
    if (!FindMenu(frame)) {
        // Tools is the fourth popup; its placeholder becomes "Virtual Drive".
        const QList<QAction*> top = frame.menuBar()->actions();
        // Without a fourth top-level popup nothing is installed and no handler is registered, so
        // the drive ids stay without a handler.
        QMenu* tools = top.size() > 3 ? top[3]->menu() : nullptr;
        if (!tools) return;
        for (QAction* action : tools->actions()) {
            // Only the first placeholder action is converted, because the loop breaks after it.
            if (window::CommandIdOf(action) != kVirtualDrivePlaceholder) continue;
            auto* menu = new QMenu(ToQString(Text(30470, u"Virtual Drive")), tools);
            menu->setObjectName(QString::fromLatin1(kMenuName));
            // The placeholder carries the popup: menu positions stay as the
            // menu table counts them, and the item is no command any more.
            action->setMenu(menu);
            action->setProperty(kCommandIdProperty, QVariant());
            action->setEnabled(true);
            // aboutToShow refills the menu on every open, so it shows drive changes made since the
            // last fill.
            QObject::connect(menu, &QMenu::aboutToShow, &frame, [menu, &frame] { FillMenu(menu, frame); });
            // Filled now as well, so the menu has items before it is first shown.
            FillMenu(menu, frame);
            break;
        }
    }
    CommandHandler handler;
    // Captures the frame by reference; RegisterCommandsWhile ties the registration to the frame's
    // lifetime.
    handler.run = [&frame](uint32_t id) { RunDriveCommand(frame, id); };
    handler.enabled = [](uint32_t id) { return DriveCommandEnabled(id); };
    RegisterCommandsWhile(&frame, [](uint32_t id) { return GroupOfCommand(id) == CommandGroup::VirtualDrive; },
                          std::move(handler));
}

QMenu* VirtualDriveMenu(CMainFrame& frame) { return FindMenu(frame); }

void OfferDriveHelper(CMainFrame& frame) {
    // Long enough for a loaded machine; the helper is up in milliseconds.
    constexpr uint32_t kHelperStartMilliseconds = 10000;
    // A fresh check, not the menu's snapshot, decides what to offer.
    const vdrive::DriveCheck check = vdrive::CheckVirtualDrives();
    if (check.state == vdrive::DriveState::HelperNotRunning) {
        const int answer = foundation::AppMessageBox(
            vdrive::DriveUnavailableText(check) + u"\r\n\r\nStart it now?",
            foundation::kMbYesNo | foundation::kMbIconQuestion);
        // Only a yes answer tries the start, waiting up to kHelperStartMilliseconds; if the start
        // fails, the message adds the last error text.
        if (answer == foundation::kIdYes && !vdrive::StartDriveHelper(kHelperStartMilliseconds)) {
            foundation::AppMessageBox(u"The virtual drive helper qvhelper could not be started.\r\n\r\n" +
                                          foundation::GetLastErrorText(),
                                      foundation::kMbIconStop);
        }
    } else if (check.state != vdrive::DriveState::Ready) {
        // Other unavailable states are only explained; Ready shows no message.
        foundation::AppMessageBox(vdrive::DriveUnavailableText(check), foundation::kMbIconStop);
    }
    // Refilled in every case, so the menu drops the helper item once drives become usable.
    if (QMenu* menu = FindMenu(frame)) FillMenu(menu, frame);
}

}  // namespace window
