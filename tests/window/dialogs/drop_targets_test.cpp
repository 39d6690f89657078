// Every drop target of the program's dialogs (each widget that takes drops,
// found by asking it: the path boxes, the editable combo boxes, the spin
// boxes, the text boxes, the file dialog's views) against a file dragged from
// a file manager: taken as a copy of its text or refused, never a move; a
// source that can only move is refused and the box keeps its text; the file
// stays where it was.

#include "window/faces/drop_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "foundation/messages_scripted.h"
#include "foundation/create_volume_question.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/app_dialog.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/burn_dialog.h"
#include "window/dialogs/comment_dialog.h"
#include "window/dialogs/create_volumes_dialog.h"
#include "window/dialogs/encoder_settings_dialog.h"
#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/file_folder_select_dialog.h"
#include "window/dialogs/image_tool_dialog.h"
#include "window/dialogs/make_image_dialog.h"
#include "window/dialogs/more_labels_dialog.h"
#include "window/dialogs/option_sheet.h"
#include "window/dialogs/password_dialog.h"
#include "window/dialogs/rip_audio_dialog.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// The text a drop target shows, to see what a drop put in it.
QString TextOf(QWidget* target) {
    for (QWidget* at = target; at; at = at->parentWidget()) {
        if (auto* edit = qobject_cast<QLineEdit*>(at)) return edit->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(at)) return plain->toPlainText();
        if (auto* rich = qobject_cast<QTextEdit*>(at)) return rich->toPlainText();
        if (auto* combo = qobject_cast<QComboBox*>(at)) return combo->currentText();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(at)) return spin->text();
    }
    return {};
}

class DropTargetsTest : public ::testing::Test {
protected:
    DropTargetsTest() {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        qvtest::EnsureApplication();
        window::InstallDropGuard();
    }
    ~DropTargetsTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    qvtest::TempDir config_, dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_{&ui_};
};

TEST_F(DropTargetsTest, EveryDialogBoxTakesADroppedFileAsACopyOrNotAtAll) {
    image::DocumentPtr doc(image::NewIsoDocument());
    image::ImageContext commented;
    commented.archiveComment = "a comment\n";
    commented.archiveCommentPresent = true;
    foundation::CreateVolumeQuestion volumes;
    volumes.path = u"/tmp/x.part02.daa";
    volumes.volumeSize = 1048576;
    using namespace window::dialogs;
    const std::pair<const char*, std::function<QWidget*()>> dialogs[] = {
        {"Extract", [] { return new CExtractDlg(false); }},
        {"Convert", [] { return new CImageToolDlg(window::dialogs::ImageToolMode::Convert, u"/d/s.iso"); }},
        {"Compress", [] { return new CImageToolDlg(window::dialogs::ImageToolMode::Compress, u"/d/s.iso"); }},
        {"Make image", [] { return new CMakeImageDlg(); }},
        {"Burn", [] { return new CBurnDlg(u""); }},
        {"Options", [] { return new COptionSheet(false); }},
        {"Options, virtual drive", [] { return new COptionSheet(true); }},
        {"Encoder settings", [] { return new CEncoderSettingsDlg(CEncoderSettingsDlg::kMp3Template); }},
        {"More labels", [&doc] { return new CMoreLabelsDlg(*doc); }},
        {"Save As", [&doc] { return new CSaveArchiveDlg(doc.get(), GetArchiveSettings(*doc), u"/o/y.iso"); }},
        {"Create volume", [&volumes] { return new CCreateVolumesDlg(volumes); }},
        {"Password", [] { return new CPasswordDlg(true); }},
        {"Rip audio", [] { return new CRipAudioDlg(false, false); }},
        {"Comment", [&commented] { return new CCommentDlg(commented); }},
        {"Add files", [this] {
             return new CFileFolderSelect(QStringLiteral("Open"), QString::fromStdString(dir_.path()), true);
         }},
        // The program's own file dialogs are Qt's, not the desktop's.
        {"Save file", [this] {
             auto* dialog = new QFileDialog(nullptr, QString(), QString::fromStdString(dir_.path()));
             dialog->setOption(QFileDialog::DontUseNativeDialog);
             dialog->setAcceptMode(QFileDialog::AcceptSave);
             return dialog;
         }},
    };
    struct Row {
        const char* name;
        Qt::DropActions offered;
        Qt::KeyboardModifiers keys;   // Shift proposes the move
    };
    const Row rows[] = {
        {"copy or move", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier},
        {"copy or move, a move proposed", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier},
        {"move only", Qt::MoveAction, Qt::NoModifier},
    };
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir folder && echo kept > folder/dropped.txt");
    const QString path = QString::fromStdString(dir_ / "folder/dropped.txt");
    int boxes = 0;
    for (const auto& [title, make] : dialogs) {
        std::unique_ptr<QWidget> dialog(make());
        dialog->show();
        std::vector<QWidget*> targets;
        for (QWidget* widget : dialog->findChildren<QWidget*>())
            if (widget->acceptDrops()) targets.push_back(widget);   // every page, shown or not
        for (QWidget* target : targets) {
            const bool box = qobject_cast<QLineEdit*>(target) != nullptr;
            boxes += box;
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(title) + ": " + row.name + " on " + target->metaObject()->className() + " " +
                             std::to_string(window::dialogs::CAppDialog::ControlId(target)) +
                             (target->isEnabled() ? "" : " (disabled)"));
                if (auto* edit = qobject_cast<QLineEdit*>(target); edit && !edit->isReadOnly()) edit->setText("before");
                const QString before = TextOf(target);
                QMimeData foreign;
                foreign.setUrls({QUrl::fromLocalFile(path)});
                foreign.setText(path);
                const QPoint at = target->rect().center();
                QDragEnterEvent enter(at, row.offered, &foreign, Qt::LeftButton, row.keys);
                QCoreApplication::sendEvent(target, &enter);
                if (enter.isAccepted()) {
                    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
                }
                QDropEvent drop(QPointF(at), row.offered, &foreign, Qt::LeftButton, row.keys);
                QCoreApplication::sendEvent(target, &drop);
                const Qt::DropAction told = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
                if (row.offered & Qt::CopyAction) {
                    EXPECT_NE(told, Qt::MoveAction);
                    // A box that takes the file takes its path, as a copy.
                    if (told == Qt::CopyAction && box) {
                        EXPECT_TRUE(TextOf(target).contains(path));
                    }
                    if (box && target->isEnabled() && !static_cast<QLineEdit*>(target)->isReadOnly()) {
                        EXPECT_EQ(told, Qt::CopyAction);
                    }
                } else {
                    EXPECT_EQ(told, Qt::IgnoreAction);
                    EXPECT_FALSE(drop.isAccepted());
                    EXPECT_EQ(TextOf(target), before);
                }
                RunOk("grep -qx kept " + ShellQuote(dir_ / "folder/dropped.txt"));
            }
        }
        dialog->hide();
    }
    // The table went through the path boxes, not only the views.
    EXPECT_GE(boxes, 20);
}

}  // namespace
