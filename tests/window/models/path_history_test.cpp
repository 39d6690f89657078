/*
 * Tests PathHistoryList, a bounded, newest-first list of unique paths saved in settings under its
 * name plus a slot index. QV_CONFIG_DIR points the settings at a temporary folder, so each run
 * starts empty.
 */
#include "window/models/path_history.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/settings.h"
#include "tests/support/test_support.h"

namespace {

TEST(PathHistoryList, NewestFirstUniqueAndBounded) {
    qvtest::TempDir config;
    ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    // Holds at most 3 paths under the key ExtractPath.
    window::dialogs::PathHistoryList history(u"ExtractPath", 3);
    history.Load();
    EXPECT_EQ(history.GetCount(), 0u);
    // The repeated /b moves to the front, and /a drops off once a fourth distinct path arrives; /A
    // stays a separate entry.
    for (const char16_t* path : {u"/a", u"/b", u"/A", u"/b", u"/c"}) history.Add(path);
    const std::vector<std::u16string> expected = {u"/c", u"/b", u"/A"};   // case tells folders apart
    EXPECT_EQ(history.Entries(), expected);
    // An index past the end gives an empty string.
    EXPECT_EQ(history.GetAt(7), u"");

    window::dialogs::PathHistoryList again(u"ExtractPath", 3);
    again.Load();
    EXPECT_EQ(again.Entries(), expected);
    // Slots are written as ExtractPath0, ExtractPath1 and so on, newest first.
    EXPECT_EQ(foundation::ReadSettingString(u"ExtractPath0").value_or(u""), u"/c");
    EXPECT_EQ(foundation::ReadSettingString(u"ExtractPath2").value_or(u""), u"/A");

    // Loading stops at the first empty slot.
    foundation::WriteSettingString(u"ExtractPath1", u"");
    // Blanking slot 1 leaves only slot 0 loaded, because loading stops at the first empty slot.
    again.Load();
    EXPECT_EQ(again.GetCount(), 1u);
    ::unsetenv("QV_CONFIG_DIR");
}

}  // namespace
