/*
 * Exercises the frame's browsing panes against real disc images: the cell text formatters at their
 * limits, the folder tree, item list and track list models, the pane layout for each document
 * kind, in-place renaming, and drag and drop. The Panes fixture builds a shown frame with its
 * panes, and most tests then open an ISO that xorriso makes from a temporary folder as the current
 * document. Each test reaches the models through FramePanes and checks them with
 * QAbstractItemModelTester. Renames go through installed rename services, and drag-outs go through
 * a renderer that can be swapped. The document is closed before the frame is destroyed, so the
 * models release their nodes first.
 */
#include "window/panes/pane_layout.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QUrl>
#include <QApplication>
#include <QListView>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/document_lifecycle.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/comment_view.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "app/rename_services.h"
#include "window/panes/list_cells.h"
#include "window/panes/item_drag.h"
#include "window/panes/track_list_model.h"
#include "foundation/messages_scripted.h"
#include "window/faces/qt_text.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sheets/track_list.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

using namespace app;
using namespace window;

namespace {

// Pins the text formatters at edge values; each table row pairs an input with its expected text,
// and the input is streamed on failure so the failing row is named.
TEST(ListCells, TextsAtTheLimits) {
    struct SizeRow {
        int64_t size;
        std::u16string text;
    };
    // Sizes round up to whole KB: 1 byte and 1024 bytes both give 1 KB, and 1025 gives 2 KB. A
    // negative size gives an empty cell, and both int64 extremes give the same fixed text rather
    // than wrapping.
    const SizeRow sizes[] = {{-1, u""},
                             {0, u"0 KB"},
                             {1, u"1 KB"},
                             {1024, u"1 KB"},
                             {1025, u"2 KB"},
                             {INT64_MAX, u"9007199254740992 KB"},
                             {INT64_MIN, u"9007199254740992 KB"}};
    for (const SizeRow& row : sizes) EXPECT_EQ(SizeCellText(row.size), row.text) << row.size;
    struct TrackRow {
        uint32_t frames;
        std::u16string audio, video, size;
    };
    // Frames count at 75 per second, so 4574 frames is 60 seconds plus 74 frames: audio shows
    // 01:00.74 and video 01:00:74, and the last field is frames, not hundredths. Sizes match 2352
    // bytes per frame, truncated: 4574 × 2352 = 10758048 bytes, or 10505.9 KB, shown as 10505 KB.
    // UINT32_MAX stays in minutes (954437), with no hours field.
    const TrackRow tracks[] = {{0, u"00:00.00", u"00:00:00", u"0 KB"},
                               {4500, u"01:00.00", u"01:00:00", u"10335 KB"},
                               {4574, u"01:00.74", u"01:00:74", u"10505 KB"},
                               {UINT32_MAX, u"954437:10.45", u"954437:10:45", u"9865003005 KB"}};
    for (const TrackRow& row : tracks) {
        EXPECT_EQ(AudioLengthText(row.frames), row.audio);
        EXPECT_EQ(VideoLengthText(row.frames), row.video);
        EXPECT_EQ(TrackSizeText(row.frames), row.size);
    }
    // A long comment is cut to kCommentLimitUnits UTF-16 units, and an embedded NUL is kept rather
    // than ending the text.
    EXPECT_EQ(CommentDisplayText(std::string(70000, 'c')).size(), kCommentLimitUnits);
    EXPECT_EQ(CommentDisplayText(std::string("ab\0cd", 5)), std::u16string(u"ab\0cd", 5));
}

// An xorriso image with mixed-case, non-ASCII and many names, opened as the
// current document, under a frame with its panes.
class Panes : public ::testing::Test {
protected:
    // Each test gets its own config and runtime folders through the environment before the frame
    // is created. The frame must be shown and exposed before its views report visibility.
    void SetUp() override {
        qvtest::EnsureApplication();
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(1000, 800);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // FramePanes is found as a child of the frame, and every test reaches the models and views
        // through it.
        panes = dynamic_cast<FramePanes*>(frame->findChild<FramePanes*>());
        ASSERT_NE(panes, nullptr);
    }
    // The document is closed while the frame and its models still exist, so the models drop their
    // nodes before the frame goes.
    void TearDown() override {
        CloseDocument();
        frame.reset();
        unsetenv("QV_CONFIG_DIR");
    }
    // Builds a source tree with mixed-case names, a non-ASCII name, a nested folder and a 300-file
    // folder, then makes an ISO with Joliet and Rock Ridge names and the volume label PANES.
    // Returns false if xorriso exits nonzero; otherwise it returns whether the open command
    // succeeded.
    bool OpenFixture() {
        const std::string src = dir / "src";
        for (const char* sub : {"", "/Zeta", "/alpha", "/Beta", "/\xc3\x84pfel", "/Many", "/Beta/Inner"})
            mkdir((src + sub).c_str(), 0700);
        qvtest::WriteFileText(src + "/b.txt", "bb");
        qvtest::WriteFileText(src + "/A.TXT", "a");
        qvtest::WriteFileText(src + "/c.bin", std::string(5000, 'c'));
        // The files are named f0.dat to f299.dat and sort as text, which puts f0.dat first.
        for (int i = 0; i < 300; ++i) qvtest::WriteFileText(src + "/Many/f" + std::to_string(i) + ".dat", "x");
        const qvtest::CommandResult made = qvtest::Run("xorriso -as mkisofs -quiet -J -R -V PANES -o " +
                                                       qvtest::ShellQuote(dir / "t.iso") + " " + qvtest::ShellQuote(src));
        if (made.exitCode != 0) return false;
        return OpenFileCommand(platform::Utf8ToUtf16(dir / "t.iso"));
    }
    // Reads column 0 of each list row, in the model's current sort order.
    QStringList ListNames() const {
        QStringList names;
        for (int row = 0; row < panes->ListModel()->rowCount(); ++row)
            names << panes->ListModel()->index(row, 0).data().toString();
        return names;
    }
    // Members are destroyed in reverse order: the frame goes first, then the UI services are
    // uninstalled, then the temporary folders are removed. Nothing the frame uses goes away before
    // it does.
    qvtest::TempDir config, runtime, dir;
    // Records message boxes instead of showing them; tests read ui.Boxes() to see what the code
    // asked.
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
};

TEST_F(Panes, ModelsOverARealImage) {
    if (qvtest::Run("command -v xorriso").exitCode != 0) FAIL() << "xorriso is not installed";
    ASSERT_TRUE(OpenFixture());
    // The testers watch each model for the whole test and stop it at once if the model breaks a Qt
    // model rule during the sorting, navigation and closing below.
    QAbstractItemModelTester treeTester(panes->TreeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester listTester(panes->ListModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    // The root: the volume label; its children sorted without regard to case.
    FolderTreeModel* tree = panes->TreeModel();
    const QModelIndex root = tree->RootIndex();
    EXPECT_EQ(root.data().toString(), QStringLiteral("PANES"));
    EXPECT_FALSE(tree->parent(root).isValid());
    QStringList children;
    for (int row = 0; row < tree->rowCount(root); ++row) children << tree->index(row, 0, root).data().toString();
    // Case is ignored, so alpha comes before Beta, yet Äpfel still sorts after Zeta.
    EXPECT_EQ(children, (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Many"),
                                     QStringLiteral("Zeta"), QStringLiteral("\u00c4pfel")}));

    // The list: folders first, then files, by name without regard to case.
    EXPECT_EQ(ListNames(), (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Many"),
                                        QStringLiteral("Zeta"), QStringLiteral("\u00c4pfel"), QStringLiteral("A.TXT"),
                                        QStringLiteral("b.txt"), QStringLiteral("c.bin")}));
    // Row 7 is c.bin, whose 5000 bytes round up to 5 KB; a folder row has no size text.
    EXPECT_EQ(panes->ListModel()->index(7, 1).data().toString(), QStringLiteral("5 KB"));
    EXPECT_EQ(panes->ListModel()->index(0, 1).data().toString(), QString());

    // By size, descending: files first (largest first), then folders; equal sizes by name.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSortSize));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSortSize));
    // Descending also reverses the folders' name order, so Äpfel, last by name, leads the folders.
    EXPECT_EQ(ListNames().mid(0, 4), (QStringList{QStringLiteral("c.bin"), QStringLiteral("b.txt"),
                                                  QStringLiteral("A.TXT"), QStringLiteral("\u00c4pfel")}));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSortName));   // back to names, ascending

    // A folder by path, walked component by component; the 300-entry folder.
    const QModelIndex many = tree->FindByPath(QStringLiteral("\\Many"));
    ASSERT_TRUE(many.isValid());
    EXPECT_FALSE(tree->FindByPath(QStringLiteral("/Many/none")).isValid());
    EXPECT_TRUE(tree->FindByPath(QStringLiteral("Beta/Inner")).isValid());
    // Making a tree index current refills the list and moves image::g_CurrentFolder to that
    // folder.
    panes->TreeView()->setCurrentIndex(many);
    EXPECT_EQ(panes->ListModel()->rowCount(), 300);
    EXPECT_EQ(ListNames().front(), QStringLiteral("f0.dat"));
    EXPECT_EQ(image::g_CurrentFolder, tree->FolderOf(many));

    // Up twice: the root, then nothing more (the root's parent is itself).
    ASSERT_TRUE(frame->ExecuteCommand(kCmdUp));
    EXPECT_EQ(panes->TreeView()->currentIndex(), root);
    // With the root current, Up is disabled, and calling GoUp directly leaves the current index
    // where it was.
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdUp));
    panes->GoUp();
    EXPECT_EQ(panes->TreeView()->currentIndex(), root);

    // Every view mode shares the one model and selection.
    for (uint32_t mode = kCmdFirstMode; mode <= kCmdLastMode; ++mode) {
        ASSERT_TRUE(frame->ExecuteCommand(mode));
        EXPECT_EQ(panes->ViewMode(), static_cast<int>(mode - kCmdFirstMode));
    }
    EXPECT_EQ(panes->IconView()->selectionModel(), panes->DetailsView()->selectionModel());

    // Closing lets go of every node before the document goes.
    image::ImageFolder* rootFolder = image::g_CurrentDocument->rootFolder;
    CloseDocument();
    EXPECT_EQ(tree->rowCount(), 0);
    EXPECT_EQ(panes->ListModel()->rowCount(), 0);
    (void)rootFolder;
}

