// Copy and Paste with the clipboard on a real frame over an ISO made by
// genisoimage: items copied out are offered in the three formats file
// managers read and written out once (compared with `diff -r` against the
// source tree); this program's items pasted into a folder are copies; files
// from elsewhere pasted in are added, a missing one named in a message while
// the others still come; a delete takes only its own items off the
// clipboard; and the texts a paste accepts, by table. The tree's folder is
// copied and cut as the list's items are; a paste into the selected folder
// goes there; pasted items are selected; a cut is offered to file managers
// as a copy.

#include "window/frame/clipboard_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QTest>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTreeView>
#include <QPalette>
#include <QUrl>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/extract_job.h"
#include "app/other_openers.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/faces/qt_text.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_drag.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        // Rendered on the calling thread instead of under the progress dialog.
        ItemTransferData::SetRenderer([](image::ImageContext* ctx, image::ImageFolder* base,
                                         const std::vector<image::ImageItem*>& items, const app::ExtractRequest& request) {
            return app::ExtractItems(ctx, base, items, request, nullptr);
        });
        RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p src/sub && seq 1 4000 > src/a.txt && echo c > src/sub/c.txt" +
              " && echo outside > out.txt && genisoimage -quiet -J -R -o in.iso src");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "in.iso")));
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        ItemTransferData::SetRenderer({});
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    image::ImageItem* Child(std::u16string_view name, image::ImageFolder* folder = nullptr) {
        return image::FindChildByName(folder ? folder : image::g_CurrentDocument->rootFolder, name);
    }
    void SelectInList(const std::vector<image::ImageItem*>& items) {
        QItemSelectionModel* selection = panes->DetailsView()->selectionModel();
        selection->clear();
        for (image::ImageItem* item : items)
            selection->select(panes->ListModel()->index(panes->ListModel()->RowOf(item), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
};

TEST_F(ClipboardTest, CopiedItemsReachFileManagersInEveryFormatAndPasteBackAsCopies) {
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdCopyItems));
    SelectInList({Child(u"a.txt"), Child(u"sub")});
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdCopyItems));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    for (const char* format : {"text/uri-list", "x-special/gnome-copied-files", "text/plain"})
        EXPECT_TRUE(data->formats().contains(QString::fromLatin1(format))) << format;

    const QList<QByteArray> uris = data->data(QStringLiteral("text/uri-list")).trimmed().split('\n');
    ASSERT_EQ(uris.size(), 2);
    const QString first = QUrl::fromEncoded(uris[0].trimmed()).toLocalFile();
    const std::string folder = QFileInfo(first).path().toStdString();
    RunOk("diff -r " + ShellQuote(folder) + " " + ShellQuote(dir / "src"));
    const QByteArray gnome = data->data(QStringLiteral("x-special/gnome-copied-files"));
    EXPECT_TRUE(gnome.startsWith("copy\nfile://")) << gnome.toStdString();
    EXPECT_EQ(data->text().split(u'\n').size(), 2);
    EXPECT_TRUE(data->text().startsWith(QString::fromStdString(folder)));

    // Pasted into the sub folder: copies, the originals kept.
    frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdPasteItems));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    image::ImageFolder* sub = Child(u"sub")->ownFolder;
    EXPECT_NE(Child(u"a.txt", sub), nullptr);
    EXPECT_NE(Child(u"a.txt"), nullptr);
    EXPECT_NE(image::g_CurrentDocument->modified, 0);

}

