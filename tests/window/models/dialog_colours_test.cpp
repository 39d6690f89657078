/*
 * Tests the dialog colour helpers. GradientColourAt gives a child's colour from where its top sits
 * between the client top and bottom, clamped to the end colours outside that range.
 * GradientFillRow gives one row's colour in a banded fill. ControlColourRule chooses a fill, a
 * brush and a text background from the control's class, template, id, editability and button
 * style. Halfway between 252,252,254 and 240,240,240 is 246,246,247, which is the brush every
 * gradient case below expects.
 */
#include "window/models/dialog_colours.h"

#include <gtest/gtest.h>

namespace {

using window::dialogs::ControlClass;
using window::dialogs::ControlFill;
using window::dialogs::Rgb;

// Each case is a child top y, a client range from top to bottom, and the expected colour.
TEST(DialogColours, GradientAtTheChildsTop) {
    struct Case {
        int y, top, bottom;
        Rgb expected;
    } cases[] = {
        {0, 0, 100, {252, 252, 254}},  {-5, 0, 100, {252, 252, 254}}, {100, 0, 100, {240, 240, 240}},
        {400, 0, 100, {240, 240, 240}}, {50, 0, 100, {246, 246, 247}}, {60, 10, 110, {246, 246, 247}},
        {1, 0, 3, {248, 248, 249}},
    };
    // {60,10,110} matches {50,0,100}, so only the position relative to top counts. {1,0,3} is one
    // third of the way: 252-12/3 = 248 and 254-14/3 ≈ 249.3, expected as 249. Values below top or
    // past bottom clamp to the end colours.
    for (const Case& c : cases) EXPECT_EQ(window::dialogs::GradientColourAt(c.y, c.top, c.bottom), c.expected) << c.y;
}

TEST(DialogColours, BandedFill) {
    // Row 0 gives the top colour and the last row (299 of 300) the bottom. Heights of 1 and 0 must
    // still give the top colour.
    EXPECT_EQ(window::dialogs::GradientFillRow(0, 300, window::dialogs::kGradientTop, window::dialogs::kGradientBottom), window::dialogs::kGradientTop);
    EXPECT_EQ(window::dialogs::GradientFillRow(299, 300, window::dialogs::kGradientTop, window::dialogs::kGradientBottom),
              window::dialogs::kGradientBottom);
    EXPECT_EQ(window::dialogs::GradientFillRow(0, 1, window::dialogs::kGradientTop, window::dialogs::kGradientBottom), window::dialogs::kGradientTop);
    EXPECT_EQ(window::dialogs::GradientFillRow(0, 0, window::dialogs::kGradientTop, window::dialogs::kGradientBottom), window::dialogs::kGradientTop);
    // Row 50 of 101 rows is exactly halfway across the 100-row span, hence the half colour.
    const Rgb middle = window::dialogs::GradientFillRow(50, 101, window::dialogs::kGradientTop, window::dialogs::kGradientBottom);
    EXPECT_EQ(middle, (Rgb{246, 246, 247}));
}

TEST(DialogColours, ControlRuleTable) {
    // childTop 50 in a 0..100 client area puts every gradient brush at this midpoint.
    const Rgb half{246, 246, 247};
    struct Case {
        const char* what;
        bool styles;
        int templateId;
        ControlClass cls;
        int id;
        bool editable;
        uint32_t style;
        int bottom;
        ControlFill fill;
        Rgb textBackground;
    } cases[] = {
        {"styles off", false, 236, ControlClass::Static, 0, false, 0, 100, ControlFill::Default, {}},
        {"no height", true, 236, ControlClass::Static, 0, false, 0, 0, ControlFill::Default, {}},
        {"static", true, 100, ControlClass::Static, 0, false, 0, 100, ControlFill::Gradient, {}},
        {"editable edit", true, 236, ControlClass::Edit, 0, true, 0, 100, ControlFill::Default, {}},
        {"read-only 236", true, 236, ControlClass::Edit, 0, false, 0, 100, ControlFill::Gradient, {}},
        {"read-only 243", true, 243, ControlClass::Edit, 0, false, 0, 100, ControlFill::Gradient, {}},
        {"read-only 332", true, 332, ControlClass::Edit, 0, false, 0, 100, ControlFill::Gradient, {}},
        {"read-only other", true, 223, ControlClass::Edit, 0, false, 0, 100, ControlFill::Default, {}},
        {"256 field 1078", true, 256, ControlClass::Edit, 1078, false, 0, 100, ControlFill::GradientOpaqueText, half},
        {"256 other field", true, 256, ControlClass::Edit, 1079, false, 0, 100, ControlFill::GradientOpaqueText,
         window::dialogs::kWhite},
        {"check box", true, 1, ControlClass::Button, 0, false, 3, 100, ControlFill::Gradient, {}},
        {"radio", true, 1, ControlClass::Button, 0, false, 9, 100, ControlFill::Gradient, {}},
        {"three-state", true, 1, ControlClass::Button, 0, false, 0x56, 100, ControlFill::Gradient, {}},
        {"push button", true, 1, ControlClass::Button, 0, false, 0, 100, ControlFill::Transparent, {}},
        {"group box", true, 1, ControlClass::Button, 0, false, 7, 100, ControlFill::Transparent, {}},
        {"owner drawn", true, 1, ControlClass::Button, 0, false, 11, 100, ControlFill::Transparent, {}},
        {"other class", true, 1, ControlClass::Other, 0, false, 0, 100, ControlFill::Transparent, {}},
    };
    for (const Case& c : cases) {
        window::dialogs::ControlColourQuery q;
        q.stylesActive = c.styles;
        q.templateId = c.templateId;
        q.controlClass = c.cls;
        q.controlId = c.id;
        q.editable = c.editable;
        q.buttonStyle = c.style;
        // The child top and client top are fixed. Only the bottom varies per case, so a bottom of
        // 0 exercises the no-height rule.
        q.childTop = 50;
        q.clientTop = 0;
        q.clientBottom = c.bottom;
        const window::dialogs::ControlColour answer = window::dialogs::ControlColourRule(q);
        EXPECT_EQ(answer.fill, c.fill) << c.what;
        // The brush is checked only for the two gradient fills; Default and Transparent answers
        // leave it unexamined.
        if (c.fill == ControlFill::Gradient || c.fill == ControlFill::GradientOpaqueText) {
            EXPECT_EQ(answer.brush, half) << c.what;
        }
        if (c.fill == ControlFill::GradientOpaqueText) {
            EXPECT_EQ(answer.textBackground, c.textBackground) << c.what;
        }
    }
}

}  // namespace
