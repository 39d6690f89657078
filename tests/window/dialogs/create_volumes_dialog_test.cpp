// The next-volume dialog of a pausing split save: it shows the proposed path,
// the size and the pause; "Autodetect" asks for the pause; a size it cannot
// use or a volume that cannot be made keeps it open (the user told why); OK
// makes the volume at the path as edited and hands back the size and pause;
// Cancel changes nothing. With QV_SHOT_DIR set the dialog is saved there.

#include "window/dialogs/create_volumes_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/messages_scripted.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CCreateVolumesDlg;

// Each row gets a fresh question: path /tmp/x.part02.daa, 1048576 bytes and pause on. Its create
// callback records every path it is asked to make and answers with the row's createWorks.
TEST(CreateVolumesDialog, OkMakesTheVolumeWhereTheUserSaysWithTheSizeFromHere) {
    qvtest::EnsureApplication();
    foundation::ScriptedUiServices ui;
    // The scripted services collect every message box, so the count before and after accept gives
    // the boxes that one row showed.
    foundation::ScopedServices<foundation::SetUiServices> scope{&ui};
    struct Row {
        const char* name;
        const char* path;          // typed into the path box; null leaves it
        const char* size;          // typed; null chooses "Autodetect"
        bool pause;
        bool createWorks;
        bool closes;
        size_t boxes;
        int64_t volumeSize;        // handed back when it closes
        bool pauseBack;
    };
    // Sizes are read in binary units: "10M" is 10 × 1048576 = 10485760. A preset label is read by
    // its leading number, so 4482 × 1048576 = 4699717632. Autodetect hands back -1. "1.5M" and
    // "127K" are each refused with one box, and the dialog stays open.
    const Row rows[] = {
        {"proposed path, 10M, no pause", nullptr, "10M", false, true, true, 0, 10485760, false},
        {"edited path, preset label", "/media/disk2/x.part02.daa", "4482M - DVD-4.7G", true, true, true, 0,
         4699717632, true},
        {"autodetect asks for the pause", nullptr, nullptr, false, true, true, 0, -1, true},
        {"size refused", nullptr, "1.5M", false, true, false, 1, 0, false},
        {"size too small", nullptr, "127K", false, true, false, 1, 0, false},
        {"volume cannot be made", "/no/such/folder/x.part02.daa", "10M", false, false, false, 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        foundation::CreateVolumeQuestion question;
        question.path = u"/tmp/x.part02.daa";
        question.volumeSize = 1048576;
        question.pause = true;
        std::vector<std::u16string> made;
        question.create = [&](std::u16string_view at) {
            made.emplace_back(at);
            return row.createWorks;
        };
        const size_t boxes = ui.Boxes().size();
        CCreateVolumesDlg dlg(question);
        dlg.show();
        auto* path = dlg.ControlAs<QLineEdit>(CCreateVolumesDlg::kPathEdit);
        auto* size = dlg.ControlAs<QComboBox>(CCreateVolumesDlg::kSizeBox);
        auto* pause = dlg.ControlAs<QCheckBox>(CCreateVolumesDlg::kPauseBox);
        ASSERT_TRUE(path && size && pause);
        EXPECT_EQ(path->text(), QStringLiteral("/tmp/x.part02.daa"));
        // The incoming 1048576 bytes shows as "1M", and item 0, the Autodetect entry, carries -1.
        EXPECT_EQ(size->currentText(), QStringLiteral("1M"));
        EXPECT_EQ(size->itemData(0).toLongLong(), -1);
        if (row.path) path->setText(QString::fromUtf8(row.path));
        pause->setChecked(row.pause);
        if (row.size) {
            size->setEditText(QString::fromUtf8(row.size));
        } else {
            size->setCurrentIndex(0);
            // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it
            // is emitted by hand; the dialog's answer is to check the pause box.
            emit size->activated(0);
            EXPECT_TRUE(pause->isChecked());
        }
        // accept checks the size and tries to make the volume; a refusal or a failed create leaves
        // the dialog visible.
        dlg.accept();
        EXPECT_EQ(!dlg.isVisible(), row.closes);
        EXPECT_EQ(ui.Boxes().size() - boxes, row.boxes);
        const std::u16string expectedPath = row.path ? QString::fromUtf8(row.path).toStdU16String()
                                                     : std::u16string(u"/tmp/x.part02.daa");
        // When no box was shown, or when create failed, create must have been called exactly once.
        // A refused size may return before calling it.
        if (row.boxes == 0 || !row.createWorks) {
            ASSERT_EQ(made.size(), 1u);
        }
        if (!made.empty()) {
            EXPECT_EQ(made[0], expectedPath);
        }
        // A dialog kept open must leave the question's path and size as they came in.
        if (!row.closes) {
            EXPECT_EQ(question.volumeSize, 1048576);
            EXPECT_EQ(question.path, u"/tmp/x.part02.daa");
            continue;
        }
        // Once the dialog closes, the question carries the path as edited, together with the size
        // and pause chosen in the dialog.
        EXPECT_EQ(question.path, expectedPath);
        EXPECT_EQ(question.volumeSize, row.volumeSize);
        EXPECT_EQ(question.pause, row.pauseBack);
    }
}

TEST(CreateVolumesDialog, CancelChangesNothingAndMakesNoVolume) {
    qvtest::EnsureApplication();
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> scope{&ui};
    foundation::CreateVolumeQuestion question;
    question.path = u"/tmp/x.part03.mzp";
    // A size of -1 is expected to open on the Autodetect entry at index 0.
    question.volumeSize = -1;
    bool made = false;
    // The callback records that it ran and reports success.
    question.create = [&](std::u16string_view) { return made = true; };
    CCreateVolumesDlg dlg(question);
    dlg.show();
    EXPECT_EQ(dlg.ControlAs<QComboBox>(CCreateVolumesDlg::kSizeBox)->currentIndex(), 0);
    EXPECT_TRUE(dlg.ControlAs<QCheckBox>(CCreateVolumesDlg::kPauseBox)->isChecked());
    if (const char* shots = std::getenv("QV_SHOT_DIR")) dlg.grab().save(QString::fromUtf8(shots) + "/create_volumes.png");
    // Rejecting gives result 0. It makes no volume, shows no box and leaves the size at -1.
    dlg.reject();
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(question.volumeSize, -1);
    EXPECT_TRUE(ui.Boxes().empty());
}

}  // namespace