// Items written out after the receiver may have stopped waiting for them (a
// password typed late, large items) may reach nobody, and the receiver says
// nothing: the user is told where the files are and to drag or paste again.
TEST_F(ClipboardTest, ItemsWrittenOutTooLateForTheReceiverAreToldAbout) {
    struct Row {
        const char* name;
        std::chrono::milliseconds wait;   // how long the receiver waits
        bool told;
    };
    const Row rows[] = {{"in time", std::chrono::hours(1), false}, {"too late", std::chrono::milliseconds(0), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItemTransferData::SetReceiverWait(row.wait);
        SelectInList({Child(u"a.txt")});
        ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
        const size_t boxes = ui.Boxes().size();
        const QByteArray uris = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list"));
        const QString written = QUrl::fromEncoded(uris.trimmed()).toLocalFile();
        RunOk("cmp " + ShellQuote(written.toStdString()) + " " + ShellQuote(dir / "src/a.txt"));
        if (!row.told) {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(ui.Boxes().size(), boxes);
            continue;
        }
        QTRY_COMPARE(ui.Boxes().size(), boxes + 1);
        const std::u16string text = ui.Boxes().back().request.text;
        EXPECT_EQ(text.rfind(window::ToU16(QFileInfo(written).path()), 0), 0u) << platform::Utf16ToUtf8(text);
        EXPECT_NE(text.find(u"may have stopped waiting for them"), std::u16string::npos);
        EXPECT_NE(text.find(u"drag or paste them again"), std::u16string::npos);
    }
    ItemTransferData::SetReceiverWait(std::chrono::seconds(5));
}

TEST_F(ClipboardTest, ItemsPastedIntoTheFolderTheyCameFromAreRefusedWithTheMessage) {
    struct Row {
        const char* name;
        bool fromTree;   // the tree's root folder, else the list's selection
        bool cut;
    };
    const Row rows[] = {
        {"copied in the list", false, false},
        {"cut in the list", false, true},
        {"copied in the tree", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
        if (row.fromTree) {
            panes->TreeView()->setCurrentIndex(panes->TreeModel()->RootIndex());
            panes->TreeView()->setFocus();
        } else {
            SelectInList({Child(u"a.txt")});
            panes->DetailsView()->setFocus();
        }
        ASSERT_TRUE(frame->ExecuteCommand(row.cut ? kCmdCutItems : kCmdCopyItems));
        panes->DetailsView()->setFocus();
        const size_t boxes = ui.Boxes().size();
        ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
        ASSERT_EQ(ui.Boxes().size(), boxes + 1);
        EXPECT_EQ(ui.Boxes().back().request.text, u"The destination folder is the same as the source folder.");
        EXPECT_EQ(image::g_CurrentDocument->modified, 0);
        size_t files = 0;
        for (image::ImageItem* item = image::g_CurrentDocument->rootFolder->firstItem; item; item = item->next)
            files += !image::IsDotOrDotDot(item);
        EXPECT_EQ(files, 2u);   // a.txt and sub, nothing new
    }
}

TEST_F(ClipboardTest, DeletedItemsLeaveTheClipboardAndTheOthersStay) {
    struct Row {
        const char* name;
        std::vector<std::u16string> copied;   // in the root, or "sub/c.txt"
        std::u16string deleted;               // from the root
        std::vector<std::u16string> kept;     // none: the clipboard is emptied
        bool tree = false;                    // deleted from the tree, else the list
    };
    const Row rows[] = {
        {"none of the copied", {u"a.txt"}, u"sub", {u"a.txt"}},
        {"one of the copied", {u"a.txt", u"sub"}, u"sub", {u"a.txt"}},
        {"the folder of a copied one", {u"sub/c.txt"}, u"sub", {}},
        {"all of the copied", {u"a.txt"}, u"a.txt", {}},
        {"a folder from the tree, none copied", {u"a.txt"}, u"sub", {u"a.txt"}, true},
        {"a folder from the tree, its file copied", {u"sub/c.txt"}, u"sub", {}, true},
    };
    // The focused view says which Delete runs.
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "in.iso")));
        image::ImageFolder* root = image::g_CurrentDocument->rootFolder;
        image::ImageFolder* sub = Child(u"sub")->ownFolder;
        std::vector<image::ImageItem*> copied;
        for (const std::u16string& name : row.copied)
            copied.push_back(name.starts_with(u"sub/") ? Child(std::u16string_view(name).substr(4), sub) : Child(name));
        frame->FillFileListWithFolder(copied.front()->parent);
        SelectInList(copied);
        ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
        frame->FillFileListWithFolder(root);
        if (row.tree) {
            panes->TreeView()->setFocus();
            panes->TreeView()->setCurrentIndex(panes->TreeModel()->IndexOfFolder(Child(row.deleted)->ownFolder));
            ASSERT_EQ(frame->GetFocusedView(), 1);
        } else {
            SelectInList({Child(row.deleted)});
            panes->DetailsView()->setFocus();
        }
        ui.QueueBoxAnswer(foundation::kIdYes);
        ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
        ASSERT_EQ(Child(row.deleted), nullptr);
        const auto* held = qobject_cast<const ItemTransferData*>(QGuiApplication::clipboard()->mimeData());
        if (row.kept.empty()) {
            EXPECT_EQ(held, nullptr);
            continue;
        }
        if (!held) {
            ADD_FAILURE() << "the clipboard was emptied";
            continue;
        }
        std::vector<std::u16string> names;
        for (const image::ImageItem* item : held->Items()) names.emplace_back(item->name.view());
        EXPECT_EQ(names, row.kept);
    }
}

