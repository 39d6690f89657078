/*
 * Implements the heap helpers over malloc, calloc and free, with an atomic countdown that tests
 * set to make allocations fail. MemAlloc and MemAllocZero ask AllocationShouldFail first, so an
 * injected failure looks like an ordinary null return. The out-of-memory path writes a fixed line
 * to standard error. It then shows the message through the installed IOutOfMemoryServices (a stop
 * box by default) at most once, and ends with _exit. Once InstallOutOfMemoryPolicy sets the new
 * handler, operator new takes the same path.
 */
#include "foundation/memory.h"
#include "foundation/out_of_memory_services.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/services.h"
#include "platform/text.h"

namespace foundation {
namespace {

class OutOfMemoryBox final : public IOutOfMemoryServices {
public:
    void ReportOutOfMemory() override {
        AppMessageBox(GetLangString(kStringOutOfMemory, u"Out of memory. Program abort."), kMbIconStop);
    }
};

// A function-local static is built on first use, so the slot exists whenever an abort first needs
// it.
ServiceSlot<IOutOfMemoryServices, OutOfMemoryBox>& OutOfMemorySlot() {
    static ServiceSlot<IOutOfMemoryServices, OutOfMemoryBox> slot;
    return slot;
}
// Successful allocations left before injected failures start; -1 = no injection.
std::atomic<int64_t> g_failCountdown{-1};

// It never returns, so once installed operator new ends the program instead of throwing bad_alloc.
void NewHandler() { AbortOutOfMemory(); }

}  // namespace

// -1 means off and 0 means fail. Any positive value is decremented by compare-exchange, retrying
// with the refreshed value when another thread got in first. Once 0 is reached it stays, so every
// later call fails. E.g. after FailAllocationsAfter(2), the first two calls succeed (2 to 1, 1 to
// 0) and the third fails.
bool AllocationShouldFail() {
    int64_t left = g_failCountdown.load();
    while (left >= 0) {
        if (left == 0) return true;
        if (g_failCountdown.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

// Negative counts become 0, so failure starts at once instead of meaning off.
void FailAllocationsAfter(int64_t successes) { g_failCountdown.store(successes < 0 ? 0 : successes); }
void ClearAllocationFailure() { g_failCountdown.store(-1); }

void* MemAlloc(size_t size) {
    if (AllocationShouldFail()) return nullptr;
    // Size 0 is raised to 1 so that null only ever means failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* MemAllocZero(size_t size) {
    if (AllocationShouldFail()) return nullptr;
    return std::calloc(size == 0 ? 1 : size, 1);
}

void* MemAllocZeroOrAbort(size_t size) {
    // Zero size returns before the injector is asked, so it uses up no injected step.
    if (size == 0) return nullptr;
    void* block = MemAllocZero(size);
    if (!block) AbortOutOfMemory();
    return block;
}

void* MemRealloc(void* old, size_t keep, size_t newSize) {
    // The new block is taken before the old one is touched, so on failure the old block stays
    // valid and still the caller's.
    void* block = MemAlloc(newSize);
    if (!block) return nullptr;
    // The keep count comes from the caller's old size; it must never carry the
    // copy past the end of the new block.
    if (old) {
        std::memcpy(block, old, std::min(keep, newSize));
        std::free(old);
    }
    return block;
}

void MemFree(void* block) { std::free(block); }

char16_t* DupStringW(const char16_t* text) {
    if (!text) return nullptr;
    size_t length = std::char_traits<char16_t>::length(text);
    auto* copy = static_cast<char16_t*>(MemAlloc((length + 1) * sizeof(char16_t)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
    return copy;
}

void StrLowerW(char16_t* text) {
    if (!text) return;
    for (; *text; ++text) *text = platform::ToLowerChar(*text);
}

void StrLowerW(std::u16string& text) {
    for (char16_t& c : text) c = platform::ToLowerChar(c);
}

IOutOfMemoryServices* SetOutOfMemoryServices(IOutOfMemoryServices* services) {
    return OutOfMemorySlot().Install(services);
}

void AbortOutOfMemory() {
    // The box itself allocates; should that fail too, the second pass through
    // here only writes the plain line.
    static std::atomic<bool> aborting{false};
    static const char kText[] = "Out of memory. Program abort.\n";
    // Written first with write(2), which needs no heap, so the line appears even when nothing more
    // can be allocated.
    ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof(kText) - 1);
    (void)ignored;
    // exchange lets only the first caller show the message; a nested or concurrent abort goes
    // straight to exit.
    if (!aborting.exchange(true)) {
        // Injection is switched off so a test countdown cannot fail the message's own allocations.
        ClearAllocationFailure();
        OutOfMemorySlot().Get().ReportOutOfMemory();
    }
    ExitProgram(kOutOfMemoryExitCode);
}

void ExitProgram(int exitCode) { ::_exit(exitCode); }

void InstallOutOfMemoryPolicy() { std::set_new_handler(&NewHandler); }

void PrefaultForWriting(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // Only whole 4096-byte pages inside the block are touched: the start rounds up and the end
    // rounds down. E.g. block 0x1010 with size 0x3000 covers 0x2000 to 0x4000, two pages, while a
    // block inside one page asks for nothing.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + size) & ~(kPage - 1);
    if (block && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace foundation
