// The console primitives over pipes: the exact bytes of the progress line, the
// answers of the question with its choices, end of input, and a front end that
// has gone away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/console.h"
#include "platform/text.h"

namespace foundation {
namespace {

// Each test gets two fresh pipes: the console reads from in_[0] and writes to out_[1]; tests feed
// input through in_[1] and read what was written from out_[0].
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(in_), 0);
        ASSERT_EQ(pipe(out_), 0);
        // A non-blocking read end lets Output() stop when the pipe is empty: read then returns -1
        // instead of waiting for more data.
        fcntl(out_[0], F_SETFL, O_NONBLOCK);
        // Console state is reset before the streams are set and again in TearDown, so progress
        // values or streams left by one test do not reach the next.
        ResetConsoleForTests();
        SetConsoleStreams(in_[0], out_[1]);
    }
    void TearDown() override {
        ResetConsoleForTests();
        // Descriptors already closed by a test are stored as -1 and skipped here, so none is
        // closed twice.
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0) close(fd);
    }
    void Feed(const std::string& text) {
        ASSERT_EQ(write(in_[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void EndInput() {
        // Closing the write end makes the console's next read see end of input; in_[1] becomes -1
        // so TearDown leaves it alone.
        close(in_[1]);
        in_[1] = -1;
    }
    std::string Output() {
        // Drains only what was written since the last call, so one test can check its output piece
        // by piece.
        std::string all;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(out_[0], buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, size_t(n));
        }
        return all;
    }

    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
};

TEST_F(ConsoleTest, WriteFormatsWideTextAsUtf8) {
    // The expected bytes show %s taking a wide string and "\r\n" coming out as "\n".
    ConsoleWrite(u"%s: %d%%\r\n", u"Gr\u00fc\u00dfe", 42);
    EXPECT_EQ(Output(), "Gr\xc3\xbc\xc3\x9f" "e: 42%\n");
}

// Text written as UTF-8 (the listings) escapes the echo markers it holds
// exactly as wide text does, so data never switches the user's echo.
TEST_F(ConsoleTest, Utf8WriteEscapesMarkersAsWideWriteDoes) {
    const char16_t* rows[] = {u"<E0>", u"a<E1>b", u"<<E0><E1>", u"<E2><E", u"<E0", u"x<", u"<", u"",
                              u"\u00dc<E1>\u00fc<DIR><E0>"};
    for (const char16_t* row : rows) {
        ConsoleWriteString(row);
        const std::string wide = Output();
        ConsoleWriteUtf8(platform::Utf16ToUtf8(row));
        EXPECT_EQ(Output(), wide);
        EXPECT_EQ(wide, platform::Utf16ToUtf8(EscapeEchoMarkers(row)));
    }
}

TEST_F(ConsoleTest, ProgressLineBytes) {
    ConsoleProgressBegin(u"Writing", 200);
    ConsoleProgressAdd(1);     // 0 %: printed once after the title
    ConsoleProgressAdd(1);     // 2 * 100 / 200 = 1 %
    ConsoleProgressAdd(0);     // unchanged: nothing
    ConsoleProgressSet(500);   // clamped to 100
    ConsoleProgressEnd();
    const std::string bs = "\b\b\b\b\b\b";
    // The title carries its own 0% field; every later value is a six-column field after six
    // backspaces, and End writes the last value once more.
    EXPECT_EQ(Output(), "Writing ...     0%" + bs + "    0%" + bs + "    1%" + bs + "  100%" + bs + "  100%");

    ConsoleProgressPercent(5, 0);    // no total: nothing
    ConsoleProgressPercent(1, 3);
    ConsoleProgressPercent(1, 3);    // same value: nothing
    ConsoleProgressTitle(u"Next");   // forgets the last value
    ConsoleProgressPercent(1, 3);
    // 1 of 3 gives 33%; the new title starts again at 0%, and 33% is written again because the
    // last value was forgotten.
    EXPECT_EQ(Output(), bs + "   33%" + "Next ...     0%" + bs + "   33%");
}

TEST_F(ConsoleTest, TickAtMostOncePerSecond) {
    ConsoleProgressTick();
    ConsoleProgressTick();
    ConsoleProgressTick();
    // Three ticks within the same second give one dot.
    EXPECT_EQ(Output(), ".");
}

struct AskRow {
    const char* input;
    uint32_t choices;
    int32_t expected;
    // An answer that is unknown or not among the offered choices makes the question be written
    // again.
    int asked;   // how many times the question was written
};

class ConsoleAsk : public ConsoleTest, public ::testing::WithParamInterface<AskRow> {};

TEST_P(ConsoleAsk, MapsAnswers) {
    const AskRow row = GetParam();
    Feed(row.input);
    EndInput();
    EXPECT_EQ(ConsoleAskString(u"Overwrite? ", row.choices), row.expected);
    const std::string out = Output();
    size_t count = 0;
    for (size_t at = out.find("Overwrite? "); at != std::string::npos; at = out.find("Overwrite? ", at + 1))
        ++count;
    EXPECT_EQ(int(count), row.asked) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleAsk,
    ::testing::Values(AskRow{"y\n", kChoiceYes | kChoiceNo, kChoiceYes, 1},
                      AskRow{"YES\r\n", kChoiceYes | kChoiceNo, kChoiceYes, 1},
                      AskRow{"No\n", kChoiceYes | kChoiceNo, kChoiceNo, 1},
                      AskRow{"c\n", kChoiceOk | kChoiceCancel, kChoiceCancel, 1},
                      AskRow{"cancel\n", kChoiceOk | kChoiceCancel, kChoiceCancel, 1},
                      AskRow{" ok \n", kChoiceOk | kChoiceCancel, kChoiceOk, 1},
                      AskRow{"maybe\ny\n", kChoiceYes | kChoiceNo, kChoiceYes, 2},
                      AskRow{"y\nok\n", kChoiceOk | kChoiceCancel, kChoiceOk, 2},   // y not offered
                      AskRow{"", kChoiceYes | kChoiceNo, kChoiceCancel, 1},          // end of input
                      AskRow{"what\n", kChoiceYes | kChoiceNo, kChoiceCancel, 2}));

TEST_F(ConsoleTest, QuestionShowsOfferedChoices) {
    Feed("n\n");
    EXPECT_EQ(ConsoleAskString(u"Go on? ", kChoiceYes | kChoiceNo | kChoiceOk | kChoiceCancel), kChoiceNo);
    EXPECT_EQ(Output(), "Go on? (y/n/Ok/Cancel): ");
    // A null question returns -1.
    EXPECT_EQ(ConsoleAskString(nullptr, kChoiceYes), -1);
}

TEST_F(ConsoleTest, LostFrontEndEndsTheProcessWithFailure) {
    // With no reader left, the write cannot be delivered; EXPECT_EXIT runs the write in a child
    // process, which must end with kExitConsoleLost.
    close(out_[0]);
    out_[0] = -1;
    EXPECT_EXIT(ConsoleWriteString(u"hello"), ::testing::ExitedWithCode(kExitConsoleLost), "");
}

}  // namespace
}  // namespace foundation