TEST_F(ClipboardTest, CutItemsMoveOnceWhenPasted) {
    SelectInList({Child(u"a.txt")});
    image::g_CurrentDocument->readOnly = true;
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdCutItems));
    image::g_CurrentDocument->readOnly = false;
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdCutItems));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCutItems));
    // A file manager takes our extracted copies: it must copy, never move them.
    const QByteArray gnome = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-special/gnome-copied-files"));
    EXPECT_TRUE(gnome.startsWith("copy\nfile://")) << gnome.toStdString();
    // Into the folder it came from: refused with the message, nothing moved.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().request.text, u"The destination folder is the same as the source folder.");
    EXPECT_NE(Child(u"a.txt"), nullptr);
    // Into the sub folder: moved, and the clipboard lets go.
    frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    EXPECT_NE(Child(u"a.txt", Child(u"sub")->ownFolder), nullptr);
    EXPECT_EQ(Child(u"a.txt"), nullptr);
    EXPECT_NE(image::g_CurrentDocument->modified, 0);
    EXPECT_EQ(qobject_cast<const ItemTransferData*>(QGuiApplication::clipboard()->mimeData()), nullptr);
    // A folder cut and pasted into itself stays where it is.
    frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
    SelectInList({Child(u"sub")});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCutItems));
    frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
    frame->ExecuteCommand(kCmdPasteItems);
    EXPECT_NE(Child(u"sub"), nullptr);
}

TEST_F(ClipboardTest, CutItemsAreDrawnDimmedUntilPastedOrTheClipboardChanges) {
    const QColor dim = QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const auto dimmed = [&](image::ImageItem* item) {
        const QModelIndex index = panes->ListModel()->index(panes->ListModel()->RowOf(item), 0);
        return panes->ListModel()->data(index, Qt::ForegroundRole) == QVariant(dim);
    };
    struct Row {
        const char* name;
        std::function<void()> end;
    };
    const Row rows[] = {
        {"another program takes the clipboard",
         [] {
             auto* other = new QMimeData;
             other->setText(QStringLiteral("elsewhere"));
             QGuiApplication::clipboard()->setMimeData(other);
         }},
        {"a copy replaces the cut", [&] { ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems)); }},
        {"pasted into the sub folder",
         [&] {
             frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
             ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
             frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
         }},
    };
    bool shown = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image::ImageItem* file = Child(u"a.txt");
        ASSERT_NE(file, nullptr);
        SelectInList({file});
        EXPECT_FALSE(dimmed(file));
        ASSERT_TRUE(frame->ExecuteCommand(kCmdCutItems));
        EXPECT_TRUE(dimmed(file));
        EXPECT_FALSE(dimmed(Child(u"sub")));
        if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"); shots && !shown) {
            shown = true;
            frame->resize(760, 520);
            frame->show();
            panes->DetailsView()->selectionModel()->clear();
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            frame->grab().save(QString::fromUtf8(shots) + "/cut-dimmed.png");
        }
        row.end();
        image::ImageItem* after = Child(u"a.txt") ? Child(u"a.txt") : Child(u"a.txt", Child(u"sub")->ownFolder);
        ASSERT_NE(after, nullptr);
        EXPECT_FALSE(IsShownCut(after));
        if (panes->ListModel()->RowOf(after) >= 0) {
            EXPECT_FALSE(dimmed(after));
        }
        if (!Child(u"a.txt")) {
            // Moved: the sub folder's copy goes back for the next row.
            frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
            SelectInList({after});
            ASSERT_TRUE(frame->ExecuteCommand(kCmdCutItems));
            frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
            ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
        }
    }
    // A folder cut is dimmed in the tree too.
    SelectInList({Child(u"sub")});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCutItems));
    QAbstractItemModel* tree = panes->TreeView()->model();
    const QModelIndex root = tree->index(0, 0);
    bool found = false;
    for (int r = 0; r < tree->rowCount(root); ++r) {
        const QModelIndex node = tree->index(r, 0, root);
        if (node.data().toString() != QStringLiteral("sub")) continue;
        found = true;
        EXPECT_EQ(node.data(Qt::ForegroundRole), QVariant(dim));
    }
    EXPECT_TRUE(found);
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) {
        panes->DetailsView()->selectionModel()->clear();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        frame->grab().save(QString::fromUtf8(shots) + "/cut-folder-dimmed.png");
    }
}