// Each row makes a document, adjusts it, re-arranges the panes and checks which panes show.
// processEvents lets visibility and splitter sizes settle before they are read.
TEST_F(Panes, LayoutPerDocumentKind) {
    struct Row {
        const char* name;
        int (*make)();
        void (*adjust)(image::ImageContext&);
        bool tree, comment, player;
    };
    // Only an archive comment brings up the comment view. A video CD kind adds the player to the
    // tree, and an audio CD shows the player without the tree.
    const Row rows[] = {
        {"archive", [] { return NewDefaultDocument(); }, [](image::ImageContext&) {}, true, false, false},
        {"comment", [] { return NewDefaultDocument(); }, [](image::ImageContext& d) { d.archiveComment = "note"; },
         true, true, false},
        {"video cd", [] { return NewImageDocument({}, 0); }, [](image::ImageContext& d) { d.videoCdKind = 1; }, true,
         false, true},
        {"audio cd", [] { return NewAudioCdDocument({}); }, [](image::ImageContext&) {}, false, false, true},
    };
    for (const Row& row : rows) {
        CloseDocument();
        // Each maker returns 1 on success and makes the new document current, which is why adjust
        // edits g_CurrentDocument.
        ASSERT_EQ(row.make(), 1);
        row.adjust(*image::g_CurrentDocument);
        panes->ArrangePanes();
        QApplication::processEvents();
        EXPECT_EQ(panes->BrowseSplitter()->isVisible(), row.tree) << row.name;
        EXPECT_EQ(panes->CommentView()->isVisible(), row.comment) << row.name;
        EXPECT_EQ(panes->PlayerPane()->isVisible(), row.player) << row.name;
        const int h = frame->centralWidget()->height();
        if (row.comment) {
            // The list splitter's first part is 30% of the central widget's height, truncated: for
            // h = 700 that is 210.
            EXPECT_EQ(panes->ListSplitter()->sizes().value(0), h * 30 / 100) << row.name;
            EXPECT_EQ(panes->CommentView()->toPlainText(), QStringLiteral("note"));
        }
        if (row.player && row.tree) {
            // The main splitter's first part is two fifths of the height: for h = 700 that is 280.
            EXPECT_EQ(panes->MainSplitter()->sizes().value(0), 2 * h / 5) << row.name;
        }
    }
}

