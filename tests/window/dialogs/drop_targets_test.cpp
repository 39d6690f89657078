// Every dialog of the programs against what a file manager drags onto it
// (tests/support/window/file_manager_drops.h), in the application the
// programs have: made by the routine that makes theirs, with all it installs
// and nothing added here. The dialogs are the sources' own: every class
// there that is a dialog must have its row below, so a dialog added later is
// walked too (or this test names it). Dialogs that the programs make with
// the toolkit's functions (the file dialogs, the open-with chooser) are
// walked as those functions show them. No source is ever told of a move and
// no file is lost; a file dropped on a box that takes a path leaves its path
// there and nothing else.

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "app/add_run.h"
#include "app/part_choosers.h"
#include "foundation/create_volume_question.h"
#include "foundation/messages_scripted.h"
#include "foundation/user_prompt.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "optical/drive/optical_drive_list.h"
#include "tests/support/test_support.h"
#include "tests/support/window/file_manager_drops.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/about_dialog.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/dialogs/app_dialog.h"
#include "window/dialogs/archive_run_dialog.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/burn_action_dialog.h"
#include "window/dialogs/burn_dialog.h"
#include "window/dialogs/comment_dialog.h"
#include "window/dialogs/create_volumes_dialog.h"
#include "window/dialogs/drive_config_dialog.h"
#include "window/dialogs/drive_letter_dialog.h"
#include "window/dialogs/encoder_settings_dialog.h"
#include "window/dialogs/enter_password_dialog.h"
#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/file_exists_dialog.h"
#include "window/dialogs/file_folder_select_dialog.h"
#include "window/dialogs/image_tool_dialog.h"
#include "window/dialogs/import_session_dialog.h"
#include "window/dialogs/information_dialog.h"
#include "window/dialogs/make_image_dialog.h"
#include "window/dialogs/missing_volumes_dialog.h"
#include "window/dialogs/more_labels_dialog.h"
#include "window/dialogs/notice_dialog.h"
#include "window/dialogs/option_sheet.h"
#include "window/dialogs/password_dialog.h"
#include "window/dialogs/progress_dialog.h"
#include "window/dialogs/property_sheet.h"
#include "window/dialogs/rip_audio_dialog.h"
#include "window/dialogs/run_exe_warning_dialog.h"
#include "window/dialogs/split_archive_dialog.h"
#include "window/dialogs/volume_required_dialog.h"
#include "window/faces/open_with_chooser.h"
#include "window/models/item_information.h"

namespace {

namespace fs = std::filesystem;
using qvtest::RunOk;
using qvtest::ShellQuote;

// The dialog classes of the sources: every class that derives, directly or
// through another, from one of the toolkit's dialogs.
std::set<std::string> DialogClassesOfTheSources() {
    const std::regex declared(R"re(\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+(?:\w+::)*(\w+))re");
    std::map<std::string, std::string> baseOf;
    for (const char* folder : {"window", "shellext"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(QV_TEST_SOURCE_DIR) / folder)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
            std::ifstream in(p);
            std::stringstream text;
            text << in.rdbuf();
            const std::string body = text.str();
            for (std::sregex_iterator it(body.begin(), body.end(), declared), end; it != end; ++it)
                baseOf[(*it)[1]] = (*it)[2];
        }
    }
    const std::set<std::string> toolkit = {"QDialog", "QFileDialog", "QMessageBox", "QInputDialog",
                                           "QProgressDialog", "QWizard", "QColorDialog", "QFontDialog"};
    std::set<std::string> dialogs(toolkit);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, base] : baseOf)
            if (dialogs.count(base) && dialogs.insert(name).second) grew = true;
    }
    for (const std::string& name : toolkit) dialogs.erase(name);
    return dialogs;
}

// An add that is never started: the progress dialog over it is only shown.
class IdleRun final : public app::IAddRun {
public:
    void Run() override {}
    void BeginCancelQuestion() override {}
    void EndCancelQuestion(bool) override {}
    bool CancelRequested() const override { return false; }
    app::DiskAddCounts PublishedCounts() const override { return {}; }
    app::DiskAddCounts FinalCounts() const override { return {}; }
};

