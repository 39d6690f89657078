// The small controls the dialogs and the player bar are built from: the
// drawn progress bar, the time-code field, the slider that follows the
// mouse, the link label and the owner-drawn button base.

#include <QDialog>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/window/qt_application.h"
#include "window/dialogs/app_dialog.h"
#include "window/faces/bitmap_slider.h"
#include "window/dialogs/link_label.h"
#include "window/dialogs/owner_draw_button.h"
#include "window/dialogs/skin_progress_ctrl.h"
#include "window/dialogs/time_code_edit.h"

namespace {

using namespace window::dialogs;
using window::CBitmapSlider;

// Counts the paint events that reach the widget it is installed on; it returns false so each paint
// still reaches the widget, and the count shows whether a call caused a redraw.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// On a 200-pixel bar at position 50 the filled part is expected to be 100 pixels wide, so x=10
// shows the bar colour and x=190 the empty colour.
TEST(SkinProgress, HalfwayFillsHalfAndSplitsTheText) {
    qvtest::EnsureApplication();
    CSkinProgressCtrl bar;
    bar.SetBarColour(QColor(0, 0, 200));
    bar.SetEmptyColour(QColor(255, 255, 255));
    bar.SetTextColours(QColor(0, 0, 200), QColor(255, 255, 255));
    bar.resize(200, 24);
    bar.SetPosition(50);
    EXPECT_EQ(bar.FilledWidth(), 100);
    EXPECT_EQ(bar.ShownText(), QStringLiteral("50%"));
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(image.pixelColor(10, 2), QColor(0, 0, 200));
    EXPECT_EQ(image.pixelColor(190, 2), QColor(255, 255, 255));
    // The text straddles the edge: white glyph pixels over the bar, blue ones
    // over the empty part.
    bool whiteOverBar = false, blueOverEmpty = false;
    // The scan covers a band around the fill edge at x=100 where the centred "50%" lies; glyphs
    // left of the edge are expected in white and those right of it in blue.
    for (int y = 4; y < 20; ++y)
        for (int x = 80; x < 120; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (x < 100 && c == QColor(255, 255, 255)) whiteOverBar = true;
            if (x >= 100 && c == QColor(0, 0, 200)) blueOverEmpty = true;
        }
    EXPECT_TRUE(whiteOverBar);
    EXPECT_TRUE(blueOverEmpty);

    // A picture is saved only when QV_SCREENSHOT_DIR is set, so an ordinary run writes no file.
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) image.save(QString::fromUtf8(shots) + "/skin_progress.png");
    // With a prefix and a caption set, the shown text is the prefix followed by the caption, and
    // the percentage no longer appears.
    bar.SetPrefix(QStringLiteral("Burning "));
    bar.SetCaption(QStringLiteral("Done"));
    EXPECT_EQ(bar.ShownText(), QStringLiteral("Burning Done"));
}

// The bar is shown and exposed before the counter is installed, so paints from the first show are
// not counted.
TEST(SkinProgress, RedrawsOnlyWhenTheWidthChanges) {
    qvtest::EnsureApplication();
    CSkinProgressCtrl bar;
    bar.resize(200, 20);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    PaintCounter counter;
    bar.installEventFilter(&counter);
    // SetPosition hands back the previous position: 0 before the first call, then 30. Setting 30
    // again leaves the filled width unchanged, so the paint count must not grow.
    EXPECT_EQ(bar.SetPosition(30), 0);
    const int afterFirst = counter.paints;
    EXPECT_GE(afterFirst, 1);
    EXPECT_EQ(bar.SetPosition(30), 30);
    EXPECT_EQ(counter.paints, afterFirst);
}

