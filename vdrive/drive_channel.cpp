#include "vdrive/drive_channel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "foundation/messages.h"
#include "platform/named_objects.h"
#include "platform/sync.h"

namespace vdrive {
namespace {

uint32_t g_waitSliceMs = 10000;
void (*g_stageHook)(HoldStage) = nullptr;

// The events only wake; the hold word says what happened. A wake-up another
// client took costs a waiter no more than this.
constexpr uint32_t kLookMs = 50;
// Each retry means the helper took the channel back from this client (it was
// stopped, swapped out or far too slow); a client that never gets its request
// in gives up at last instead of trying for ever.
constexpr int kMaxAttempts = 64;

struct Channel {
    std::unique_ptr<platform::SharedMapping> mapping;
    std::unique_ptr<platform::NamedEvent> channelFree, requestReady, replyReady;

    uint8_t* Base() const { return static_cast<uint8_t*>(mapping->Data()); }
    std::atomic_ref<uint64_t> Hold() const {
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(Base() + kHoldWordOffset));
    }
};

bool Connect(Channel& c) {
    c.mapping = platform::SharedMapping::Open(ChannelMappingName());
    // A mapping smaller than both areas and the hold word is not the helper's.
    if (!c.mapping || c.mapping->Size() < kChannelBytes) return false;
    c.channelFree = platform::NamedEvent::Open(ChannelFreeEventName());
    c.requestReady = platform::NamedEvent::Open(RequestReadyEventName());
    c.replyReady = platform::NamedEvent::Open(ReplyReadyEventName());
    return c.channelFree && c.requestReady && c.replyReady;
}

enum class Outcome { Served, TakenBack, HelperGone };

// Waits on event until ready() holds; TakenBack when gone() does first,
// HelperGone when the helper has ended. The helper is looked for once a slice.
template <typename Ready, typename Gone>
Outcome WaitFor(platform::NamedEvent& event, Ready ready, Gone gone) {
    auto lookedForHelper = std::chrono::steady_clock::now();
    for (;;) {
        if (ready()) return Outcome::Served;
        if (gone()) return Outcome::TakenBack;
        const auto now = std::chrono::steady_clock::now();
        if (now - lookedForHelper >= std::chrono::milliseconds(g_waitSliceMs)) {
            if (!HelperRunning()) return Outcome::HelperGone;
            lookedForHelper = now;
        }
        const uint32_t r = event.Wait(kLookMs);
        if (r != platform::kWaitObject0 && r != platform::kWaitTimeout) return Outcome::HelperGone;
    }
}

void Reached(HoldStage stage) {
    if (g_stageHook) g_stageHook(stage);
}

// One hold of the channel: take it, ask, read the answer, give it back.
Outcome AskOnce(Channel& c, const RequestBytes& request, ChannelReply& reply) {
    std::atomic_ref<uint64_t> hold = c.Hold();
    uint32_t generation = 0;
    const Outcome taken = WaitFor(
        *c.channelFree,
        [&] {
            uint64_t word = hold.load(std::memory_order_acquire);
            if (HoldTakenBack(word) || HoldStageOf(word) != HoldStage::Free) return false;
            generation = HoldGeneration(word);
            return hold.compare_exchange_strong(word, HoldWord(generation, HoldStage::Taken),
                                                std::memory_order_acq_rel);
        },
        [&] { return HoldTakenBack(hold.load(std::memory_order_acquire)); });
    if (taken != Outcome::Served) return taken;
    Reached(HoldStage::Taken);

    uint8_t* base = c.Base();
    std::memset(base, 0, kAreaBytes);
    std::memcpy(base, request.data(), request.size());
    std::memset(base + kReplyAreaOffset, 0, kAreaBytes);
    uint64_t expected = HoldWord(generation, HoldStage::Taken);
    if (!hold.compare_exchange_strong(expected, HoldWord(generation, HoldStage::Asked), std::memory_order_acq_rel)) {
        // Taken back while we wrote: the helper has left this mapping and
        // will never read it, but the request (a password perhaps) is not
        // left lying in it.
        std::memset(base, 0, kAreaBytes);
        return Outcome::TakenBack;
    }
    c.requestReady->Set();
    Reached(HoldStage::Asked);

    const uint64_t answered = HoldWord(generation, HoldStage::Answered);
    // An answer counts even when the channel was taken back after it.
    const Outcome served = WaitFor(
        *c.replyReady, [&] { return (hold.load(std::memory_order_acquire) & ~uint64_t(kHoldTakenBackBit)) == answered; },
        [&] { return HoldTakenBack(hold.load(std::memory_order_acquire)); });
    if (served != Outcome::Served) return served;
    reply = GetReply(base + kReplyAreaOffset);
    Reached(HoldStage::Answered);
    // Given back only if still ours: a late give-back frees nobody else's hold.
    expected = answered;
    if (hold.compare_exchange_strong(expected, HoldWord(generation, HoldStage::Done), std::memory_order_acq_rel))
        c.requestReady->Set();
    // Taken back after the answer was written: the reply read is still this
    // request's own, as the helper never writes into a mapping it has left.
    return Outcome::Served;
}

}  // namespace

bool HelperRunning() { return platform::NamedMutex::Open(HelperRunningMutexName()) != nullptr; }

void SetChannelWaitSliceForTests(uint32_t milliseconds) { g_waitSliceMs = milliseconds; }

void SetChannelStageHookForTests(void (*hook)(HoldStage)) { g_stageHook = hook; }

std::optional<ChannelReply> SendVirtualDriveRequest(const RequestBytes& request) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Channel c;
        if (!HelperRunning() || !Connect(c) || request.size() > kAreaBytes) {
            foundation::AppMessageBox(u"Failed to send message to the virtual drive.", 0);
            return std::nullopt;
        }
        ChannelReply reply;
        switch (AskOnce(c, request, reply)) {
        case Outcome::Served:
            return reply;
        case Outcome::HelperGone:
            return std::nullopt;
        case Outcome::TakenBack:
            // The helper has put a new channel in place: ask again, in turn.
            break;
        }
    }
    return std::nullopt;
}

}  // namespace vdrive