// Renames that the document takes, as the editing commands will do them.
struct RecordingRenames final : IRenameServices {
    // Logs every request before deciding. A refusal returns -1 and leaves the item alone;
    // otherwise it renames the item in the current folder and returns 0.
    int RenameListItem(image::ImageItem* item, std::u16string_view name) override {
        calls.push_back(u"list " + std::u16string(name));
        if (refuse) return -1;
        image::RenameItem(image::g_CurrentFolder, item, name);
        return 0;
    }
    // Here a refusal returns 0 and success returns 1; success renames the folder's own item within
    // its parent.
    int RenameTreeFolder(image::ImageFolder* folder, std::u16string_view name) override {
        calls.push_back(u"tree " + std::u16string(name));
        if (refuse) return 0;
        image::RenameItem(folder->parent, folder->ownItem, name);
        return 1;
    }
    // Only logs the request and reports success or refusal; the label is not applied here.
    bool SetVolumeLabel(std::u16string_view label) override {
        calls.push_back(u"label " + std::u16string(label));
        return !refuse;
    }
    std::vector<std::u16string> calls;
    // Set for each case to make every request refuse.
    bool refuse = false;
};

TEST_F(Panes, RenameInPlaceGoesThroughTheRenameCommands) {
    if (qvtest::Run("command -v xorriso").exitCode != 0) FAIL() << "xorriso is not installed";
    ASSERT_TRUE(OpenFixture());
    ItemListModel* list = panes->ListModel();
    FolderTreeModel* tree = panes->TreeModel();
    QAbstractItemModelTester treeTester(tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex bRow = list->index(ListNames().indexOf(QStringLiteral("b.txt")), 0);
    // Only the name column is editable.
    ASSERT_TRUE(list->flags(bRow) & Qt::ItemIsEditable);
    EXPECT_FALSE(list->flags(list->index(bRow.row(), 1)) & Qt::ItemIsEditable);

    // Nothing installed (the frame installs the document's own): the rename
    // is refused and the old name stays.
    {
        foundation::ScopedServices<SetRenameServices> none{nullptr};
        EXPECT_FALSE(list->setData(bRow, QStringLiteral("d.txt")));
        EXPECT_EQ(bRow.data().toString(), QStringLiteral("b.txt"));
    }

    RecordingRenames renames;
    foundation::ScopedServices<SetRenameServices> installed{&renames};
    struct Row {
        const char* what;
        bool refuse;
        QString edit;        // the text the edit box ends with
        QString shown;       // the row afterwards
        size_t calls;        // calls made so far
    };
    // The rows run in order and share state. The refused edit still logs a call, and the taken one
    // renames b.txt to d.txt. After that, an edit to the same name or to empty text makes no call,
    // so the count stays at 2.
    const Row rows[] = {{"refused", true, QStringLiteral("d.txt"), QStringLiteral("b.txt"), 1},
                        {"taken", false, QStringLiteral("d.txt"), QStringLiteral("d.txt"), 2},
                        {"unchanged", false, QStringLiteral("d.txt"), QStringLiteral("d.txt"), 2},
                        {"empty", false, QString(), QStringLiteral("d.txt"), 2}};
    for (const Row& row : rows) {
        renames.refuse = row.refuse;
        list->setData(bRow, row.edit);
        EXPECT_EQ(bRow.data().toString(), row.shown) << row.what;
        EXPECT_EQ(renames.calls.size(), row.calls) << row.what;
    }

    // A tree folder: renamed through the command and sorted among its siblings.
    renames.refuse = false;
    const QModelIndex zeta = tree->FindByPath(QStringLiteral("Zeta"));
    // Renaming Zeta to aardvark moves it to the first row under the root, so the tree re-sorts
    // after a rename.
    ASSERT_TRUE(tree->setData(zeta, QStringLiteral("aardvark")));
    EXPECT_EQ(tree->index(0, 0, tree->RootIndex()).data().toString(), QStringLiteral("aardvark"));
    EXPECT_EQ(image::g_CurrentDocument->rootFolder->firstSubfolder != nullptr, true);
    // The root's name is the volume label.
    ASSERT_TRUE(tree->setData(tree->RootIndex(), QStringLiteral("NEWLABEL")));
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("NEWLABEL"));
    EXPECT_EQ(renames.calls.back(), u"label NEWLABEL");
    renames.refuse = true;
    EXPECT_FALSE(tree->setData(tree->RootIndex(), QStringLiteral("OTHER")));
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("NEWLABEL"));

    // An audio CD has nothing to rename in place.
    CloseDocument();
    ASSERT_EQ(NewAudioCdDocument({}), 1);
    // ShowDocument is called by hand so the tree shows the new audio CD before its flags are
    // checked.
    panes->ShowDocument(image::g_CurrentDocument);
    EXPECT_FALSE(tree->flags(tree->RootIndex()) & Qt::ItemIsEditable);
}

