// The file-and-folder chooser offscreen, on a folder made for it: files and a
// folder selected together come back as full paths (a name holding a quote
// too); typed names, a wildcard that filters and keeps the dialog, a missing
// name refused with a message; the adding variant's button. Select All gives
// each name once; a folder typed in "Look in" is gone into; hidden entries
// stay hidden; rows show icons and sizes; the chooser starts where the last
// one was left.
// With QV_SHOT_DIR set, the dialog is saved there as a PNG to be looked at.

#include "window/dialogs/file_folder_select_dialog.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CFileFolderSelect;

// SetUp makes five visible entries (a.txt, b.txt, a name holding quotes, s.iso and the folder
// Docs) plus two hidden ones. seq gives Docs/in.txt 1000 lines, so its size is not zero.
class FileFolderSelect : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) +
                      " && touch a.txt b.txt 'say \"hi\".txt' s.iso .hidden && mkdir Docs .secret && seq 1 1000 > Docs/in.txt");
    }
    // The dialog shown on the folder, its listing loaded.
    void Show(CFileFolderSelect& dialog) {
        dialog.show();
        auto* view = dialog.findChild<QAbstractItemView*>();
        // QFileSystemModel loads a listing in the background, so the check waits up to five
        // seconds for the five visible rows before any test uses the view.
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()), 5, 5000);
    }
    // Each name is selected by the model index of its full path, with whole rows, as a user's
    // click in the view would select it.
    void Select(CFileFolderSelect& dialog, const std::vector<QString>& names) {
        auto* view = dialog.findChild<QAbstractItemView*>();
        auto* model = static_cast<QFileSystemModel*>(view->model());
        for (const QString& name : names)
            view->selectionModel()->select(model->index(QString::fromStdString(dir_ / name.toStdString())),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::u16string Path(const std::string& name) const { return platform::Utf8ToUtf16(dir_ / name); }
    QLineEdit* Names(CFileFolderSelect& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("names")); }
    // Clicks the real OK button, so the dialog's own accept checks run just as they do for a user.
    void Ok(CFileFolderSelect& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_{&ui_};
};

TEST_F(FileFolderSelect, FilesAndAFolderSelectedTogether) {
    CFileFolderSelect dialog(QStringLiteral("Open"), QString::fromStdString(dir_.path()), false);
    Show(dialog);
    Select(dialog, {QStringLiteral("b.txt"), QStringLiteral("Docs"), QStringLiteral("a.txt"),
                    QStringLiteral("say \"hi\".txt")});
    // Selected names appear in the names box in quotes.
    const QString shown = Names(dialog)->text();
    for (const char* quoted : {"\"a.txt\"", "\"b.txt\"", "\"Docs\""})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(quoted))) << shown.toStdString();
    if (const char* shots = std::getenv("QV_SHOT_DIR")) dialog.grab().save(QString::fromUtf8(shots) + "/file_folder_select.png");
    Ok(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    std::vector<std::u16string> chosen = dialog.Chosen();
    // Chosen is sorted before comparing, so only the set of paths matters here, not their order.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::u16string>{Path("Docs"), Path("a.txt"), Path("b.txt"), Path("say \"hi\".txt")}));
    EXPECT_TRUE(ui_.Boxes().empty());
}

// "ends" means OK closes the dialog. A wildcard only filters the listing, and a name that does not
// exist gives one message box. In both cases the dialog stays and nothing is chosen.
TEST_F(FileFolderSelect, TypedText) {
    struct Row {
        const char* name;
        QString typed;
        bool ends;
        std::vector<std::u16string> chosen;
        size_t boxes;
    };
    const Row rows[] = {
        {"names typed, a folder among them", QStringLiteral("\"Docs\" a.txt"), true, {Path("Docs"), Path("a.txt")}, 0},
        {"a wildcard filters and stays", QStringLiteral("*.iso"), false, {}, 0},
        {"a missing name is refused and stays", QStringLiteral("\"a.txt\" \"gone.txt\""), false, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t boxesBefore = ui_.Boxes().size();
        CFileFolderSelect dialog(QStringLiteral("Open"), QString::fromStdString(dir_.path()), true);
        Show(dialog);
        Names(dialog)->setText(row.typed);
        Ok(dialog);
        EXPECT_EQ(dialog.isVisible(), !row.ends);
        EXPECT_EQ(dialog.Chosen(), row.chosen);
        EXPECT_EQ(ui_.Boxes().size() - boxesBefore, row.boxes);
    }
}

// The OK button says "Add" only when the third argument is true; the title is "Add" in both runs,
// so the button text does not come from the title.
TEST_F(FileFolderSelect, TheAddingVariantSaysAdd) {
    for (bool adding : {false, true}) {
        CFileFolderSelect dialog(QStringLiteral("Add"), QString::fromStdString(dir_.path()), adding);
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(),
                  adding ? QStringLiteral("Add") : QStringLiteral("Open"));
    }
}

TEST_F(FileFolderSelect, SelectAllGivesEachNameOnce) {
    CFileFolderSelect dialog(QStringLiteral("Add"), QString::fromStdString(dir_.path()), true);
    Show(dialog);
    auto* view = dialog.findChild<QAbstractItemView*>();
    view->setFocus();
    // Ctrl+A in the view selects every visible row; each name must appear in the box once, whether
    // or not the view also selected other columns.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    const QString shown = Names(dialog)->text();
    EXPECT_EQ(shown.count(QStringLiteral("\"a.txt\"")), 1) << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("\"Docs\"")), 1) << shown.toStdString();
    Ok(dialog);
    std::vector<std::u16string> chosen = dialog.Chosen();
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::u16string>{Path("Docs"), Path("a.txt"), Path("b.txt"), Path("s.iso"),
                                                   Path("say \"hi\".txt")}));
}

