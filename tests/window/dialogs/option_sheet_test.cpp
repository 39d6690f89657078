// The property-sheet base (pages built on first show, the page being left
// checks first, OK stores only opened pages and a refusal keeps the sheet
// open), the Configuration sheet's two pages, the drive-letter dialog and the
// file manager's drive configuration dialog, offscreen. Stores go to a
// private settings folder; programs the pages start are recording scripts.

#include "window/dialogs/option_sheet.h"

#include <QScrollBar>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "foundation/file_associations.h"
#include "foundation/messages_scripted.h"
#include "foundation/settings.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "vdrive/drive_options.h"
#include "window/dialogs/drive_config_dialog.h"
#include "window/dialogs/drive_letter_dialog.h"
#include "window/dialogs/drive_settings_form.h"

namespace {

using window::dialogs::CPropertyPage;
using window::dialogs::CPropertySheet;

// A grab is saved only when the screenshot folder variable is set; otherwise this does nothing.
void Shot(QWidget& widget, const char* name) {
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"))
        widget.grab().save(QString::fromUtf8(shots) + "/" + QString::fromUtf8(name) + ".png");
}

// A page that writes down what the sheet asked of it.
class LogPage : public CPropertyPage {
public:
    // The log is held by reference. The test declares it before the sheet, so it outlives every
    // page the sheet destroys.
    LogPage(std::string name, std::vector<std::string>& log) : CPropertyPage(1, platform::Utf8ToUtf16(name)), name_(std::move(name)), log_(log) {}
    void OnInitPage() override { log_.push_back("init " + name_); }
    bool OnKillActive() override {
        log_.push_back("leave " + name_);
        // The public flags leaves and oks let a test make this page refuse to be left or refuse
        // OK.
        return leaves;
    }
    bool OnOK() override {
        log_.push_back("ok " + name_);
        return oks;
    }
    bool leaves = true;
    bool oks = true;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class OptionSheetTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so ui_ exists before uiScope_ installs it. The
    // settings variable is set before the application is ensured.
    OptionSheetTest() : uiScope_(&ui_) {
        ::setenv("QV_CONFIG_DIR", (config_.path() + "/cfg/quendravine").c_str(), 1);
        qvtest::EnsureApplication();
    }
    ~OptionSheetTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    // A program that writes its arguments, one a line, beside itself.
    std::string Recorder(const std::string& name) {
        const std::string path = bin_ / name;
        // The script writes each argument on its own line to a file named after itself plus
        // ".args", which lets a test see how a page started it.
        qvtest::WriteFileText(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\n");
        // The permissions are replaced with owner read, write and execute, so the script can be
        // started.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // The recorded arguments once the started program has written them.
    std::string Recorded(const std::string& name) {
        const std::string args = bin_ / (name + ".args");
        // The file is polled up to 200 × 10 ms, two seconds in all, before the program is taken as
        // never started.
        for (int i = 0; i < 200 && !std::filesystem::exists(args); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(args)) return "(not started)";
        // The shell creates the redirect target before the loop writes to it, so a short wait lets
        // the arguments finish landing before they are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return qvtest::Run("cat " + qvtest::ShellQuote(args)).output;
    }

    qvtest::TempDir config_;
    qvtest::TempDir bin_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_;
};

// Three pages are added, but no page is built until the sheet is shown.
TEST_F(OptionSheetTest, SheetBuildsPagesOnFirstShowAndKeepsRefusals) {
    std::vector<std::string> log;
    CPropertySheet sheet(0, u"Sheet");
    auto* a = new LogPage("a", log);
    auto* b = new LogPage("b", log);
    auto* c = new LogPage("c", log);
    sheet.AddPage(a);
    sheet.AddPage(b);
    sheet.AddPage(c);
    EXPECT_EQ(sheet.Tabs()->tabText(0), "a");
    EXPECT_EQ(sheet.Tabs()->tabText(2), "c");
    EXPECT_TRUE(log.empty());
    sheet.show();
    // Showing the sheet builds only the first page.
    EXPECT_EQ(log, (std::vector<std::string>{"init a"}));

    // Leaving a page that refuses keeps it in front.
    log.clear();
    // With a refusing to be left, the tab change is undone and b is never built.
    a->leaves = false;
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.ActivePageIndex(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"leave a"}));
    EXPECT_FALSE(b->Initialised());
    a->leaves = true;
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.ActivePageIndex(), 1);
    EXPECT_TRUE(b->Initialised());

    // OK: the active page checks first; a refusal keeps the sheet open.
    log.clear();
    b->leaves = false;
    // The active page checks before anything is stored. Its refusal stops accept at once: no OK is
    // logged and the sheet stays.
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"leave b"}));
    b->leaves = true;

    // A page whose OK fails comes to the front; pages never opened store nothing.
    log.clear();
    a->oks = false;
    // OK runs only on opened pages, in order: a fails, so it is brought to the front and b is not
    // reached. Page c was never opened, so it never appears.
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.ActivePageIndex(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"leave b", "ok a"}));
    a->oks = true;
    log.clear();
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Now a is active, so it is left first, then OK runs for a and b only.
    EXPECT_EQ(log, (std::vector<std::string>{"leave a", "ok a", "ok b"}));
}