class DropTargetsTest : public ::testing::Test {
protected:
    DropTargetsTest() {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        // The toolkit's file dialogs keep their places (a dropped file among
        // them) in the user's settings: here, in the test's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config_.path()));
        qvtest::EnsureApplication();
    }
    ~DropTargetsTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    // The dialog's boxes, each dropped on; when QV_SCREENSHOT_DIR names a
    // folder, a picture of the dialog with a file just dropped on its first
    // path box, the move proposed.
    void Walk(QWidget* dialog, const std::string& title, const qvtest::DropExpectations& expected) {
        qvtest::DropOnEveryTarget(dialog, title, dir_.path(), expected, tally_);
        const char* shots = std::getenv("QV_SCREENSHOT_DIR");
        if (!shots) return;
        for (QLineEdit* box : dialog->findChildren<QLineEdit*>()) {
            if (!expected.pathBoxes.count(qvtest::TargetName(box))) continue;
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_ / "dropped folder"))});
            const QPoint at = box->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(box, &enter);
            QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(box, &drop);
            std::string name = title;
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
            dialog->grab().save(QString::fromStdString(std::string(shots) + "/drop-" + name + ".png"));
            return;
        }
    }

    qvtest::TempDir config_, dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_{&ui_};
    qvtest::DropTally tally_;
};

TEST_F(DropTargetsTest, EveryDialogTakesADroppedFileAsACopyAndAPathBoxItsPath) {
    image::DocumentPtr doc(image::NewIsoDocument());
    image::ImageContext commented;
    commented.archiveComment = "a comment\n";
    commented.archiveCommentPresent = true;
    foundation::CreateVolumeQuestion volumes;
    volumes.path = u"/tmp/x.part02.daa";
    volumes.volumeSize = 1048576;
    foundation::FileExistsSubject exists;
    exists.direction = 1;
    exists.diskPath = u"/tmp/a.txt";
    exists.itemName = u"/a.txt";
    exists.itemSize = 3;
    app::ChooserQuestion sessions;
    sessions.caption = u"Import Session";
    sessions.columns = {u"Session", u"Start"};
    sessions.columnPercents = {50, 50};
    sessions.rows = {{u"1", u"0"}};
    IdleRun idle;
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir prog && printf MZ > prog/setup.exe"
          " && (cd prog && 7z a -tzip ../setup.zip . >/dev/null)");
    const std::u16string zip = QString::fromStdString(dir_ / "setup.zip").toStdU16String();

    using namespace window::dialogs;
    struct Row {
        std::string name;
        std::function<QWidget*()> make;
        std::vector<const char*> pathBoxes;
        std::vector<const char*> otherBoxes;
    };
    // By class, as the program makes each; the boxes named are those the
    // user fills with a path (and a few that hold something else).
    const std::vector<Row> rows = {
        {"CAboutDlg", [] { return new CAboutDlg; }, {}, {}},
        {"CAddProgressDlg", [&idle] { return new CAddProgressDlg(idle, {}); }, {}, {}},
        {"CAppDialog", [] { return new CAppDialog(100); }, {}, {}},
        {"CArchiveRunDlg", [&zip] { return new CArchiveRunDlg(zip, false); }, {}, {}},
        {"CArchiveSheet", [&doc] { return new CArchiveSheet(doc.get(), GetArchiveSettings(*doc), 0); }, {}, {"1061"}},
        {"CBurnActionDlg", [] { return new CBurnActionDlg(optical::OpticalDriveList{}, u'\0'); }, {}, {}},
        {"CBurnDlg", [] { return new CBurnDlg(u""); }, {}, {}},
        {"CCommentDlg", [&commented] { return new CCommentDlg(commented); }, {}, {}},
        {"CCreateVolumesDlg", [&volumes] { return new CCreateVolumesDlg(volumes); }, {"1123"}, {"1104"}},
        {"CDriveLetterDlg", [] { return new CDriveLetterDlg(0, std::u16string(23, u'A')); }, {}, {}},
        {"CEncoderSettingsDlg", [] { return new CEncoderSettingsDlg(CEncoderSettingsDlg::kMp3Template); }, {}, {}},
        {"CEnterPasswordDlg", [&zip] { return new CEnterPasswordDlg(u"Please input the password:", zip); }, {}, {}},
        {"CExtractDlg", [] { return new CExtractDlg(false); }, {"1017"}, {}},
        {"CFileExistsDlg", [&exists] { return new CFileExistsDlg(u"Replace it?", exists); }, {}, {}},
        {"CFileFolderSelect", [this] {
             return new CFileFolderSelect(QStringLiteral("Open"), QString::fromStdString(dir_.path()), true);
         }, {"folder", "names"}, {}},
        {"CImageToolDlg", [] { return new CImageToolDlg(ImageToolMode::Convert, u"/d/s.iso"); }, {"1019", "1515"}, {}},
        {"CImageToolDlg", [] { return new CImageToolDlg(ImageToolMode::Compress, u"/d/s.iso"); }, {"1019", "1515"}, {}},
        {"CImportSessionDlg", [&sessions] { return new CImportSessionDlg(sessions); }, {}, {}},
        {"CInformationDlg", [&doc] {
             return new CInformationDlg(doc.get(), InformationSource::TreeFolder, doc->rootFolder, {}, {});
         }, {}, {}},
        {"CMakeImageDlg", [] { return new CMakeImageDlg(); }, {"1019"}, {}},
        {"CMissingVolumesDlg", [] { return new CMissingVolumesDlg(u"/tmp", {u"a.part2.rar"}, true); }, {"1128"}, {}},
        {"CMoreLabelsDlg", [&doc] { return new CMoreLabelsDlg(*doc); }, {}, {}},
        {"CNoticeDlg", [] { return new CNoticeDlg(QStringLiteral("a"), QStringLiteral("b"), false); }, {}, {}},
        {"COptionSheet", [] { return new COptionSheet(false); }, {"1036", "1255"}, {}},
        {"COptionSheet", [] { return new COptionSheet(true); }, {"1036", "1255"}, {}},
        {"CPasswordDlg", [] { return new CPasswordDlg(true); }, {}, {}},
        {"CProgressDlg", [] { return new CProgressDlg; }, {}, {}},
        {"CPropertySheet", [] { return new CPropertySheet(100, u"Properties"); }, {}, {}},
        {"CRipAudioDlg", [] { return new CRipAudioDlg(false, false); }, {"1017"}, {"1365"}},
        {"CRunExeWarningDlg", [] { return new CRunExeWarningDlg(QStringLiteral("setup.exe")); }, {}, {}},
        {"CSaveArchiveDlg",
         [&doc] { return new CSaveArchiveDlg(doc.get(), GetArchiveSettings(*doc), u"/o/y.iso"); }, {"1078"}, {}},
        {"CSplitArchiveDlg", [&doc] { return new CSplitArchiveDlg(*doc); }, {}, {}},
        {"CVirtualDriveConfigDlg", [] { return new CVirtualDriveConfigDlg; }, {"1029"}, {}},
        {"CVolumeRequiredDlg", [] { return new CVolumeRequiredDlg(u"/tmp/x.part2.rar"); }, {"1136"}, {"1123"}},
    };
    const std::set<std::string> classes = DialogClassesOfTheSources();
    ASSERT_GT(classes.size(), 25u) << "the sources' dialogs were not found";
    for (const std::string& name : classes)
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; }))
            << name << ": a dialog this walk does not make";
    std::set<QString> named;
    for (const Row& row : rows) {
        qvtest::DropExpectations expected;
        for (const char* box : row.pathBoxes) expected.pathBoxes.insert(QString::fromLatin1(box));
        for (const char* box : row.otherBoxes) expected.otherBoxes.insert(QString::fromLatin1(box));
        std::unique_ptr<QWidget> dialog(row.make());
        dialog->show();
        Walk(dialog.get(), row.name, expected);
        dialog->hide();
        named.insert(expected.pathBoxes.begin(), expected.pathBoxes.end());
    }
    EXPECT_EQ(tally_.moves, 0);
    EXPECT_GT(tally_.copies, 0);
    EXPECT_GT(tally_.refusals, 0);
    // The walk went through the boxes, not only the views; every path box
    // named above was found and showed the path.
    EXPECT_GE(tally_.boxes, 20);
    for (const QString& box : named) EXPECT_TRUE(tally_.pathBoxesSeen.count(box)) << box.toStdString();
}