// A full path, a name below the shown folder and a path with a trailing slash all open Docs, shown
// without the slash; a folder that does not exist leaves the test folder shown. Enter in the
// folder box never accepts the dialog.
TEST_F(FileFolderSelect, AFolderTypedInLookInIsGoneInto) {
    struct Row {
        const char* name;
        QString typed;
        std::string shown;   // below the test folder; "" the test folder itself
    };
    const Row rows[] = {
        {"a full path", QString::fromStdString(dir_ / "Docs"), "Docs"},
        {"a name below the shown folder", QStringLiteral("Docs"), "Docs"},
        {"a path ending in a slash", QString::fromStdString(dir_ / "Docs") + u'/', "Docs"},
        {"a folder that does not exist", QString::fromStdString(dir_ / "none"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CFileFolderSelect dialog(QStringLiteral("Add"), QString::fromStdString(dir_.path()), true);
        Show(dialog);
        auto* folder = dialog.findChild<QLineEdit*>(QStringLiteral("folder"));
        folder->setFocus();
        folder->setText(row.typed);
        QTest::keyClick(folder, Qt::Key_Return);
        const std::string expected = row.shown.empty() ? dir_.path() : dir_ / row.shown;
        EXPECT_EQ(dialog.Folder().toStdString(), expected);
        EXPECT_EQ(folder->text().toStdString(), expected);
        auto* view = dialog.findChild<QAbstractItemView*>();
        auto* model = static_cast<QFileSystemModel*>(view->model());
        EXPECT_EQ(model->filePath(view->rootIndex()).toStdString(), expected);
        EXPECT_TRUE(dialog.isVisible());   // Enter there chooses nothing
        EXPECT_TRUE(dialog.Chosen().empty());
    }
}

TEST_F(FileFolderSelect, RowsShowIconsAndSizesAndHiddenEntriesStayHidden) {
    CFileFolderSelect dialog(QStringLiteral("Add"), QString::fromStdString(dir_.path()), true);
    Show(dialog);   // five rows: the hidden file and folder are left out
    auto* view = dialog.findChild<QAbstractItemView*>();
    auto* model = static_cast<QFileSystemModel*>(view->model());
    const QModelIndex folder = model->index(QString::fromStdString(dir_ / "Docs"));
    const QModelIndex file = model->index(QString::fromStdString(dir_ / "a.txt"));
    const QIcon folderIcon = folder.data(Qt::DecorationRole).value<QIcon>();
    const QIcon fileIcon = file.data(Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(folderIcon.isNull());
    EXPECT_FALSE(fileIcon.isNull());
    // The folder and file icons are compared as 16-pixel images, so the two rows must show
    // different icons.
    EXPECT_NE(folderIcon.pixmap(16, 16).toImage(), fileIcon.pixmap(16, 16).toImage());
    auto* details = qobject_cast<QTreeView*>(view);
    ASSERT_NE(details, nullptr);
    // Column 1 of the details view, holding the size, stays visible.
    EXPECT_FALSE(details->isColumnHidden(1));
    CFileFolderSelect inner(QStringLiteral("Add"), QString::fromStdString(dir_ / "Docs"), true);
    inner.GoTo(QString::fromStdString(dir_ / "Docs"));
    inner.show();
    auto* innerView = inner.findChild<QAbstractItemView*>();
    auto* innerModel = static_cast<QFileSystemModel*>(innerView->model());
    // The inner dialog lists Docs, which holds one entry; the check waits for the background load
    // to finish.
    QTRY_COMPARE_WITH_TIMEOUT(innerModel->rowCount(innerView->rootIndex()), 1, 5000);
    const QModelIndex sized = innerModel->index(QString::fromStdString(dir_ / "Docs/in.txt"));
    // The size cell is filled in later than the row itself, hence a second wait.
    QTRY_VERIFY_WITH_TIMEOUT(!sized.siblingAtColumn(1).data().toString().isEmpty(), 5000);
    if (const char* shots = std::getenv("QV_SHOT_DIR")) dialog.grab().save(QString::fromUtf8(shots) + "/file_folder_rows.png");
}

TEST_F(FileFolderSelect, StartsWhereTheLastOneWasLeft) {
    {
        CFileFolderSelect dialog(QStringLiteral("Add"), QString::fromStdString(dir_.path()), true);
        Show(dialog);
        dialog.GoTo(QString::fromStdString(dir_ / "Docs"));
        Names(dialog)->setText(QStringLiteral("in.txt"));
        Ok(dialog);
        ASSERT_EQ(dialog.Chosen(), std::vector<std::u16string>{Path("Docs/in.txt")});
    }
    // With no start folder given, a chooser opens in the folder where the last accepted one was
    // left.
    CFileFolderSelect next(QStringLiteral("Add"), QString(), true);
    EXPECT_EQ(next.Folder().toStdString(), dir_ / "Docs");
    // Cancelled, a chooser leaves nothing behind.
    next.GoTo(QString::fromStdString(dir_.path()));
    // The chooser cancelled after moving elsewhere must not change the remembered folder, so the
    // third one still opens in Docs.
    next.reject();
    CFileFolderSelect third(QStringLiteral("Add"), QString(), true);
    EXPECT_EQ(third.Folder().toStdString(), dir_ / "Docs");
}

}  // namespace