TEST_F(OptionSheetTest, SheetOpensOnThePageItsCommandAsksFor) {
    for (const bool onDrive : {false, true}) {
        // The argument picks the starting page: page 1 when true. Only that page is built.
        window::dialogs::COptionSheet sheet(onDrive);
        sheet.show();
        EXPECT_EQ(sheet.windowTitle(), "Configuration");
        EXPECT_EQ(sheet.Tabs()->tabText(0), "General");
        EXPECT_EQ(sheet.Tabs()->tabText(1), "Virtual Drive");
        EXPECT_EQ(sheet.ActivePageIndex(), onDrive ? 1 : 0);
        EXPECT_EQ(sheet.Page(0)->Initialised(), !onDrive);
        EXPECT_EQ(sheet.Page(1)->Initialised(), onDrive);
        Shot(sheet, onDrive ? "option_sheet_virtual_drive" : "option_sheet_general");
        sheet.reject();
    }
}

// Every extension of the General page is seen at once: the grid shows no
// scroll bar and each cell lies inside it.
TEST_F(OptionSheetTest, TheAssociationGridFitsWithoutAScrollBar) {
    window::dialogs::COptionSheet sheet(false);
    sheet.show();
    // The window must be exposed before the grid has real geometry, and processing events lets
    // scroll-bar visibility settle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* grid = sheet.Page(0)->findChild<QListWidget*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_GT(grid->count(), 50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    const QRect inside = grid->viewport()->rect();
    for (int i = 0; i < grid->count(); ++i) {
        const QRect cell = grid->visualItemRect(grid->item(i));
        EXPECT_TRUE(inside.contains(cell)) << grid->item(i)->text().toStdString();
    }
    Shot(sheet, "option_sheet_grid");
    sheet.reject();
}

// Claims the rows of a set as the program's.
class FakeAssociations : public foundation::IFileAssociationServices {
public:
    // Extensions in ours are reported as associated. SetAssociation reports success without
    // recording anything.
    std::set<std::u16string> ours;
    bool SetAssociation(std::u16string_view, bool) override { return true; }
    bool IsAssociated(std::u16string_view extension) override { return ours.count(std::u16string(extension)) != 0; }
};

TEST_F(OptionSheetTest, GeneralPageStoresTheAssociationWishAndStartsItsRun) {
    // The General page starts the program from Install_Dir, so pointing it at bin_ makes the
    // recording script stand in for it.
    Recorder("quendravine");
    ASSERT_TRUE(foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(bin_.path())));
    FakeAssociations associations;
    associations.ours = {u".iso", u".zip"};
    foundation::ScopedServices<foundation::SetFileAssociationServices> scope{&associations};
    // Status1 holds one character for shell integration followed by one for each of the 57
    // extensions, item i at position i + 1. Unchanged entries stay '0'.
    const std::u16string untouched(58, u'0');
    struct Case {
        const char* name;
        std::function<void(window::dialogs::COptionPageGeneral&)> edit;
        std::u16string status1;   // empty: nothing stored, nothing started
    };
    const Case cases[] = {
        {"no change", [](auto&) {}, u""},
        {"iso unticked",
         [](auto& page) { page.Associations()->item(4)->setCheckState(Qt::Unchecked); },
         [&] {
             std::u16string s = untouched;
             // Item 4 is .iso, so unticking an extension that was associated puts '1' at position
             // 5.
             s[5] = u'1';
             return s;
         }()},
        {"integration only",
         [](auto& page) { page.template findChild<QCheckBox*>()->setChecked(!foundation::IsShellIntegrationOn()); },
         [&] {
             std::u16string s = untouched;
             // Integration is toggled from its current state: turning it off writes '1' and
             // turning it on writes '2'.
             s[0] = foundation::IsShellIntegrationOn() ? u'1' : u'2';
             return s;
         }()},
        {"select all", [](auto& page) { page.SelectAll(); },
         [&] {
             // Select all ticks every row. Rows already associated, .zip (item 0) and .iso (item
             // 4), stay '0', as does integration; the rest become '2'.
             std::u16string s(58, u'2');
             s[0] = u'0';
             s[1] = u'0';   // .zip
             s[5] = u'0';   // .iso
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty status and no recorded arguments, so a run from an
        // earlier case can't satisfy this one.
        foundation::WriteSettingString(u"Status1", u"");
        std::filesystem::remove(bin_ / "quendravine.args");
        window::dialogs::COptionSheet sheet(false);
        sheet.show();
        auto* page = static_cast<window::dialogs::COptionPageGeneral*>(sheet.Page(0));
        // Item 4, .iso, starts checked because the fake claims it, and item 2 starts unchecked
        // because it does not.
        ASSERT_EQ(page->Associations()->count(), 57);
        EXPECT_EQ(page->Associations()->item(4)->text(), ".iso");
        EXPECT_EQ(page->Associations()->item(4)->checkState(), Qt::Checked);
        EXPECT_EQ(page->Associations()->item(2)->checkState(), Qt::Unchecked);
        c.edit(*page);
        sheet.accept();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(foundation::ReadSettingString(u"Status1").value_or(u""), c.status1);
        if (c.status1.empty()) {
            // After 200 ms, a case that stores nothing must also start nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(std::filesystem::exists(bin_ / "quendravine.args"));
        } else {
            // Any stored change starts the program with the same two arguments, whatever the
            // change was.
            EXPECT_EQ(Recorded("quendravine"), "-ii1\n-vset\n");
        }
    }
}

TEST_F(OptionSheetTest, DriveLetterDialogRefusesALetterAnotherDriveWants) {
    // Each of the 23 characters is one drive's letter, with 'A' shown as "<Auto>". Drive 5 claims
    // F.
    std::u16string letters(23, u'A');
    letters[5] = u'F';
    {
        window::dialogs::CDriveLetterDlg dlg(2, letters);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Edit Drive Letter");
        // The combo holds "<Auto>" followed by 23 letters; per the comments below, F sits at index
        // 3 and G at index 4.
        EXPECT_EQ(dlg.Combo()->count(), 24);
        EXPECT_EQ(dlg.Combo()->currentText(), "<Auto>");
        Shot(dlg, "drive_letter_dialog");
        dlg.Combo()->setCurrentIndex(3);   // F:
        // Drive 2 asking for F, which drive 5 holds, is refused with a message naming drive 5, and
        // the dialog stays open.
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible());
        const auto boxes = ui_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.text, u"F:\r\n\r\nThe drive letter has already been assigned to drive 5.");
        dlg.Combo()->setCurrentIndex(0);
        dlg.accept();
        EXPECT_FALSE(dlg.isVisible());
        // Going back to "<Auto>" leaves drive 2 at 'A', so the string is unchanged.
        EXPECT_EQ(dlg.Letters(), letters);
    }
    // This dialog is never shown, yet accept still applies the choice: drive 2 takes G.
    window::dialogs::CDriveLetterDlg dlg(2, letters);
    dlg.Combo()->setCurrentIndex(4);   // G:
    dlg.accept();
    std::u16string expected = letters;
    expected[2] = u'G';
    EXPECT_EQ(dlg.Letters(), expected);
}