// An audio CUE sheet over a BIN that sox makes: two tracks, CD-TEXT (in the
// sheet's 8-bit code page) on the first, a two-second INDEX 00 gap before the second.
TEST_F(Panes, TrackListOfAnAudioCue) {
    if (qvtest::Run("command -v sox").exitCode != 0) FAIL() << "sox is not installed";
    // Track one is 4574 frames (60 s plus 74 frames), the gap is 150 frames (2 s) and track two is
    // 75 frames (1 s). At 588 samples per frame (44100 / 75), sox writes exactly that many stereo
    // 16-bit samples.
    constexpr int kFirst = 4574, kGap = 150, kSecond = 75;   // frames
    const std::string bin = dir / "disc.bin";
    const qvtest::CommandResult made =
        qvtest::Run("sox -r 44100 -c 2 -n -b 16 -e signed-integer -t raw " + qvtest::ShellQuote(bin) + " synth " +
                    std::to_string((kFirst + kGap + kSecond) * 588) + "s sine 440 vol 0.5");
    ASSERT_EQ(made.exitCode, 0);
    // The sheet's times match the BIN: track 2's INDEX 00 at 01:00:74 is frame 4574, the end of
    // track 1, and its INDEX 01 comes 150 frames later. The performer's 8-bit byte must come out
    // as the expected Sängerin.
    qvtest::WriteFileText(dir / "disc.cue", "TITLE \"Disc\"\nPERFORMER \"Band\"\nFILE \"disc.bin\" BINARY\n"
                                            "  TRACK 01 AUDIO\n    TITLE \"Erste Spur\"\n"
                                            "    PERFORMER \"S\xe4ngerin\"\n    INDEX 01 00:00:00\n"
                                            "  TRACK 02 AUDIO\n    INDEX 00 01:00:74\n    INDEX 01 01:02:74\n");
    // The BIN is opened, not the sheet, and the result must still be an audio CD carrying the
    // sheet's titles.
    const bool opened = OpenFileCommand(platform::Utf8ToUtf16(bin));
    // Any message box raised while opening is reported with its text, caption and flags, so an
    // unexpected prompt fails the test and shows its content.
    for (const auto& box : ui.Boxes()) ADD_FAILURE() << "[" << platform::Utf16ToUtf8(box.request.text) << "][" << platform::Utf16ToUtf8(box.request.caption) << "] " << box.request.flags;
    ASSERT_TRUE(opened);
    ASSERT_EQ(CurrentDocumentKind(), DocumentKind::AudioCd);
    QApplication::processEvents();
    TrackListModel* tracks = panes->TracksModel();
    QAbstractItemModelTester tester(tracks, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(panes->TrackView()->isVisible());
    EXPECT_FALSE(panes->BrowseSplitter()->isVisible());
    ASSERT_EQ(tracks->rowCount(), 2);
    ASSERT_EQ(tracks->columnCount(), kAudioTrackColumns);
    const QStringList headers = {QStringLiteral("Track"),    QStringLiteral("Title"), QStringLiteral("Artist"),
                                 QStringLiteral("Duration"), QStringLiteral("Pause"), QStringLiteral("Size"),
                                 QStringLiteral("Path")};
    for (int column = 0; column < kAudioTrackColumns; ++column)
        EXPECT_EQ(tracks->headerData(column, Qt::Horizontal).toString(), headers[column]);
    const QString binPath = QString::fromStdString(bin);
    // Track 2 has no CD-TEXT title, so a TrackNN.cda name appears and the artist is empty. Its
    // pause is the 150-frame gap, 00:02.00, and its 75 frames make 176400 bytes, shown as 172 KB.
    const QStringList expected[] = {
        {QStringLiteral("1"), QStringLiteral("Erste Spur"), QStringLiteral("S\u00e4ngerin"), QStringLiteral("01:00.74"),
         QStringLiteral("00:00.00"), QStringLiteral("10505 KB"), binPath},
        {QStringLiteral("2"), QStringLiteral("Track02.cda"), QString(), QStringLiteral("00:01.00"),
         QStringLiteral("00:02.00"), QStringLiteral("172 KB"), binPath}};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < kAudioTrackColumns; ++column)
            EXPECT_EQ(tracks->index(row, column).data().toString(), expected[row][column]) << row << "," << column;
    // kTrackIndexRole gives the zero-based track index, one less than the shown number.
    EXPECT_EQ(tracks->index(1, 0).data(kTrackIndexRole).toInt(), 1);
    EXPECT_FALSE(tracks->flags(tracks->index(0, 1)) & Qt::ItemIsEditable);

    // Ctrl+A in the track list selects every track; the status bar's source sees them.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackSelectAll));
    // SelectedTracks holds zero-based rows, and making row 1 current also sets the track list's
    // selectedTrack.
    EXPECT_EQ(panes->SelectedTracks(), (std::vector<int>{0, 1}));
    panes->TrackView()->setCurrentIndex(tracks->index(1, 0));
    EXPECT_EQ(image::g_CurrentDocument->trackList->selectedTrack, 1);

    CloseDocument();
    EXPECT_EQ(tracks->rowCount(), 0);
}