TEST_F(ClipboardTest, FilesFromElsewhereAreAddedAndAMissingOneIsNamed) {
    auto* foreign = new QMimeData;
    foreign->setData(QStringLiteral("text/uri-list"),
                     QUrl::fromLocalFile(QString::fromStdString(dir / "out.txt")).toEncoded() + "\r\n" +
                         QUrl::fromLocalFile(QString::fromStdString(dir / "gone.txt")).toEncoded() + "\r\n");
    QGuiApplication::clipboard()->setMimeData(foreign);
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdPasteItems));
    const size_t boxes = ui.Boxes().size();
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    EXPECT_NE(Child(u"out.txt"), nullptr);
    EXPECT_EQ(Child(u"gone.txt"), nullptr);
    ASSERT_EQ(ui.Boxes().size(), boxes + 1);
    EXPECT_NE(ui.Boxes().back().request.text.find(platform::Utf8ToUtf16(dir / "gone.txt")), std::u16string::npos);
    EXPECT_GE(panes->ListModel()->RowOf(Child(u"out.txt")), 0);

    // A read-only document takes nothing.
    image::g_CurrentDocument->readOnly = true;
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdPasteItems));
    image::g_CurrentDocument->readOnly = false;
}

TEST_F(ClipboardTest, FilesDroppedByAFileManagerAreAdded) {
    QMimeData foreign;
    foreign.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "out.txt"))});
    QWidget* viewport = panes->DetailsView()->viewport();
    struct Row {
        const char* name;
        bool readOnly;
        Qt::DropActions offered;   // by the dragging program
        bool entered;              // the drag is taken while it moves over the view
        Qt::DropAction done;       // what the dragging program is told at the drop
        const char16_t* says;      // the message after the drop; null: none
    };
    // The files are added as copies and read where they are until the save:
    // a source that can only move them is refused as it enters (no drop then
    // comes, and the cursor shows the refusal).
    const Row rows[] = {
        {"read-only: says why", true, Qt::CopyAction | Qt::MoveAction, true, Qt::IgnoreAction,
         u"The document is read-only: files cannot be added to it."},
        {"read-only, a source that only moves", true, Qt::MoveAction, false, Qt::IgnoreAction, nullptr},
        {"writable, a source that only moves", false, Qt::MoveAction, false, Qt::IgnoreAction, nullptr},
        {"writable: added", false, Qt::CopyAction | Qt::MoveAction, true, Qt::CopyAction, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image::g_CurrentDocument->readOnly = row.readOnly;
        const size_t boxes = ui.Boxes().size();
        QDragEnterEvent enter(QPoint(5, 5), row.offered, &foreign, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        EXPECT_EQ(enter.isAccepted(), row.entered);
        if (row.entered) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
        QDropEvent drop(QPointF(5, 5), row.offered, &foreign, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        // A refused drop is refused to the source: never a copy or a move it
        // could act on (a source that deletes after a move would lose the
        // files). The source is told the action of an accepted drop, else none.
        EXPECT_EQ(drop.isAccepted(), row.done != Qt::IgnoreAction);
        EXPECT_EQ(drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction, row.done);
        if (row.entered) {
            EXPECT_EQ(drop.dropAction(), row.done);
        }
        if (!row.says && row.done == Qt::IgnoreAction) {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(ui.Boxes().size(), boxes);
            EXPECT_EQ(Child(u"out.txt"), nullptr);
        }
        if (!row.says) continue;
        QTRY_COMPARE(ui.Boxes().size(), boxes + 1);
        EXPECT_EQ(ui.Boxes().back().request.text, row.says);
        EXPECT_EQ(Child(u"out.txt"), nullptr);
    }
    image::g_CurrentDocument->readOnly = false;
    // The add runs once the drop has returned.
    QTRY_VERIFY(Child(u"out.txt") != nullptr);
    EXPECT_GE(panes->ListModel()->RowOf(Child(u"out.txt")), 0);
    RunOk("test -f " + ShellQuote(dir / "out.txt"));   // a copy: the file stays
    // The icon view in each of its modes takes drops on its viewport (the
    // system's drag only reaches a widget that accepts drops) and starts drags.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        panes->SetViewMode(mode);
        QListView* icons = panes->IconViewIfMade();
        ASSERT_NE(icons, nullptr);
        EXPECT_TRUE(icons->viewport()->acceptDrops());
        EXPECT_TRUE(icons->dragEnabled());
    }
    panes->SetViewMode(3);
}

// Every widget of the window that takes drops (found by asking each one, so
// that a new one is in the table too): a file manager's files are added as a
// copy or refused, never taken as a move; a source that can only move is
// refused everywhere; over a read-only document nothing is done and the
// source is told so. The dropped files always stay where they were.
TEST_F(ClipboardTest, EveryDropTargetOfTheWindowTakesFilesAsCopiesOrNothing) {
    frame->resize(800, 600);
    frame->show();
    panes->IconView();      // made on first use: in the table too
    panes->CommentView();   // likewise
    std::vector<QWidget*> targets;
    for (QWidget* widget : frame->findChildren<QWidget*>())
        if (widget->acceptDrops()) targets.push_back(widget);
    targets.push_back(frame.get());
    // These take the files into the shown folder.
    const std::vector<QWidget*> adders = {frame.get(), static_cast<QWidget*>(frame->AddressBox()), panes->DetailsView()->viewport(),
                                          panes->TreeView()->viewport(), panes->IconViewIfMade()->viewport()};
    for (QWidget* adder : adders) EXPECT_NE(std::find(targets.begin(), targets.end(), adder), targets.end());

    struct Row {
        const char* name;
        bool readOnly;
        Qt::DropActions offered;
        Qt::KeyboardModifiers keys;   // Shift proposes the move
    };
    const Row rows[] = {
        {"copy or move", false, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier},
        {"copy or move, a move proposed", false, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier},
        {"copy only", false, Qt::CopyAction, Qt::NoModifier},
        {"move only", false, Qt::MoveAction, Qt::NoModifier},
        {"read-only, copy or move", true, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier},
    };
    int made = 0;
    for (QWidget* target : targets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " on " + target->metaObject()->className() + " " +
                         target->objectName().toStdString() + " " +
                         (target->parentWidget() ? target->parentWidget()->metaObject()->className() : ""));
            frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
            image::g_CurrentDocument->readOnly = row.readOnly;
            const std::string name = "dropped" + std::to_string(++made) + ".txt";
            RunOk("echo kept > " + ShellQuote(dir / name));
            QMimeData foreign;
            foreign.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / name))});
            foreign.setText(QString::fromStdString(dir / name));   // file managers offer the path as text too
            const Qt::KeyboardModifiers keys = row.keys;
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, row.offered, &foreign, Qt::LeftButton, keys);
            QCoreApplication::sendEvent(target, &enter);
            if (enter.isAccepted()) {
                EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
                QDragMoveEvent move(at, row.offered, &foreign, Qt::LeftButton, keys);
                move.accept();
                QCoreApplication::sendEvent(target, &move);
                if (move.isAccepted()) {
                    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
                }
            }
            QDropEvent drop(QPointF(at), row.offered, &foreign, Qt::LeftButton, keys);
            QCoreApplication::sendEvent(target, &drop);
            const Qt::DropAction told = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
            const bool adds = std::find(adders.begin(), adders.end(), target) != adders.end();
            const bool refused = row.readOnly || !(row.offered & Qt::CopyAction);
            if (refused) {
                EXPECT_EQ(told, Qt::IgnoreAction);
                EXPECT_FALSE(drop.isAccepted());
            } else if (adds) {
                EXPECT_EQ(told, Qt::CopyAction);
            } else {
                EXPECT_NE(told, Qt::MoveAction);
            }
            // The add runs once the drop has returned; a refusal adds nothing.
            if (adds && !refused) {
                QTRY_VERIFY(Child(platform::Utf8ToUtf16(name)) != nullptr);
            } else {
                for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                EXPECT_EQ(Child(platform::Utf8ToUtf16(name)), nullptr);
            }
            // The address box names the folder; a dropped file is no text of it.
            if (target == static_cast<QWidget*>(frame->AddressBox())) {
                EXPECT_FALSE(frame->AddressBox()->text().contains(QString::fromStdString(name)));
                if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"); shots && adds && !refused) {
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                    frame->grab().save(QString::fromUtf8(shots) + "/address-box-drop-" + QString::number(made) + ".png");
                }
            }
            RunOk("grep -qx kept " + ShellQuote(dir / name));
        }
    }
    image::g_CurrentDocument->readOnly = false;
}