TEST_F(OptionSheetTest, ConfigurationDialogCancelChangesNothingOkStoresAndTellsTheHelper) {
    Recorder("qvhelper");
    // The helper is started from the virtual drive's Install_Dir, so bin_ makes the recording
    // script stand in for it.
    ASSERT_TRUE(foundation::SetVirtualDriveString(u"Install_Dir", platform::Utf8ToUtf16(bin_.path())));
    // Only drive 2 has a letter, E. The other drives, including those past the stored three
    // characters, show as "<Auto>".
    ASSERT_TRUE(foundation::SetVirtualDriveString(u"DriveLetter", u"AAE"));
    ASSERT_TRUE(foundation::SetVirtualDriveDword(u"Flags", 0));
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        window::dialogs::CVirtualDriveConfigDlg dlg;
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Quendravine Virtual Drive Configuration");
        QTreeWidget* list = dlg.Form()->List();
        ASSERT_EQ(list->topLevelItemCount(), 23);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "Drive 0");
        EXPECT_EQ(list->topLevelItem(2)->text(1), "E:");
        EXPECT_EQ(list->topLevelItem(22)->text(1), "<Auto>");
        EXPECT_EQ(dlg.Form()->CountCombo()->currentText(), "<Disabled>");
        EXPECT_EQ(dlg.Form()->CountCombo()->count(), 24);
        if (!ok) Shot(dlg, "drive_configuration_dialog");
        dlg.ControlAs<QCheckBox>(1024)->setChecked(true);   // Automount
        if (ok) {
            // Return is OK wherever the focus stands: "Edit..." and the
            // browse button take it only when clicked.
            for (const int button : {1027, 1030}) {
                dlg.ControlAs<QPushButton>(button)->setFocus();
                EXPECT_FALSE(dlg.ControlAs<QPushButton>(button)->autoDefault()) << button;
            }
            // The key goes to a button that does not auto-default, so Return reaches the dialog's
            // default OK.
            QTest::keyClick(dlg.ControlAs<QPushButton>(1030), Qt::Key_Return);
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        } else {
            dlg.reject();
        }
        // Cancel leaves both the options and the short stored string untouched. OK stores
        // automount and writes all 23 letters, padded with 'A'.
        EXPECT_EQ(vdrive::GetVirtualDriveOptions(), ok ? uint32_t(vdrive::kOptionAutomount) : 0u);
        EXPECT_EQ(foundation::GetVirtualDriveString(u"DriveLetter").value_or(u""),
                  ok ? u"AAEAAAAAAAAAAAAAAAAAAAA" : u"AAE");
    }
    // Each start rewrites the arguments file, so this shows the run started by OK.
    EXPECT_EQ(Recorded("qvhelper"), "-vset_virtual_drive_parameters\n");
}

}  // namespace
