/*
 * Builds the main menu bar as a static tree of menu nodes and keeps the table of help topics for
 * the How to submenu. Three small helpers make leaf, separator and popup nodes, and BuildMainMenu
 * nests them into six top-level popups under a root node. MainMenuTemplate builds that tree once
 * and hands out a reference to it, and HowTo gives one row of the topic table by index.
 */
#include "window/frame/main_menu.h"

#include <array>

namespace window {

namespace {

using Node = foundation::MenuTemplateNode;

// A leaf row has a command id, popup set to false and no children; "&" marks the mnemonic letter,
// and any text after a tab holds the shortcut label.
Node Command(std::u16string_view text, uint32_t id) { return Node{std::u16string(text), id, false, {}}; }
// A separator is a value-initialised node: no text or id is given and it is not a popup, so it
// gets the defaults.
Node Separator() { return Node{}; }
// A popup node always gets id 0, so only its children are commands; the children vector is moved
// in rather than copied.
Node Popup(std::u16string_view text, std::vector<Node> children) {
    return Node{std::u16string(text), 0, true, std::move(children)};
}

// Builds the whole tree by value, in File, View, Action, Tools, Options, Help order; the order of
// children here is the order the menus show.
Node BuildMainMenu() {
    Node root;
    // The root is a popup with no text; only its children become the menu bar's top-level entries.
    root.popup = true;
    // The Recent Files rows use kCmdFirstRecentFile plus 0, 1 and 2 for the first three and
    // kCmdLastRecentFile for the fourth. Language, Virtual Drive and How to... stand as single
    // commands with placeholder ids, and the frame fills those rows in at run time.
    root.children = {
        Popup(u"&File",
              {Popup(u"&New",
                     {Command(u"&Zip Archive", kCmdNewZip), Command(u"&7z Archive", kCmdNew7z),
                      Command(u"&Mountable Archive", kCmdNewMzp), Separator(),
                      Command(u"&ISO Image File", kCmdNewIso), Command(u"&Extended Disc Image File", kCmdNewXdi),
                      Separator(), Command(u"&Video CD", kCmdNewVideoCd),
                      Command(u"S&uper Video CD", kCmdNewSuperVideoCd)}),
               Command(u"&Open...\tCtrl+O", kCmdOpen), Command(u"&Close", kCmdClose), Separator(),
               Command(u"&Save", kCmdSave), Command(u"Save &As...", kCmdSaveAs), Separator(),
               Command(u"Archive &Properties...", kCmdArchivePropertiesMenu), Separator(),
               Popup(u"Recent &Files", {Command(u"1", kCmdFirstRecentFile), Command(u"2", kCmdFirstRecentFile + 1),
                                        Command(u"3", kCmdFirstRecentFile + 2), Command(u"4", kCmdLastRecentFile)}),
               Separator(), Command(u"E&xit", kCmdExit)}),
        Popup(u"&View",
              {Command(u"&Tool Bar", kCmdToolBar), Command(u"&Explorer Bar", kCmdExplorerBar),
               Command(u"&Status Bar", kCmdStatusBar), Separator(), Command(u"Language", kCmdLanguagePlaceholder),
               Separator(), Command(u"Lar&ge Icon", kCmdLargeIcon), Command(u"S&mall Icon", kCmdSmallIcon),
               Command(u"&List", kCmdList), Command(u"&Detail", kCmdDetail), Separator(),
               Popup(u"A&rrange Icons", {Command(u"By &Name", kCmdSortName), Command(u"By &Type", kCmdSortType),
                                         Command(u"By &Size", kCmdSortSize), Command(u"By &Date", kCmdSortDate)}),
               Separator(), Command(u"Select &All\tCtrl+A", kCmdSelectAll), Command(u"&Invert Selection", kCmdInvert),
               Separator(), Command(u"&Back", kCmdBack), Command(u"&Forward", kCmdForward), Command(u"&Up", kCmdUp)}),
        Popup(u"&Action",
              {Command(u"&View", kCmdViewItem), Command(u"View wit&h...", kCmdViewItemWith),
               Command(u"View with Default Vie&wer", kCmdViewItemDefault), Separator(),
               Command(u"E&xtract...", kCmdExtractItems), Command(u"I&nformation...", kCmdItemInformation), Separator(),
               Command(u"&Copy to Clipboard\tCtrl+C", kCmdCopyItems), Command(u"Cu&t to Clipboard", kCmdCutItems),
               Command(u"&Paste from Clipboard\tCtrl+V", kCmdPasteItems), Separator(),
               Command(u"&Add Files and Folders...", kCmdAddFiles),
               Command(u"Add &Music File(s)...", kCmdAddMusicFiles),
               Command(u"Add V&ideo File(s)...", kCmdAddVideoFiles), Command(u"New F&older", kCmdNewFolder),
               Command(u"&Delete...", kCmdDeleteItems), Command(u"&Rename", kCmdRenameItem),
               Command(u"Change &Label", kCmdChangeLabel), Separator(),
               Command(u"Add Password...", kCmdSetPassword), Command(u"Remove Password...", kCmdClearPassword),
               Command(u"Archive &Settings...", kCmdArchiveSettings),
               Command(u"Split Archiv&e...", kCmdSplitSettings)}),
        Popup(u"&Tools",
              {Command(u"Burn Disc Image File...", kBurnImageCommand),
               Command(u"Burn Audio CD...", kBurnAudioCdCommand),
               Command(u"Burn Data Disc -- CD, DVD, BD...", kBurnDataDiscCommand),
               Command(u"Make Image File from Disc (CD, DVD, BD)...", kMakeImageCommand), Separator(),
               Command(u"Compress Disc Image File...", kCompressImageCommand),
               Command(u"Decompress XDI File...", kDecompressImageCommand),
               Command(u"Convert Disc Image File...", kConvertImageCommand), Separator(),
               Command(u"Virtual Drive", kVirtualDrivePlaceholder)}),
        Popup(u"&Options", {Command(u"&Configuration...", kOptionsCommand)}),
        Popup(u"&Help",
              {Command(u"Help &Contents", kCmdHelpContents), Command(u"&Online Help", kCmdOnlineHelp),
               Command(u"How to...", kHowToPlaceholder), Separator(), Command(u"Product Support", kCmdSupport),
               Command(u"&Quendravine Homepage", kCmdHomePage), Separator(),
               Command(u"&About Quendravine...", kCmdAbout)}),
    };
    return root;
}

// Each row pairs a visible topic title with a help page file name. Rows whose title and page are
// both empty sit between the topic groups. The initialiser may not exceed kHowToRows entries, or
// it will not compile.
constexpr std::array<HowToRow, kHowToRows> kHowTo = {{
    {u"How to create ZIP file using shell context menu?", u"create-zip-file-using-context-menu.htm"},
    {u"How to create 7Z file?", u"create-7z-file.htm"},
    {u"How to create ISO file?", u"create-iso-file.htm"},
    {u"How to create MZP file?", u"create-mzp-file.htm"},
    {u"How to create an encrypted or segmented archive?", u"create-encrypted-segmented-file.htm"},
    {u"", u""},
    {u"How to extract ZIP, RAR, 7Z, and other archive?", u"extract-zip-file.htm"},
    {u"How to extract ISO file and other disc image file?", u"extract-iso-file.htm"},
    {u"", u""},
    {u"How to burn ISO file and other disc image file?", u"burn-iso-file.htm"},
    {u"How to make ISO file from CD, DVD, or Blu-ray disc?", u"make-iso-file.htm"},
    {u"", u""},
    {u"How to mount ISO file and other dis image file as virtual drive?", u"mount-iso-file.htm"},
    {u"How to mount ZIP, RAR, 7Z, and other archive as virtual drive?", u"mount-zip-file.htm"},
    {u"How to change number of virtual drives?", u"set-drive-count.htm"},
    {u"How to change virtual drive letter?", u"change-drive-letter.htm"},
    {u"", u""},
    {u"how to convert DMG file to iso format?", u"convert-dmg-to-iso.htm"},
    {u"how to convert NRG, BIN file and other disc image file to iso format?", u"convert-image-to-iso.htm"},
    {u"how to compress ISO file to XDI file?", u"compress-iso.htm"},
    {u"how to decompress XDI file to ISO format?", u"decompress-xdi.htm"},
    {u"", u""},
    {u"Supported file formats...", u"supported-formats.htm"},
    {u"Supported operating systems...", u"supported-os.htm"},
    {u"", u""},
    {u"More...", u"index.htm"},
}};

}  // namespace

// The tree is built on the first call only, and C++ makes that initialisation thread-safe. The
// returned reference stays valid until the program ends, so callers can keep it.
const foundation::MenuTemplateNode& MainMenuTemplate() {
    static const Node root = BuildMainMenu();
    return root;
}

// The caller must keep row within 0 to kHowToRows - 1. Neither the cast to size_t nor operator[]
// checks the range, so a value of -1 would become a huge index.
const HowToRow& HowTo(int row) { return kHowTo[static_cast<size_t>(row)]; }

}  // namespace window
