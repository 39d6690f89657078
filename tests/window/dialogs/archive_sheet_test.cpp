// The archive property sheet in the modes other than Save Archive: which
// pages each mode shows and where it starts, the Information page against
// the sizes the file system reports for an image xorriso made, and the switch
// that shows or hides the ISO pages.

#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/archive_info_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "foundation/messages_ui.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/models/archive_info.h"
#include "window/models/item_information.h"

namespace {

namespace fc = image::format_code;
using window::dialogs::CArchiveSheet;
using qvtest::RunOk;
using qvtest::ShellQuote;

QStringList TabTitles(const CArchiveSheet& sheet) {
    QStringList titles;
    for (int i = 0; i < sheet.Tabs()->count(); ++i) titles << sheet.Tabs()->tabText(i);
    return titles;
}

QString LabelText(QWidget* page, int id) {
    for (QLabel* label : page->findChildren<QLabel*>())
        if (window::dialogs::CAppDialog::ControlId(label) == id) return label->text();
    return QStringLiteral("<none>");
}

// Same setup as the other dialog fixtures: a temporary config folder and message boxes recorded in
// ui_.
class ArchiveSheetTest : public ::testing::Test {
protected:
    ArchiveSheetTest() : uiScope_(&ui_) {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        qvtest::EnsureApplication();
    }
    ~ArchiveSheetTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    qvtest::TempDir config_;
    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_;
};

TEST_F(ArchiveSheetTest, PagesAndFirstPageByMode) {
    image::DocumentPtr iso(image::NewIsoDocument());
    // All three documents start as ISO documents. Only the format code, and for the archive the
    // UDF flag, tell them apart.
    image::DocumentPtr audio(image::NewIsoDocument());
    audio->formatCode = fc::kAudioCd;
    image::DocumentPtr archive(image::NewIsoDocument());
    archive->formatCode = fc::kArchive;
    archive->udfFlag = false;
    const QString info = QStringLiteral("Information"), adv = QStringLiteral("Advanced"),
                  comment = QStringLiteral("Comment"), isoFs = QStringLiteral("ISO File System"),
                  isoDates = QStringLiteral("ISO Date/Time");
    // Mode 0 shows properties: an audio disc gets only Information, and an archive loses the two
    // ISO pages. Modes 2 and 3 start at Advanced. Mode 4 opens on Comment, index 1. Mode 5 shows
    // Comment alone. Mode 6 gives no pages.
    const struct {
        const char* name;
        image::ImageContext* ctx;
        int mode;
        QStringList pages;
        int first;
    } rows[] = {
        {"properties, ISO image", iso.get(), 0, {info, adv, comment, isoFs, isoDates}, 0},
        {"properties, audio disc", audio.get(), 0, {info}, 0},
        {"properties, archive", archive.get(), 0, {info, adv, comment}, 0},
        {"settings", iso.get(), 2, {adv, comment}, 0},
        {"own settings, no document", nullptr, 3, {adv, comment}, 0},
        {"comment first, ISO image", iso.get(), 4, {adv, comment, isoFs, isoDates}, 1},
        {"comment first, audio disc", audio.get(), 4, {adv, comment}, 1},
        {"comment first, no document", nullptr, 4, {adv, comment}, 1},
        {"comment only", iso.get(), 5, {comment}, 0},
        {"unknown mode", iso.get(), 6, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CArchiveSheet sheet(row.ctx, window::dialogs::ArchiveSettings{}, row.mode);
        EXPECT_EQ(TabTitles(sheet), row.pages);
        // With no pages there is no active page to check.
        if (!row.pages.isEmpty()) {
            EXPECT_EQ(sheet.ActivePageIndex(), row.first);
        }
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Archive Properties"));
    }
    // A sheet without pages ends at once, as cancelled.
    CArchiveSheet empty(iso.get(), window::dialogs::ArchiveSettings{}, 6);
    // exec() returns at once here, so the test does not block on a modal loop.
    EXPECT_EQ(empty.exec(), QDialog::Rejected);
    // The conversion dialogs keep their own password controls.
    CArchiveSheet own(nullptr, window::dialogs::ArchiveSettings{}, 3);
    // show() is needed because isVisible() is false for any widget whose window was never shown.
    // Hiding the password leaves control 1102 visible.
    own.SetPasswordHidden(true);
    own.show();
    QWidget* password = own.Control(1100);
    ASSERT_NE(password, nullptr);
    EXPECT_FALSE(password->isVisible());
    EXPECT_TRUE(own.Control(1102)->isVisible());
}

TEST_F(ArchiveSheetTest, RatioText) {
    const struct {
        uint64_t packed, total;
        const char16_t* text;
    } rows[] = {
        {50, 200, u"25%"},     {333, 1000, u"33%"},  {3000, 1000, u"300%"},
        {0, 1000, u"0%"},      {10, 0, u""},         {window::dialogs::kUnknownPackedSize, 1000, u""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(window::dialogs::ArchiveRatioText(row.packed, row.total), row.text) << row.packed << "/" << row.total;
}

// The page against a real image: the total is what the files hold, the packed
// size what the image takes on disk, the ratio their quotient; the switch
// takes the ISO pages out and puts them back.
TEST_F(ArchiveSheetTest, InformationPageOfAnImage) {
    app::InstallReaders();
    // The files hold 300000 + 5000 + 6 ("hello\n") = 305006 bytes, in three files and one
    // subfolder. The root is not counted as a folder.
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && mkdir -p src/sub && head -c 300000 /dev/urandom > src/a.bin && head -c 5000 /dev/zero > src/sub/b"
          " && echo hello > src/sub/c.txt && xorriso -as mkisofs -quiet -J -R -o t.iso src");
    ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir_ / "t.iso")));
    image::ImageContext* ctx = image::g_CurrentDocument;
    // The total is summed by find and awk apart from the code under test, then checked against
    // 305006.
    const uint64_t total = std::stoull(RunOk("cd " + ShellQuote(dir_ / "src") + " && find . -type f -printf '%s\\n' "
                                             "| awk '{ s += $1 } END { print s }'"));
    const uint64_t packed = std::filesystem::file_size(dir_ / "t.iso");

