/*
 * Serialises console output from worker and command threads behind one mutex, writing UTF-8 with
 * LF line ends to a settable output descriptor. Ordinary text has its echo markers (<E0>, <E1>)
 * escaped, so only ConsoleWriteEchoMarker emits real ones, and only once SetEchoMarkersRead(true)
 * was called. The state tracks whether the last line is still open, so finishing writes and end
 * messages start on a fresh line. Progress is a title followed by a six-character percent field
 * rewritten in place, reprinted only when the whole percent changes. A failed write or a dead
 * front-end session ends the process after committing the log and deleting queued files.
 */
#include "foundation/console.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/deletion_queue.h"
#include "foundation/diagnostic_log.h"
#include "foundation/run_outcome.h"
#include "platform/text.h"

namespace foundation {
namespace {

// The functions below take lock before touching these fields, except ConsoleWriteAtEnd once it
// stops waiting for it.
struct ConsoleState {
    std::mutex lock;   // one writer at a time: workers and the command thread share the console
    int inputFd = 0;
    int outputFd = 1;
    uint64_t total = 0;
    uint64_t done = 0;
    // -1 means no percent printed since the title, so the first computed percent, even 0, is
    // always written.
    int32_t lastPercent = -1;
    // Needed because a default lastTick would not make the first tick pass the one-second test on
    // every clock.
    bool tickedOnce = false;
    bool lineOpen = false;   // the last text written did not end its line
    uint64_t bytesWritten = 0;
    std::chrono::steady_clock::time_point lastTick{};
    std::chrono::steady_clock::time_point lastSessionCheck{};
};

ConsoleState& State() {
    static ConsoleState state;
    return state;
}

// Counts live ConsoleAnswerWait objects; atomic so ConsoleWriteAtEnd can see a waiting question
// without holding the lock.
std::atomic<int> g_answersAwaited{0};
std::atomic<bool> g_echoMarkersRead{false};

// Commits the diagnostic log, then ends without running static destructors
// under threads that may still be working.
[[noreturn]] void EndProcessConsoleLost() {
    // _exit runs no atexit handlers and flushes no stdio buffers, so the log, queued deletions and
    // fflush come first.
    if (foundation::LogIsOpen()) foundation::LogEnd();
    // Half-written outputs go with the process.
    DeleteQueuedFiles();
    std::fflush(nullptr);
    _exit(kExitConsoleLost);
}

// Writes all bytes; false when the stream is gone. SIGPIPE is held back for the
// write and consumed, so a closed pipe is a failed write here, not a kill.
bool WriteAll(int fd, std::string_view bytes) {
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    // A SIGPIPE already pending belongs to someone else and must not be consumed below.
    const bool wasPending = [&] {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }();
    size_t at = 0;
    bool ok = true;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure so the loop cannot spin forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        at += size_t(n);
    }
    if (!ok && !wasPending) {
        // A zero timeout takes the SIGPIPE this write raised off the pending set, so restoring the
        // mask does not deliver it and kill the process.
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return ok;
}

// The front end's session is asked at most every 100 ms: a listing of many
// lines pays for one check, not one per line.
void CheckSessionLocked(ConsoleState& s) {
    IConsoleSessionServices* session = ConsoleSessionServicesSlot().Installed();
    if (!session) return;
    const auto now = std::chrono::steady_clock::now();
    // SetConsoleSessionServices resets lastSessionCheck, so the first write after it always
    // checks.
    if (now - s.lastSessionCheck < std::chrono::milliseconds(100)) return;
    s.lastSessionCheck = now;
    if (!session->SessionAlive()) EndProcessConsoleLost();
}

void WriteBytesLocked(ConsoleState& s, std::string_view bytes) {
    // Lines end with LF on this system, whatever line end a text was made with.
    const std::string lines = bytes.find("\r\n") == std::string_view::npos ? std::string() : ConsoleLineEnds(bytes);
    if (!WriteAll(s.outputFd, lines.empty() ? bytes : std::string_view(lines))) EndProcessConsoleLost();
    // An empty write leaves lineOpen as it was; bytesWritten counts the bytes before line-end
    // conversion.
    if (!bytes.empty()) s.lineOpen = bytes.back() != '\n';
    s.bytesWritten += bytes.size();
    CheckSessionLocked(s);
}

void WriteLocked(ConsoleState& s, std::u16string_view text) { WriteBytesLocked(s, platform::Utf16ToUtf8(text)); }

// The caller has found '<' at i; this matches exactly <E0> or <E1>.
bool IsMarkerAt(std::string_view text, size_t i) {
    const std::string_view rest = text.substr(i);
    return rest.size() >= 4 && rest[1] == 'E' && (rest[2] == '0' || rest[2] == '1') && rest[3] == '>';
}

bool HoldsMarker(std::string_view text) {
    for (const char* at = static_cast<const char*>(std::memchr(text.data(), '<', text.size())); at;) {
        const size_t i = size_t(at - text.data());
        if (IsMarkerAt(text, i)) return true;
        // The length stops the search at the end of text: i + 1 bytes lie before at + 1.
        at = static_cast<const char*>(std::memchr(at + 1, '<', text.size() - i - 1));
    }
    return false;
}

// EscapeEchoMarkers on UTF-8: '<' is never part of a longer sequence there,
// so the bytes escape as the units would.
std::string EscapeEchoMarkersUtf8(std::string_view text) {
    // Each marker gets an extra '<' in front: "a<E1>b" becomes "a<<E1>b", as from is left at the
    // marker so its text follows the added '<'.
    std::string out;
    out.reserve(text.size() + 16);
    size_t from = 0;
    for (const char* at = static_cast<const char*>(std::memchr(text.data(), '<', text.size())); at;) {
        const size_t i = size_t(at - text.data());
        if (IsMarkerAt(text, i)) {
            out.append(text.substr(from, i - from));
            out += '<';
            from = i;
        }
        at = static_cast<const char*>(std::memchr(at + 1, '<', text.size() - i - 1));
    }
    out.append(text.substr(from));
    return out;
}

// One line without its end; false at end of input (or a read error) with
// nothing read.
bool ReadLine(int fd, std::u16string& line) {
    // One byte per read, so nothing after the newline is taken from the descriptor; a last line
    // without LF still counts as a line.
    std::string bytes;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (bytes.empty()) return false;
            break;
        }
        if (c == '\n') break;
        bytes.push_back(c);
    }
    // Drops the CR of a CRLF line end.
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = platform::Utf8ToUtf16(bytes);
    return true;
}

