#pragma once
// The window's command ids, each defined here once: the menus, bars, panes and
// dialogs that run, route, enable or show a command name it through this table,
// so one id never goes by two numbers or one number by two meanings. A range
// (first and last) holds one id per entry of a list built at run time.

#include <cstdint>

#include "foundation/language_texts.h"

namespace window {

inline constexpr uint32_t kCmdBack = 32772;
inline constexpr uint32_t kCmdForward = 32773;
inline constexpr uint32_t kCmdUp = 32774;
// The file list's views, modes 0 to 3.
inline constexpr uint32_t kCmdLargeIcon = 32776;
inline constexpr uint32_t kCmdSmallIcon = 32777;
inline constexpr uint32_t kCmdList = 32778;
inline constexpr uint32_t kCmdDetail = 32779;
inline constexpr uint32_t kCmdFirstMode = kCmdLargeIcon;
inline constexpr uint32_t kCmdLastMode = kCmdDetail;
// By name, size, type and date: sort columns 0 to 3.
inline constexpr uint32_t kCmdSortName = 32780;
inline constexpr uint32_t kCmdSortSize = 32781;
inline constexpr uint32_t kCmdSortType = 32782;
inline constexpr uint32_t kCmdSortDate = 32783;
inline constexpr uint32_t kCmdViewItemDefault = 32790;
// The tree menu's "Open", which is no command of the menus.
inline constexpr uint32_t kCmdOpenNode = 32797;
inline constexpr uint32_t kCmdAddress = 32812;
inline constexpr uint32_t kCmdTree = 32813;
// The Back and Forward drop-downs, one id per folder visited.
inline constexpr uint32_t kCmdFirstHistory = 32815;
inline constexpr uint32_t kCmdLastHistory = 32822;
inline constexpr uint32_t kCmdViewMenu = 32831;
inline constexpr uint32_t kCmdNew = 32836;
inline constexpr uint32_t kCmdClose = 32838;
// The File menu's recent files, one id per file from here.
inline constexpr uint32_t kCmdFirstRecentFile = 32841;
inline constexpr uint32_t kCmdLastRecentFile = 32844;
inline constexpr uint32_t kCmdArchivePropertiesMenu = 32845;
inline constexpr uint32_t kCmdOpen = 32846;
inline constexpr uint32_t kCmdExplorerBar = 32848;
inline constexpr uint32_t kCmdSave = 32849;
inline constexpr uint32_t kCmdSaveAs = 32850;
inline constexpr uint32_t kCmdSelectAll = 32853;
inline constexpr uint32_t kCmdInvert = 32854;
inline constexpr uint32_t kCmdAddFiles = 32860;
inline constexpr uint32_t kCmdExtractItems = 32861;
inline constexpr uint32_t kCmdDeleteItems = 32862;
inline constexpr uint32_t kCmdRenameItem = 32868;
inline constexpr uint32_t kCmdMountButton = 32883;
inline constexpr uint32_t kCmdHomePage = 32907;
inline constexpr uint32_t kCmdViewItem = 32909;
inline constexpr uint32_t kCmdViewItemWith = 32910;
inline constexpr uint32_t kCmdNewFolder = 32915;
inline constexpr uint32_t kCmdChangeLabel = 32916;
inline constexpr uint32_t kCmdItemInformation = 32917;
inline constexpr uint32_t kCmdAutostart = 32927;
inline constexpr uint32_t kCmdAutomount = 32928;
inline constexpr uint32_t kCmdUnmountAll = 32937;
inline constexpr uint32_t kCmdNoDrive = 32938;
inline constexpr uint32_t kCmdCopyItems = 32956;
inline constexpr uint32_t kCmdPasteItems = 32957;
inline constexpr uint32_t kOptionsCommand = 32964;
inline constexpr uint32_t kCmdDriveCount = 33034;
inline constexpr uint32_t kCmdLastDriveCount = 33057;
inline constexpr uint32_t kCmdMount = 33067;
inline constexpr uint32_t kCmdLastMount = 33089;
inline constexpr uint32_t kCmdUnmount = 33099;
inline constexpr uint32_t kCmdLastUnmount = 33121;
inline constexpr uint32_t kCmdPlay = 33134;
inline constexpr uint32_t kCmdStop = 33135;
inline constexpr uint32_t kCmdPrevious = 33136;
inline constexpr uint32_t kCmdNext = 33137;
inline constexpr uint32_t kCmdTrackUp = 33139;
inline constexpr uint32_t kCmdTrackDown = 33140;
// The player bar's own buttons "Play All" (every audio track) and "Play
// Selection" (the chosen tracks only).
inline constexpr uint32_t kCmdPlayAll = 33144;
inline constexpr uint32_t kCmdPlaySelection = 33145;
inline constexpr uint32_t kCmdTrackViewModeMenu = 33146;
inline constexpr uint32_t kCmdRepeat = 33148;
inline constexpr uint32_t kCmdRandom = 33149;
inline constexpr uint32_t kCmdVolumeUp = 33150;
inline constexpr uint32_t kCmdVolumeDown = 33151;
// The language menu, one id per language (the language files name these ids),
// in place of the View menu's placeholder.
inline constexpr uint32_t kCmdFirstLanguage = foundation::kCommandFirstLanguage;
inline constexpr uint32_t kCmdLastLanguage = kCmdFirstLanguage + 49;
inline constexpr uint32_t kCmdLanguagePlaceholder = foundation::kCommandLanguagePlaceholder;
inline constexpr uint32_t kCmdNewIso = 33206;
inline constexpr uint32_t kCmdAddMusicFiles = 33210;
inline constexpr uint32_t kCmdAddPopup = 33211;
inline constexpr uint32_t kCmdCutItems = 33212;
inline constexpr uint32_t kCmdAddVideoFiles = 33213;
// The track list's views, modes 0 to 3.
inline constexpr uint32_t kCmdTrackLargeIcon = 33214;
inline constexpr uint32_t kCmdTrackSmallIcon = 33215;
inline constexpr uint32_t kCmdTrackList = 33216;
inline constexpr uint32_t kCmdTrackDetail = 33217;
inline constexpr uint32_t kCmdFirstTrackMode = kCmdTrackLargeIcon;
inline constexpr uint32_t kCmdLastTrackMode = kCmdTrackDetail;
inline constexpr uint32_t kCmdExtractTracks = 33218;
inline constexpr uint32_t kCmdTrackCopy = 33219;
inline constexpr uint32_t kCmdTrackPaste = 33220;
inline constexpr uint32_t kCmdTrackSelectAll = 33221;
inline constexpr uint32_t kCmdInvertTracks = 33222;
inline constexpr uint32_t kCmdViewTrack = 33223;
inline constexpr uint32_t kCmdDeleteTracks = 33224;
inline constexpr uint32_t kCmdPasteIntoFolder = 33225;
// The track lists' "Audio Properties...", one of the ids that run nothing.
inline constexpr uint32_t kCmdAudioProperties = 33240;
// The rip dialog's file-name token menu, one id per token from here.
inline constexpr uint32_t kFirstTokenCommand = 33243;
inline constexpr uint32_t kCmdNewIsoPreset = 33254;
inline constexpr uint32_t kCmdExportVideoTracks = 33258;
inline constexpr uint32_t kCmdDeleteTracksVideo = 33259;
inline constexpr uint32_t kVirtualDrivePlaceholder = 33260;
inline constexpr uint32_t kCmdNewZip = 33265;
inline constexpr uint32_t kCmdNew7z = 33266;
inline constexpr uint32_t kCmdNewMzp = 33267;
// The Virtual Drive menu's one entry while the drives cannot be used: starts the
// helper, or says why the drives cannot be used.
inline constexpr uint32_t kCmdDriveHelper = 33268;
inline constexpr uint32_t kCmdConfiguration = 33276;
inline constexpr uint32_t kCmdEncryptMenu = 33277;
inline constexpr uint32_t kCmdSetPassword = 33278;
inline constexpr uint32_t kCmdClearPassword = 33279;
inline constexpr uint32_t kCmdSplitSettings = 33280;
inline constexpr uint32_t kCmdArchiveSettings = 33281;
inline constexpr uint32_t kCmdArchiveProperties = 33282;
inline constexpr uint32_t kBurnImageCommand = 33290;
// The burn dialog's event list: Copy of the chosen events.
inline constexpr uint32_t kCmdCopyBurnEvents = 33292;
inline constexpr uint32_t kCompressImageCommand = 33293;
inline constexpr uint32_t kDecompressImageCommand = 33294;
inline constexpr uint32_t kConvertImageCommand = 33295;
inline constexpr uint32_t kCmdOnlineHelp = 33298;
// The Help menu's placeholder that the "How to..." popup replaces.
inline constexpr uint32_t kHowToPlaceholder = 33299;
// The "How to..." pages, one id per page up to kCmdLastHowTo.
inline constexpr uint32_t kFirstHowTo = 33300;
inline constexpr uint32_t kCmdLastHowTo = 33350;
inline constexpr uint32_t kCmdSupport = 33351;
inline constexpr uint32_t kBurnAudioCdCommand = 33352;
inline constexpr uint32_t kBurnDataDiscCommand = 33353;
inline constexpr uint32_t kMakeImageCommand = 33354;
inline constexpr uint32_t kBurnImageToolCommand = 33355;
inline constexpr uint32_t kCmdNewXdi = 33360;
inline constexpr uint32_t kCmdNewVideoCd = 33361;
inline constexpr uint32_t kCmdNewSuperVideoCd = 33362;
inline constexpr uint32_t kCmdAbout = 57664;
inline constexpr uint32_t kCmdExit = 57665;
inline constexpr uint32_t kCmdHelpContents = 57670;
inline constexpr uint32_t kCmdToolBar = 59392;
inline constexpr uint32_t kCmdStatusBar = 59393;

// Ids the frame lists that run nothing: a menu or bar may hold them and they
// are never offered to a handler.
inline constexpr uint32_t kCmdsWithoutAction[] = {33147, 33208, kCmdAudioProperties, 33283, 33285, 33286, 32908};

}  // namespace window
