// The encoder settings dialogs over a private settings store: what they show
// for missing, stored and unusable values, and that OK writes only what the
// user changed while Cancel writes nothing.

#include "window/dialogs/encoder_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/settings.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CEncoderSettingsDlg;

// Each test gets its own empty settings folder through QV_CONFIG_DIR, set in the constructor and
// removed in the destructor, so values one test writes never reach another and user.reg starts
// absent.
class EncoderSettingsTest : public ::testing::Test {
protected:
    EncoderSettingsTest() {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        qvtest::EnsureApplication();
    }
    ~EncoderSettingsTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    // Reads the whole user.reg as bytes; if the file does not exist yet, the stream extracts
    // nothing and the result is an empty string, so a before/after comparison still works on a
    // fresh folder.
    std::string UserReg() const {
        std::ifstream in(config_ / "user.reg", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    qvtest::TempDir config_;
};

// Counts matches that may overlap, because each search resumes one character after the last match:
// Count("aaa", "aa") gives 2.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// OK with nothing changed must write only the format value: the second check counts every dword
// line in the file, so any default for the mode or the check boxes written on accept would make it
// 2 or more.
TEST_F(EncoderSettingsTest, Mp3DefaultsShowAndOkStoresOnlyTheShownFormat) {
    CEncoderSettingsDlg dlg(CEncoderSettingsDlg::kMp3Template);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("MP3 Encoder"));
    auto* format = dlg.ControlAs<QComboBox>(1397);
    ASSERT_NE(format, nullptr);
    // The format list holds 21 entries, and the one selected when nothing is stored is "CBR
    // 128Kbps".
    EXPECT_EQ(format->count(), 21);
    EXPECT_EQ(format->currentText(), QStringLiteral("CBR 128Kbps"));
    EXPECT_EQ(dlg.ControlAs<QComboBox>(1398)->currentText(), QStringLiteral("Stereo"));
    EXPECT_TRUE(dlg.ControlAs<QCheckBox>(1150)->isChecked());
    EXPECT_TRUE(dlg.ControlAs<QCheckBox>(1399)->isChecked());
    EXPECT_FALSE(dlg.ControlAs<QCheckBox>(1401)->isChecked());
    EXPECT_FALSE(dlg.ControlAs<QCheckBox>(1402)->isChecked());
    dlg.accept();
    const std::string reg = UserReg();
    EXPECT_EQ(Count(reg, "\"LameEncodeFormat\"=dword:20000080"), 1u) << reg;
    EXPECT_EQ(Count(reg, "=dword:"), 1u) << reg;
}

// Each row picks one entry, accepts, checks the raw stored value, then opens a fresh dialog to see
// that value shown again as the same entry.
TEST_F(EncoderSettingsTest, EveryChoiceIsStoredAndReadBack) {
    struct Row {
        int templateId;
        int comboId;
        const char* choose;
        const char16_t* setting;
        uint32_t stored;
    };
    const Row rows[] = {
        {CEncoderSettingsDlg::kMp3Template, 1397, "Preset:fast extreme", u"LameEncodeFormat", 0x10010100},
        {CEncoderSettingsDlg::kMp3Template, 1397, "ABR 320Kbps", u"LameEncodeFormat", 0x30000140},
        {CEncoderSettingsDlg::kMp3Template, 1398, "Mono", u"LameEncodeMode", 3},
        {CEncoderSettingsDlg::kFlacTemplate, 1396, "8 (slowest, most compression)", u"FlacCompressionLevel", 8},
        {CEncoderSettingsDlg::kFlacTemplate, 1396, "0 (fastest, least compression)", u"FlacCompressionLevel", 0},
        {CEncoderSettingsDlg::kApeTemplate, 1395, "Insane", u"ApeCompressionLevel", 5},
    };
    for (const Row& r : rows) {
        {
            CEncoderSettingsDlg dlg(r.templateId);
            auto* combo = dlg.ControlAs<QComboBox>(r.comboId);
            const int index = combo->findText(QString::fromLatin1(r.choose));
            // findText gives -1 for text that is not in the list; the ASSERT stops the test there
            // rather than selecting nothing.
            ASSERT_GE(index, 0) << r.choose;
            combo->setCurrentIndex(index);
            dlg.accept();
        }
        // 0xDEADBEEF comes back only when nothing is stored, and no row expects it, so a missing
        // write fails this check.
        EXPECT_EQ(foundation::ReadSettingDword(r.setting, 0xDEADBEEF), r.stored) << r.choose;
        CEncoderSettingsDlg again(r.templateId);
        EXPECT_EQ(again.ControlAs<QComboBox>(r.comboId)->currentText(), QString::fromLatin1(r.choose));
    }
    // The check boxes too.
    {
        // Clearing box 1150 and checking box 1402 must store 0 and 1. The fallback 9 differs from
        // both, which proves LameCopyright was never written rather than written as 0.
        CEncoderSettingsDlg dlg(CEncoderSettingsDlg::kMp3Template);
        dlg.ControlAs<QCheckBox>(1150)->setChecked(false);
        dlg.ControlAs<QCheckBox>(1402)->setChecked(true);
        dlg.accept();
    }
    EXPECT_EQ(foundation::ReadSettingDword(u"LameID3V1", 9), 0u);
    EXPECT_EQ(foundation::ReadSettingDword(u"LameOriginal", 9), 1u);
    EXPECT_EQ(foundation::ReadSettingDword(u"LameCopyright", 9), 9u);   // untouched: never written
}

// Each value stored here cannot be shown: 12 is above the highest FLAC level, 8, the all-ones
// dword is too large for the APE list, and the mode is stored as a string where a dword is read.
TEST_F(EncoderSettingsTest, UnusableStoredValuesShowTheFallbackAndStayUnwritten) {
    foundation::WriteSettingDword(u"FlacCompressionLevel", 12);
    foundation::WriteSettingDword(u"ApeCompressionLevel", 0xFFFFFFFF);
    foundation::WriteSettingString(u"LameEncodeMode", u"2");
    struct Row {
        int templateId;
        int comboId;
        const char* shown;
    };
    const Row rows[] = {
        {CEncoderSettingsDlg::kFlacTemplate, 1396, "5 (default)"},
        {CEncoderSettingsDlg::kApeTemplate, 1395, "High"},
    };
    for (const Row& r : rows) {
        // The file text is captured per row, so accepting must leave the unusable value as it is
        // and add nothing else.
        const std::string before = UserReg();
        CEncoderSettingsDlg dlg(r.templateId);
        EXPECT_EQ(dlg.ControlAs<QComboBox>(r.comboId)->currentText(), QString::fromLatin1(r.shown));
        dlg.accept();
        EXPECT_EQ(UserReg(), before) << r.shown;
    }
    // The mode stored as a string is shown as "Stereo", the same entry the first test sees when
    // nothing is stored.
    CEncoderSettingsDlg mp3(CEncoderSettingsDlg::kMp3Template);
    EXPECT_EQ(mp3.ControlAs<QComboBox>(1398)->currentText(), QStringLiteral("Stereo"));
}

// All three templates must open at least 300 pixels wide; with QV_SCREENSHOT_DIR set, each is also
// saved as encoder_<templateId>.png.
TEST_F(EncoderSettingsTest, LooksRight) {
    const char* shots = std::getenv("QV_SCREENSHOT_DIR");
    for (int templateId : {CEncoderSettingsDlg::kMp3Template, CEncoderSettingsDlg::kFlacTemplate,
                           CEncoderSettingsDlg::kApeTemplate}) {
        CEncoderSettingsDlg dlg(templateId);
        dlg.show();
        EXPECT_GE(dlg.width(), 300);
        if (shots) dlg.grab().save(QString::fromUtf8(shots) + QStringLiteral("/encoder_%1.png").arg(templateId));
    }
}

TEST_F(EncoderSettingsTest, CancelWritesNothing) {
    // A stored format that differs from the default: it must be shown as "ABR 192Kbps", so the
    // dialog really read it before the edits that Cancel throws away.
    foundation::WriteSettingDword(u"LameEncodeFormat", 0x300000C0);
    const std::string before = UserReg();
    CEncoderSettingsDlg dlg(CEncoderSettingsDlg::kMp3Template);
    EXPECT_EQ(dlg.ControlAs<QComboBox>(1397)->currentText(), QStringLiteral("ABR 192Kbps"));
    dlg.ControlAs<QComboBox>(1397)->setCurrentIndex(0);
    dlg.ControlAs<QCheckBox>(1401)->setChecked(true);
    dlg.reject();
    // The file is compared byte for byte, so neither the changed format nor the checked box may be
    // written on reject.
    EXPECT_EQ(UserReg(), before);
}

}  // namespace
