/*
 * Checks that a language file found in the install folder's Lang directory retranslates a dialog's
 * widgets by their control id, and that the main window's placement survives a save and load
 * unchanged. The fixture points the config folder at a temporary directory, clears the locale
 * variables and resets language and placement state, so each test starts with no language chosen.
 * It also records the temporary install folder in the registry, which is where LoadLanguageFiles
 * looks for the .lng file the test writes. TearDown resets the language state again so a loaded
 * file does not leak into later tests.
 */
#include "window/faces/language_ui.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "foundation/language.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "foundation/settings_window_placement.h"
#include "window/faces/control_id.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/window_placement.h"
#include "platform/text.h"
#include "tests/foundation/language_file_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

using namespace foundation;
using langtest::LangFileBuilder;

namespace {

class WindowLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        // Cleared so the locale of the machine running the tests cannot choose a language ahead of
        // the setting the test writes.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        ResetLanguageStateForTests();
        ResetMainWindowPlacementForTests();
        RegistryWrite(RegistryHive::LocalMachine, kInstallKey, u"Install_Dir",
                      RegistryValue::String(platform::Utf8ToUtf16(install.path())));
        mkdir((install / "Lang").c_str(), 0700);
    }
    void TearDown() override {
        ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    qvtest::TempDir config;
    qvtest::TempDir install;
};

// Tags a widget with the control id property that TranslateDialog reads, returning it so each
// widget is built and tagged in one expression.
QWidget* WithId(QWidget* widget, int id) {
    widget->setProperty(window::kControlIdProperty, id);
    return widget;
}

TEST_F(WindowLanguage, DialogsAreTranslatedByControlId) {
    // Language 1031 with two plain strings and an owner 300 table for ids 1001 to 1004; the font
    // size 200 is outside 1..72, which the font check at the end relies on.
    const std::vector<uint8_t> german =
        LangFileBuilder::Language(1031, u"German", u"Deutsch")
            .Strings({{30870, u"Jawohl"}, {30880, u"Abbrechen"}})
            .Owner(300, {{1001, std::nullopt, u"Quelle:"}, {1002, std::nullopt, u"nie"},
                         {1003, std::nullopt, u"Optionen"}, {1004, std::nullopt, u"bleibt"}})
            .FontSize(200)
            .Build();
    qvtest::WriteFileBytes(install / "Lang/German.lng", german.data(), german.size());
    // The Language setting names the file's language id, so LoadLanguageFiles makes this file the
    // current one.
    WriteSettingDword(u"Language", 1031);
    LoadLanguageFiles();
    ASSERT_TRUE(CurrentLangFile());

    QDialog dialog;
    auto* label = static_cast<QLabel*>(WithId(new QLabel(QStringLiteral("Source:"), &dialog), 1001));
    auto* edit = static_cast<QLineEdit*>(WithId(new QLineEdit(QStringLiteral("user data"), &dialog), 1002));
    auto* group = static_cast<QGroupBox*>(WithId(new QGroupBox(QStringLiteral("Options"), &dialog), 1003));
    // OK (id 1) and Cancel (id 2) have no entries in owner 300's table, yet the test expects
    // strings 30870 and 30880 on them; OK sits inside the group box, so nested children are
    // reached too.
    auto* ok = static_cast<QPushButton*>(WithId(new QPushButton(QStringLiteral("OK"), group), 1));
    auto* cancel = static_cast<QPushButton*>(WithId(new QPushButton(QStringLiteral("Cancel"), &dialog), 2));
    auto* browse = static_cast<QPushButton*>(WithId(new QPushButton(QStringLiteral("..."), &dialog), 1004));
    auto* plain = new QLabel(QStringLiteral("no id"), &dialog);
    EXPECT_EQ(window::TranslateDialog(&dialog, 300), 1);
    EXPECT_EQ(label->text(), QStringLiteral("Quelle:"));
    EXPECT_EQ(edit->text(), QStringLiteral("user data"));   // edit boxes hold data, never texts
    EXPECT_EQ(group->title(), QStringLiteral("Optionen"));
    EXPECT_EQ(ok->text(), QStringLiteral("Jawohl"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
    // The test expects the "..." caption to stay even though id 1004 has an entry in the table.
    EXPECT_EQ(browse->text(), QStringLiteral("..."));
    EXPECT_EQ(plain->text(), QStringLiteral("no id"));
    // A font size outside 1..72 from the file gives 8 points.
    window::CreateUIFont(u"DejaVu Sans", 200);
    EXPECT_EQ(QApplication::font().pointSize(), 8);
}

TEST_F(WindowLanguage, PlacementRoundTripsWithoutGrowing) {
    QWidget window;
    window.move(40, 50);
    window.resize(600, 400);
    ASSERT_TRUE(window::SavePlacementOf(window));
    // Dropping the held placement makes the load below come from what SavePlacementOf stored.
    ResetMainWindowPlacementForTests();
    // A 4000 by 4000 work area holds the whole saved rectangle at 40,50 with size 600 by 400.
    const std::optional<WindowPlacementRecord> loaded = LoadMainWindowPlacement({0, 0, 4000, 4000});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->left, 40);
    EXPECT_EQ(loaded->top, 50);
    EXPECT_EQ(loaded->width, 600);
    EXPECT_EQ(loaded->height, 400);
    EXPECT_EQ(loaded->maximized, 0);
    QWidget again;
    // A fresh widget must get the same size and position back, so a save and load cycle never
    // grows the window.
    window::ApplyPlacement(again, *loaded);
    EXPECT_EQ(again.size(), QSize(600, 400));
    EXPECT_EQ(again.pos(), QPoint(40, 50));
}

}  // namespace