// The one move a drop may be: the document's own items dropped on a folder
// of its tree go there and the view says "moved"; the same items on the
// address box are refused.
TEST_F(ClipboardTest, TheDocumentsOwnItemsMoveOnlyOntoItsViews) {
    frame->resize(800, 600);
    frame->show();
    QTreeView* tree = panes->TreeView();
    tree->expand(panes->TreeModel()->RootIndex());
    image::ImageFolder* sub = Child(u"sub")->ownFolder;
    std::unique_ptr<ItemTransferData> moving(
        MakeListTransfer(image::g_CurrentDocument, image::g_CurrentDocument->rootFolder, {Child(u"a.txt")}));
    ASSERT_NE(moving, nullptr);
    struct Row {
        const char* name;
        QWidget* target;
        QPoint at;
        Qt::DropAction told;
    };
    QTRY_VERIFY(tree->visualRect(panes->TreeModel()->IndexOfFolder(sub)).isValid());
    const Row rows[] = {
        {"address box", frame->AddressBox(), frame->AddressBox()->rect().center(), Qt::IgnoreAction},
        {"a folder of the tree", tree->viewport(), tree->visualRect(panes->TreeModel()->IndexOfFolder(sub)).center(),
         Qt::MoveAction},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDragEnterEvent enter(row.at, Qt::MoveAction, moving.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row.target, &enter);
        QDragMoveEvent move(row.at, Qt::MoveAction, moving.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row.target, &move);
        QDropEvent drop(QPointF(row.at), Qt::MoveAction, moving.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row.target, &drop);
        EXPECT_EQ(drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction, row.told);
        EXPECT_EQ(Child(u"a.txt") == nullptr, row.told == Qt::MoveAction);
    }
    EXPECT_NE(Child(u"a.txt", sub), nullptr);
}