// A range of 10 to 10 has no width and fills nothing. Positions are clamped to the range: 150 in
// 0..100 gives the full 200 pixels, and -5 gives 0.
TEST(SkinProgress, EmptyOrReversedRangeFillsNothing) {
    qvtest::EnsureApplication();
    CSkinProgressCtrl bar;
    bar.resize(200, 20);
    bar.SetRange(10, 10);
    bar.SetPosition(10);
    EXPECT_EQ(bar.FilledWidth(), 0);
    bar.SetRange(0, 100);
    bar.SetPosition(150);   // beyond the range: full, never wider
    EXPECT_EQ(bar.FilledWidth(), 200);
    bar.SetPosition(-5);
    EXPECT_EQ(bar.FilledWidth(), 0);
}

// The field keeps the "01:23.45" layout: digits overwrite in place, separators stay, and typing
// never changes the text's length.
TEST(TimeCodeEdit, TakesDigitsAndSwallowsTheRest) {
    qvtest::EnsureApplication();
    CTimeCodeEdit edit;
    edit.setText(QStringLiteral("01:23.45"));
    edit.show();
    edit.setCursorPosition(3);
    QTest::keyClick(&edit, Qt::Key_7);
    EXPECT_EQ(edit.text(), QStringLiteral("01:03.45"));
    // A typed digit marks the field as modified.
    EXPECT_TRUE(edit.Modified());
    // Letters and punctuation are swallowed, so the text stays exactly as it was.
    QTest::keyClicks(&edit, QStringLiteral("ab-;"));
    EXPECT_EQ(edit.text(), QStringLiteral("01:03.45"));
    edit.setCursorPosition(6);
    QTest::keyClicks(&edit, QStringLiteral("99"));
    EXPECT_EQ(edit.text(), QStringLiteral("01:03.09"));
    // Backspace puts a space where a digit was instead of shortening the text, which stays eight
    // characters long.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("01:03. 0"));
}

// A click anywhere on the track jumps the value straight to that point rather than stepping toward
// it.
TEST(BitmapSlider, ClickJumpsAndReportsTheCodes) {
    qvtest::EnsureApplication();
    CBitmapSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.resize(200, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    std::vector<int> codes;
    // Only the code argument of each Scrolled signal is recorded, in the order the codes arrive.
    QObject::connect(&slider, &CBitmapSlider::Scrolled, [&](int code, int) { codes.push_back(code); });

    const QPoint farRight(slider.width() - 1, slider.height() / 2);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, farRight);
    EXPECT_EQ(slider.value(), 100);
    // One click reports a track, then the end of tracking, then the final position, in that order.
    EXPECT_EQ(codes, (std::vector<int>{CBitmapSlider::kThumbTrack, CBitmapSlider::kEndTrack,
                                        CBitmapSlider::kThumbPosition}));

    // A click that changes nothing tells nothing.
    codes.clear();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, farRight);
    // The second click lands where the value already is, so no code is reported.
    EXPECT_TRUE(codes.empty());

    // Left edge: the minimum; the middle: about half.
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(0, slider.height() / 2));
    EXPECT_EQ(slider.value(), 0);
    // ValueAt maps a point to a value: the middle of a 200-pixel track in 0..100 is expected
    // within 3 of 50.
    EXPECT_NEAR(slider.ValueAt(QPoint(slider.width() / 2, 5)), 50, 3);
}

// While the button is held, every move reports only kThumbTrack. The release then adds kEndTrack
// and kThumbPosition as the last two codes.
TEST(BitmapSlider, DragReportsTrackUntilRelease) {
    qvtest::EnsureApplication();
    CBitmapSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.resize(200, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    std::vector<int> codes;
    QObject::connect(&slider, &CBitmapSlider::Scrolled, [&](int code, int) { codes.push_back(code); });
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseMove(&slider, QPoint(100, 12));
    QTest::mouseMove(&slider, QPoint(150, 12));
    ASSERT_FALSE(codes.empty());
    for (int code : codes) EXPECT_EQ(code, CBitmapSlider::kThumbTrack);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(150, 12));
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], CBitmapSlider::kEndTrack);
    EXPECT_EQ(codes.back(), CBitmapSlider::kThumbPosition);
}