// Track cells at the limits of the track list's fields.
TEST_F(Panes, TrackCellsAtTheLimits) {
    CloseDocument();
    ASSERT_EQ(NewAudioCdDocument({}), 1);
    image::ImageContext* doc = image::g_CurrentDocument;
    // A track list is created if the new document has none; release hands it to the document.
    if (!doc->trackList) doc->trackList = image::NewTrackList().release();
    image::TrackList& list = *doc->trackList;
    struct Row {
        uint8_t mode;
        int32_t length, pause, gap;
        const char* audioLength;
        const char* audioPause;
        const char* videoLength;
        const char* videoGap;
    };
    // Mode 1 rows are audio tracks and mode 6 rows are video tracks. Negative lengths, pauses and
    // gaps show as zero, and INT32_MAX frames show as 477218 minutes, 35 seconds and 22 frames.
    const Row rows[] = {{1, 0, 0, 0, "00:00.00", "00:00.00", nullptr, nullptr},
                        {1, 4500, 150, 0, "01:00.00", "00:02.00", nullptr, nullptr},
                        {1, -5, -1, 0, "00:00.00", "00:00.00", nullptr, nullptr},
                        {1, INT32_MAX, 0, 0, "477218:35.22", "00:00.00", nullptr, nullptr},
                        {6, 4500, 0, 75, nullptr, nullptr, "01:00:00", "00:01:00"},
                        {6, INT32_MAX, 0, -3, nullptr, nullptr, "477218:35:22", "00:00:00"}};
    list.trackCount = static_cast<int32_t>(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        list.tracks[i].mode = rows[i].mode;
        list.tracks[i].length = rows[i].length;
        list.tracks[i].pauseFrames = rows[i].pause;
        list.tracks[i].gapFrames = rows[i].gap;
    }
    TrackListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The audio view lists only the four mode 1 tracks, in order; column 3 holds the length and
    // column 4 the pause.
    model.ShowTracks(doc, TrackListKind::Audio);
    ASSERT_EQ(model.rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(model.index(row, 3).data().toString(), QString::fromLatin1(rows[row].audioLength)) << row;
        EXPECT_EQ(model.index(row, 4).data().toString(), QString::fromLatin1(rows[row].audioPause)) << row;
    }
    model.RefreshTrackDurations();
    model.ShowTracks(doc, TrackListKind::Video);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), kVideoTrackColumns);
    for (int row = 0; row < 2; ++row) {
        // Video rows keep their position in the whole list: the first mode 6 track is the fifth
        // entry, so it shows as 5 and Track05.mpg. Column 4 stays empty.
        EXPECT_EQ(model.index(row, 0).data().toString(), QString::number(row + 5));
        EXPECT_EQ(model.index(row, 1).data().toString(), QStringLiteral("Track%1.mpg").arg(row + 5, 2, 10, QChar(u'0')));
        EXPECT_EQ(model.index(row, 2).data().toString(), QString::fromLatin1(rows[row + 4].videoLength));
        EXPECT_EQ(model.index(row, 3).data().toString(), QString::fromLatin1(rows[row + 4].videoGap));
        EXPECT_EQ(model.index(row, 4).data().toString(), QString());
    }
    // A count past 99 from a damaged list shows at most 99 rows, never reads past the array.
    list.trackCount = 500;
    model.ShowTracks(doc, TrackListKind::Audio);
    EXPECT_LE(model.rowCount(), image::kMaxTracks);
    model.Clear();
}