std::u16string Trim(std::u16string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && (t[b] == u' ' || t[b] == u'\t')) ++b;
    while (e > b && (t[e - 1] == u' ' || t[e - 1] == u'\t')) --e;
    return std::u16string(t.substr(b, e - b));
}

int32_t PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return -1;
    // done * 100 could pass 2^64 for absurd byte counts; divide first then.
    const uint64_t p = done <= UINT64_MAX / 100 ? done * 100 / total : done / total * 100;
    return p > 100 ? 100 : int32_t(p);
}

void PrintPercentLocked(ConsoleState& s, int32_t percent) {
    // Six backspaces erase the six characters "%5d%%" left by the title or the previous percent.
    WriteLocked(s, platform::Format(u"\b\b\b\b\b\b%5d%%", percent));
    s.lastPercent = percent;
}

void ReprintIfChangedLocked(ConsoleState& s) {
    const int32_t p = PercentOf(s.done, s.total);
    if (p >= 0 && p != s.lastPercent) PrintPercentLocked(s, p);
}

}  // namespace

std::string ConsoleLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped; a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::u16string EscapeEchoMarkers(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Text between two '<' is copied a run at a time: a long listing has few.
    size_t from = 0;
    for (size_t i = text.find(u'<'); i != std::u16string_view::npos; i = text.find(u'<', i + 1)) {
        const std::u16string_view rest = text.substr(i);
        if (rest.size() >= 4 && rest[1] == u'E' && (rest[2] == u'0' || rest[2] == u'1') && rest[3] == u'>') {
            out.append(text.substr(from, i - from));
            out += u'<';
            from = i;
        }
    }
    out.append(text.substr(from));
    return out;
}

void ConsoleWriteString(std::u16string_view text) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    WriteLocked(s, EscapeEchoMarkers(text));
}

void ConsoleWriteUtf8(std::string_view text) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Text without a marker, nearly every listing, is written as it is.
    if (HoldsMarker(text)) WriteBytesLocked(s, EscapeEchoMarkersUtf8(text));
    else WriteBytesLocked(s, text);
}

void SetEchoMarkersRead(bool read) { g_echoMarkersRead = read; }
bool EchoMarkersRead() { return g_echoMarkersRead.load(); }

void ConsoleWriteEchoMarker(bool echoOn) {
    if (!EchoMarkersRead()) return;
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // A marker is no text of the line it stands in.
    const bool open = s.lineOpen;
    WriteLocked(s, echoOn ? u"<E1>" : u"<E0>");
    s.lineOpen = open;
}

uint64_t ConsoleBytesWritten() {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bytesWritten;
}

void ConsoleFinishLine() {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.lineOpen) WriteBytesLocked(s, "\n");
}