TEST(ClipboardTexts, OnlyLocalPathsAreTaken) {
    struct Row {
        const char* name;
        QByteArray uriList, gnome;
        QString plain;
        QStringList paths;
    };
    const Row rows[] = {
        {"uri list with a comment and CRLF", "# from a file manager\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n", {}, {},
         {"/tmp/a b.txt", "/tmp/c"}},
        {"other schemes left out", "http://example.org/x\nfile:///tmp/ok\n", {}, {}, {"/tmp/ok"}},
        {"NUL inside left out", "file:///tmp/a%00b\n", {}, {}, {}},
        {"gnome list skips its action", {}, "copy\nfile:///tmp/x\nfile:///tmp/y", {}, {"/tmp/x", "/tmp/y"}},
        {"plain absolute paths", {}, {}, QStringLiteral("/tmp/p\nrelative\nfile:///tmp/q\n"), {"/tmp/p", "/tmp/q"}},
    };
    for (const Row& row : rows) EXPECT_EQ(LocalPathsOfTransfer(row.uriList, row.gnome, row.plain), row.paths) << row.name;
}

TEST_F(ClipboardTest, TheTreesFolderIsCopiedOrCutAndPastedItemsAreSelected) {
    frame->resize(800, 600);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    image::ImageFolder* root = image::g_CurrentDocument->rootFolder;
    ASSERT_NE(app::CreateNewFolder(root), nullptr);
    ASSERT_NE(app::CreateNewFolder(root), nullptr);
    struct Row {
        const char* name;
        bool cut;
        bool byKey;             // Ctrl+C in the tree, else the menu command
        std::u16string target;  // a folder of the root
        bool stays;             // the folder is still in the root afterwards
    };
    const Row rows[] = {
        {"copied with Ctrl+C in the tree", false, true, u"New Folder", true},
        {"cut from the menu", true, false, u"New Folder(2)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frame->FillFileListWithFolder(root);
        image::ImageFolder* sub = Child(u"sub")->ownFolder;
        panes->TreeView()->expand(panes->TreeModel()->RootIndex());
        panes->TreeView()->setCurrentIndex(panes->TreeModel()->IndexOfFolder(sub));
        panes->TreeView()->setFocus();
        ASSERT_EQ(frame->GetFocusedView(), 1);
        EXPECT_TRUE(frame->IsCommandEnabled(row.cut ? kCmdCutItems : kCmdCopyItems));
        if (row.byKey) QTest::keyClick(panes->TreeView(), Qt::Key_C, Qt::ControlModifier);
        else ASSERT_TRUE(frame->ExecuteCommand(row.cut ? kCmdCutItems : kCmdCopyItems));
        const auto* held = qobject_cast<const ItemTransferData*>(QGuiApplication::clipboard()->mimeData());
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->Items(), std::vector<image::ImageItem*>{sub->ownItem});

        image::ImageFolder* target = Child(row.target)->ownFolder;
        frame->FillFileListWithFolder(target);
        panes->DetailsView()->setFocus();
        ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
        image::ImageItem* pasted = Child(u"sub", target);
        ASSERT_NE(pasted, nullptr);
        EXPECT_NE(Child(u"c.txt", pasted->ownFolder), nullptr);
        EXPECT_EQ(Child(u"sub") != nullptr, row.stays);
        EXPECT_EQ(panes->SelectedItems(), std::vector<image::ImageItem*>{pasted});
    }
    // The root in the tree: everything in it is copied.
    frame->FillFileListWithFolder(root);
    panes->TreeView()->setCurrentIndex(panes->TreeModel()->RootIndex());
    panes->TreeView()->setFocus();
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
    const auto* all = qobject_cast<const ItemTransferData*>(QGuiApplication::clipboard()->mimeData());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->Items().size(), 3u);   // a.txt and the two new folders
}

TEST_F(ClipboardTest, PasteIntoTheSelectedFolderGoesThere) {
    image::ImageFolder* root = image::g_CurrentDocument->rootFolder;
    image::ImageFolder* sub = Child(u"sub")->ownFolder;
    // A folder selected: into it.
    SelectInList({Child(u"a.txt")});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
    SelectInList({Child(u"sub")});
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdPasteIntoFolder));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteIntoFolder));
    EXPECT_NE(Child(u"a.txt", sub), nullptr);
    EXPECT_EQ(image::g_CurrentFolder, root);
    // A file selected: into the shown folder.
    frame->FillFileListWithFolder(sub);
    SelectInList({Child(u"c.txt", sub)});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
    frame->FillFileListWithFolder(root);
    SelectInList({Child(u"a.txt")});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteIntoFolder));
    EXPECT_NE(Child(u"c.txt"), nullptr);
    EXPECT_EQ(panes->SelectedItems(), std::vector<image::ImageItem*>{Child(u"c.txt")});
}

}  // namespace
}  // namespace window