// Items dragged out are written once into the work folder, as the image holds
// them (compared with the files xorriso was given); items dropped on a folder
// of the same document move there without a file written.
TEST_F(Panes, DragOutExtractsOnceAndDropInsideMoves) {
    if (qvtest::Run("command -v xorriso").exitCode != 0) FAIL() << "xorriso is not installed";
    ASSERT_TRUE(OpenFixture());
    int renders = 0;
    // The renderer is wrapped to count extractions while it still writes real files through
    // ExtractItems.
    ItemTransferData::SetRenderer([&renders](image::ImageContext* ctx, image::ImageFolder* base,
                                             const std::vector<image::ImageItem*>& items, const ExtractRequest& request) {
        ++renders;
        return ExtractItems(ctx, base, items, request, nullptr);
    });
    // Restores the default renderer when the test ends, even when an assertion returns early.
    struct ResetRenderer {
        ~ResetRenderer() { ItemTransferData::SetRenderer({}); }
    } reset;
    ItemListModel* list = panes->ListModel();
    FolderTreeModel* tree = panes->TreeModel();
    auto rowOf = [&](const char* name) { return list->index(ListNames().indexOf(QString::fromUtf8(name)), 0); };

    // Out: a folder with a subfolder and two files, from the list.
    std::unique_ptr<QMimeData> out(list->mimeData({rowOf("Beta"), rowOf("A.TXT"), rowOf("c.bin")}));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->hasFormat(QString::fromLatin1(kItemTransferFormat)));
    const QList<QUrl> urls = out->urls();
    ASSERT_EQ(urls.size(), 3);
    for (const char* name : {"A.TXT", "c.bin"}) {
        // section(u'/', 0, -2) drops the last component of Beta's path, which leaves the shared
        // work folder.
        const std::string extracted = (urls[0].toLocalFile().section(u'/', 0, -2) + u'/').toStdString() + name;
        EXPECT_EQ(qvtest::Run("cmp " + qvtest::ShellQuote(extracted) + " " + qvtest::ShellQuote(dir / "src" + "/" + name)).exitCode,
                  0)
            << name;
    }
    // diff -r checks that Beta, with its Inner subfolder, was extracted as the same tree as its
    // source.
    EXPECT_EQ(qvtest::Run("diff -r " + qvtest::ShellQuote(urls[0].toLocalFile().toStdString()) + " " +
                          qvtest::ShellQuote(dir / "src/Beta"))
                  .exitCode,
              0);
    EXPECT_EQ(out->urls(), urls);   // asked again: the same files, not written again
    EXPECT_EQ(renders, 1);

    // The tree's root gives its contents; a transfer of a document no longer
    // current gives no files.
    std::unique_ptr<QMimeData> rootOut(tree->mimeData({tree->RootIndex()}));
    ASSERT_NE(rootOut, nullptr);
    // The root gives its eight direct children (five folders and three files), not itself.
    EXPECT_EQ(static_cast<ItemTransferData*>(rootOut.get())->Items().size(), 8u);

    // Inside: b.txt dropped on the folder "alpha" in the tree.
    const QModelIndex alpha = tree->FindByPath(QStringLiteral("alpha"));
    std::unique_ptr<QMimeData> moving(list->mimeData({rowOf("b.txt")}));
    // Dropping b.txt on alpha is allowed, but dropping it on the root, where it already is, is
    // not.
    ASSERT_TRUE(tree->canDropMimeData(moving.get(), Qt::MoveAction, -1, -1, alpha));
    EXPECT_FALSE(tree->canDropMimeData(moving.get(), Qt::MoveAction, -1, -1, tree->RootIndex()));   // its own folder
    ASSERT_TRUE(tree->dropMimeData(moving.get(), Qt::MoveAction, -1, -1, alpha));
    // The move updates the document: b.txt is found under alpha, it leaves the listed root folder,
    // a bit of the modified flags is set, and no extraction runs.
    EXPECT_NE(image::FindChildByName(tree->FolderOf(alpha), u"b.txt"), nullptr);
    EXPECT_FALSE(ListNames().contains(QStringLiteral("b.txt")));
    EXPECT_NE(image::g_CurrentDocument->modified & 2, 0);
    EXPECT_EQ(renders, 1);

    // A folder on itself is refused; on its own subfolder the tree refuses with a message.
    std::unique_ptr<QMimeData> beta(tree->mimeData({tree->FindByPath(QStringLiteral("Beta"))}));
    EXPECT_FALSE(tree->canDropMimeData(beta.get(), Qt::MoveAction, -1, -1, tree->FindByPath(QStringLiteral("Beta"))));
    const size_t boxes = ui.Boxes().size();
    // Dropping a folder into its own subfolder is refused after one message box, and the tree is
    // left as it was.
    EXPECT_FALSE(tree->dropMimeData(beta.get(), Qt::MoveAction, -1, -1, tree->FindByPath(QStringLiteral("Beta/Inner"))));
    EXPECT_EQ(ui.Boxes().size(), boxes + 1);
    EXPECT_TRUE(tree->FindByPath(QStringLiteral("Beta/Inner")).isValid());

    // Once the document is gone the transfer hands out nothing.
    std::unique_ptr<QMimeData> stale(list->mimeData({list->index(0, 0)}));
    CloseDocument();
    EXPECT_TRUE(stale->urls().isEmpty());
}

}  // namespace