// The dialogs the programs show through the toolkit's functions: the file
// dialogs of every browse button and of qvshell's mount (the toolkit's own,
// never the desktop's, which no guard of ours could see), and the open-with
// chooser. Their name boxes take a dropped file's path.
TEST_F(DropTargetsTest, TheToolkitsDialogsAreOursAndGuarded) {
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    const QString start = QString::fromStdString(dir_.path());
    const qvtest::DropExpectations nameBox{{"fileNameEdit"}, {}};
    const struct {
        const char* name;
        std::function<void()> route;
        qvtest::DropExpectations expected;
    } routes[] = {
        {"open", [&] { QFileDialog::getOpenFileName(nullptr, QStringLiteral("Quendravine"), start); }, nameBox},
        {"save", [&] { QFileDialog::getSaveFileName(nullptr, QString(), start); }, nameBox},
        {"folder", [&] { QFileDialog::getExistingDirectory(nullptr, QString(), start); }, nameBox},
        {"open with", [&] { window::RunOpenWithChooser(nullptr, start + QStringLiteral("/x.txt")); }, {}},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        const std::vector<std::string> walked = qvtest::WalkDialogsShownBy(route.route, [&](QWidget* dialog) {
            Walk(dialog, route.name, route.expected);
        });
        EXPECT_EQ(walked.size(), 1u);
    }
    EXPECT_EQ(tally_.moves, 0);
    EXPECT_TRUE(tally_.pathBoxesSeen.count("fileNameEdit"));
}

}  // namespace