void ConsoleWriteAtEnd(std::u16string_view text) {
    ConsoleState& s = State();
    std::unique_lock<std::mutex> guard(s.lock, std::defer_lock);
    // Waits about 200 ms at most; a question waiting for its answer holds the lock, and after that
    // this writes without it.
    for (int tries = 0; tries < 20 && !guard.try_lock(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A question's prompt ends without LF, so a waiting answer also puts the message on a line of
    // its own.
    const bool open = s.lineOpen || g_answersAwaited.load() > 0;
    const std::string bytes = (open ? "\n" : "") + ConsoleLineEnds(platform::Utf16ToUtf8(EscapeEchoMarkers(text)));
    // A failed write here does not end the process, unlike writes through WriteBytesLocked.
    WriteAll(s.outputFd, bytes);
    s.lineOpen = !bytes.empty() && bytes.back() != '\n';
}

ConsoleAnswerWait::ConsoleAnswerWait() { ++g_answersAwaited; }
ConsoleAnswerWait::~ConsoleAnswerWait() { --g_answersAwaited; }

// Returns the flag of the chosen answer, -1 for a null prompt; choices kChoiceYes|kChoiceNo ask
// "prompt(y/n): ".
int32_t ConsoleAskString(const char16_t* prompt, uint32_t choices) {
    if (prompt == nullptr) return -1;
    std::u16string offered;
    auto offer = [&](uint32_t flag, const char16_t* word) {
        if (!(choices & flag)) return;
        if (!offered.empty()) offered += u'/';
        offered += word;
    };
    offer(kChoiceYes, u"y");
    offer(kChoiceNo, u"n");
    offer(kChoiceOk, u"Ok");
    offer(kChoiceCancel, u"Cancel");
    const std::u16string question = std::u16string(prompt) + u"(" + offered + u"): ";

    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Asks again until the answer names an offered choice; full words and one-letter forms both
    // count, whatever case.
    for (;;) {
        WriteLocked(s, EscapeEchoMarkers(question));
        std::u16string line;
        // Counted while blocked in ReadLine, so an end message printed meanwhile starts a new
        // line.
        const ConsoleAnswerWait waiting;
        if (!ReadLine(s.inputFd, line)) {
            // Nobody answered: the run says it was cancelled.
            NoteRunOutcome(RunOutcome::Cancelled);
            return kChoiceCancel;
        }
        const std::u16string answer = platform::ToLower(Trim(line));
        struct Word {
            const char16_t* full;
            const char16_t* abbreviation;
            int32_t flag;
        };
        for (const Word& w : {Word{u"yes", u"y", kChoiceYes}, Word{u"no", u"n", kChoiceNo},
                              Word{u"ok", u"o", kChoiceOk}, Word{u"cancel", u"c", kChoiceCancel}}) {
            if ((choices & uint32_t(w.flag)) && (answer == w.full || answer == w.abbreviation))
                return w.flag;
        }
    }
}

void ConsoleProgressBegin(std::u16string_view title, uint64_t total) {
    // Called before locking: ConsoleProgressTitle takes the same non-recursive mutex itself.
    ConsoleProgressTitle(title);
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.total = total;
    s.done = 0;
}

void ConsoleProgressSet(uint64_t done) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.done = done;
    ReprintIfChangedLocked(s);
}

void ConsoleProgressAdd(uint64_t amount) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Saturates at UINT64_MAX instead of wrapping.
    s.done = amount > UINT64_MAX - s.done ? UINT64_MAX : s.done + amount;
    ReprintIfChangedLocked(s);
}

void ConsoleProgressPercent(uint64_t done, uint64_t total) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Uses the given counts alone; s.done and s.total stay as they were.
    const int32_t p = PercentOf(done, total);
    if (p >= 0 && p != s.lastPercent) PrintPercentLocked(s, p);
}

void ConsoleProgressEnd() {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    PrintPercentLocked(s, 100);
}

void ConsoleProgressTick() {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto now = std::chrono::steady_clock::now();
    // At most one dot a second; the first tick always prints.
    if (s.tickedOnce && now - s.lastTick < std::chrono::milliseconds(1000)) return;
    s.tickedOnce = true;
    s.lastTick = now;
    WriteLocked(s, u".");
}

void ConsoleProgressTitle(std::u16string_view text) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The title ends with a "    0%" field for the percents to back over.
    WriteLocked(s, EscapeEchoMarkers(platform::Format(u"%s ... %5d%%", text, 0)));
    s.lastPercent = -1;
}

void SetConsoleStreams(int inputFd, int outputFd) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.inputFd = inputFd;
    s.outputFd = outputFd;
}

void ResetConsoleForTests() {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.inputFd = 0;
    s.outputFd = 1;
    s.total = 0;
    s.done = 0;
    s.lastPercent = -1;
    s.tickedOnce = false;
    s.lineOpen = false;
    s.lastTick = {};
    s.lastSessionCheck = {};
    ConsoleSessionServicesSlot().Install(nullptr);
}

IConsoleSessionServices* SetConsoleSessionServices(IConsoleSessionServices* services) {
    ConsoleState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Clears the throttle so the new session is asked at the next write.
    s.lastSessionCheck = {};
    return ConsoleSessionServicesSlot().Install(services);
}

}  // namespace foundation