TEST(LinkLabel, LookByIdAndHitOnlyOverTheText) {
    qvtest::EnsureApplication();
    // Id 1459 alone sets both the text and the look of the label: underlined, bold and pure blue.
    CLinkLabel install(1459);
    EXPECT_EQ(install.text(), QStringLiteral("Install Quendravine Virtual Drive(Freeware)..."));
    EXPECT_TRUE(install.font().underline());
    EXPECT_EQ(install.font().weight(), QFont::Bold);
    EXPECT_EQ(install.TextColour(), QColor(0, 0, 0xFF));

    // With an explicit text and id 1326, the label is not underlined.
    CLinkLabel link(1326, QStringLiteral("example"));
    EXPECT_FALSE(link.font().underline());
    link.resize(400, 40);
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    // A paint is forced before TextRect is read, and the rectangle is expected to fit the word
    // rather than the whole 400-pixel label.
    link.repaint();
    const QRect text = link.TextRect();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LT(text.width(), 200);   // the word, not the whole label
    // HitTest takes global coordinates, hence mapToGlobal. A point far to the right of the word,
    // at x=390, is inside the label but not a hit.
    EXPECT_TRUE(link.HitTest(link.mapToGlobal(text.center())));
    EXPECT_FALSE(link.HitTest(link.mapToGlobal(QPoint(390, 20))));
    QSignalSpy clicked(&link, &CLinkLabel::Clicked);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(390, 20));
    // A click outside the text emits no Clicked signal; a click on the text emits exactly one.
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(&link, Qt::LeftButton, {}, text.center());
    EXPECT_EQ(clicked.count(), 1);
}

TEST(OwnerDrawButton, KeepsItsKindsKeyboardBehaviour) {
    qvtest::EnsureApplication();
    struct Row {
        int style;
        int type;
        bool isDefault;
        int code;
    };
    // Each row pairs a style with the kind, default flag and dialog code expected back. A group
    // box reports the static code, and a plain push button reports the undefined-push code.
    const Row rows[] = {
        {COwnerDrawButton::kDefaultPushButton, COwnerDrawButton::kPushButton, true, COwnerDrawButton::kCodeDefaultPush},
        {COwnerDrawButton::kPushButton, COwnerDrawButton::kPushButton, false, COwnerDrawButton::kCodeUndefinedPush},
        {COwnerDrawButton::kAutoRadioButton, COwnerDrawButton::kAutoRadioButton, false, COwnerDrawButton::kCodeRadio},
        {COwnerDrawButton::kGroupBox, COwnerDrawButton::kGroupBox, false, COwnerDrawButton::kCodeStatic},
    };
    for (const Row& r : rows) {
        COwnerDrawButton button;
        // With 0x10000 ORed into each style, the expected kind, default flag and code are still
        // those of the bare style.
        button.Subclass(r.style | 0x10000);
        EXPECT_EQ(button.GetButtonType(), r.type) << r.style;
        EXPECT_EQ(button.IsDefault(), r.isDefault) << r.style;
        EXPECT_EQ(button.DialogCode(), r.code) << r.style;
    }

    // Enter still presses the default button of a dialog.
    QDialog dialog;
    // The layout and both buttons are parented to the dialog, which deletes them when it is
    // destroyed.
    auto* layout = new QVBoxLayout(&dialog);
    auto* other = new COwnerDrawButton;
    other->Subclass(COwnerDrawButton::kPushButton);
    auto* ok = new COwnerDrawButton;
    ok->Subclass(COwnerDrawButton::kDefaultPushButton);
    layout->addWidget(other);
    layout->addWidget(ok);
    QSignalSpy pressed(ok, &QPushButton::clicked);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Return pressed on the dialog clicks the button subclassed as default, even though the other
    // button comes first in the layout.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(ok->DialogCode(), COwnerDrawButton::kCodeDefaultPush);
    // Changing the style to a plain push button clears the default flag.
    ok->SetButtonStyle(COwnerDrawButton::kPushButton);
    EXPECT_FALSE(ok->IsDefault());
}

}  // namespace