    CArchiveSheet sheet(ctx, window::dialogs::GetArchiveSettings(*ctx), window::dialogs::kSheetProperties);
    sheet.show();
    window::dialogs::CArchiveInfoPage* page = sheet.InfoPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->Initialised());
    EXPECT_EQ(LabelText(page, 1028), QStringLiteral("CD/DVD/BD Image File"));
    EXPECT_EQ(LabelText(page, 1048), QStringLiteral("3 Files, 1 Folders"));
    EXPECT_TRUE(LabelText(page, 1034).endsWith(QStringLiteral("(305,006 bytes)"))) << LabelText(page, 1034).toStdString();
    EXPECT_EQ(total, 305006u);
    EXPECT_TRUE(LabelText(page, 1449).contains(QString::fromStdU16String(window::dialogs::InformationSizeText(packed))));
    // int() truncates the same way the page is expected to, for example 0.987 gives 98%.
    EXPECT_EQ(LabelText(page, 1450), QString::number(int(double(packed) / double(total) * 100)) + QLatin1Char('%'));

    QCheckBox* isoPages = page->IsoPagesBox();
    // The box starts checked with all 5 tabs. Unchecking it removes the 2 ISO pages, leaving 3.
    // Checking it again puts them back at the end.
    ASSERT_TRUE(isoPages->isChecked());
    EXPECT_EQ(sheet.Tabs()->count(), 5);
    isoPages->click();
    EXPECT_FALSE(sheet.IsoPagesShown());
    EXPECT_EQ(sheet.Tabs()->count(), 3);
    isoPages->click();
    EXPECT_TRUE(sheet.IsoPagesShown());
    EXPECT_EQ(TabTitles(sheet).last(), QStringLiteral("ISO Date/Time"));
    // The document is closed and the readers removed so the next test starts with no current
    // document and no readers.
    sheet.reject();
    app::CloseDocument();
    app::UninstallReaders();
}

// Archive Settings on the current document: the sheet opens on the Comment
// page; OK writes the comment into the document and marks it modified;
// Cancel leaves it as it was.
TEST_F(ArchiveSheetTest, PropertiesCommandWritesTheSettingsBack) {
    app::InstallReaders();
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir src && echo one > src/a.txt && xorriso -as mkisofs -quiet -o t.iso src");
    ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir_ / "t.iso")));
    image::ImageContext* ctx = image::g_CurrentDocument;
    // The timer must be queued before RunArchivePropertiesCommand, because that call blocks in the
    // sheet's modal loop. The single shot runs inside that loop and finds the sheet as the active
    // modal widget. A failed ASSERT there only leaves the lambda.
    auto answer = [](bool accept) {
        QTimer::singleShot(0, [accept] {
            auto* sheet = qobject_cast<CArchiveSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->Tabs()->tabText(sheet->ActivePageIndex()), QStringLiteral("Comment"));
            sheet->ControlAs<QPlainTextEdit>(1153)->setPlainText(QStringLiteral("from the sheet"));
            if (accept) sheet->accept();
            else sheet->reject();
        });
    };
    answer(false);
    // Cancel returns 0 and leaves the document unmodified with no comment. OK below returns 1,
    // sets modified, and stores the typed comment.
    EXPECT_EQ(window::dialogs::RunArchivePropertiesCommand(nullptr, window::dialogs::kSheetCommentFirst), 0);
    EXPECT_EQ(ctx->modified, 0);
    EXPECT_TRUE(window::dialogs::GetArchiveSettings(*ctx).comment.empty());
    answer(true);
    EXPECT_EQ(window::dialogs::RunArchivePropertiesCommand(nullptr, window::dialogs::kSheetCommentFirst), 1);
    EXPECT_NE(ctx->modified, 0);
    const window::dialogs::ArchiveSettings stored = window::dialogs::GetArchiveSettings(*ctx);
    EXPECT_EQ(stored.comment, "from the sheet");
    app::CloseDocument();
    app::UninstallReaders();
}

}  // namespace
