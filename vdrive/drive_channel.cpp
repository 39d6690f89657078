#include "vdrive/drive_channel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/messages.h"
#include "foundation/program_run.h"
#include "platform/named_objects.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/sync.h"
#include "vdrive/channel_wait_services.h"

namespace vdrive {
namespace {

// How often a waiting client looks whether the helper that owns its mapping
// still holds it: a helper that ended is noticed within this, whether or not
// another has started since.
uint32_t g_waitSliceMs = 1000;
void (*g_stageHook)(HoldStage) = nullptr;

// The events only wake; the hold word says what happened. A wake-up another
// client took costs a waiter no more than this.
constexpr uint32_t kLookMs = 50;
// Each retry means the helper took the channel back from this client (it was
// stopped, swapped out or far too slow); a client that never gets its request
// in gives up at last instead of trying for ever.
constexpr int kMaxAttempts = 64;
// A helper that starts in place of one that ended has its channel up in
// milliseconds; this leaves room for a loaded machine.
constexpr auto kHelperStartGrace = std::chrono::milliseconds(3000);

thread_local std::u16string t_failure;

struct Channel {
    std::unique_ptr<platform::SharedMapping> mapping;
    std::unique_ptr<platform::NamedEvent> channelFree, requestReady, replyReady;

    uint8_t* Base() const { return static_cast<uint8_t*>(mapping->Data()); }
    std::atomic_ref<uint64_t> Hold() const {
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(Base() + kHoldWordOffset));
    }
    std::atomic_ref<uint64_t> Work() const {
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(Base() + kWorkWordOffset));
    }
};

// The name of the channel's objects that another user made, when one is.
thread_local std::u16string t_foreignName;

bool Connect(Channel& c) {
    auto foreign = [](std::u16string name) {
        if (platform::GetLastError() == platform::kErrorAccessDenied) t_foreignName = std::move(name);
        return false;
    };
    c.mapping = platform::SharedMapping::Open(ChannelMappingName());
    if (!c.mapping) return foreign(ChannelMappingName());
    // A mapping smaller than both areas and the hold word is not the helper's.
    if (c.mapping->Size() < kChannelBytes) return false;
    c.channelFree = platform::NamedEvent::Open(ChannelFreeEventName());
    if (!c.channelFree) return foreign(ChannelFreeEventName());
    c.requestReady = platform::NamedEvent::Open(RequestReadyEventName());
    if (!c.requestReady) return foreign(RequestReadyEventName());
    c.replyReady = platform::NamedEvent::Open(ReplyReadyEventName());
    if (!c.replyReady) return foreign(ReplyReadyEventName());
    return true;
}

// The channel of a helper that runs and holds it. Right after a helper ended
// the name can still give its mapping, until the one starting in its place
// has put its own there: that is waited for, up to the grace.
bool ConnectToLivingHelper(Channel& c) {
    const auto deadline = std::chrono::steady_clock::now() + kHelperStartGrace;
    for (;;) {
        if (HelperRunning() && Connect(c) && c.mapping->OwnerAlive()) return true;
        c = Channel{};
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
}

enum class Outcome { Served, TakenBack, HelperGone, NoAnswer, Abandoned };

// A helper that lets the channel stand still this long while a client waits
// to take it does not answer: it takes the channel back from a late holder
// within about a second, so a queue of live clients always moves.
constexpr auto kTakeLimit = std::chrono::seconds(5);
// How long the helper may stand still on a request (neither its hold nor its
// work moving): a mount may wait on a slow disk while it opens the image;
// everything else is quick. A helper whose work moves is waited for however
// long the request takes.
constexpr auto kMountAnswerLimit = std::chrono::seconds(60);
constexpr auto kAnswerLimit = std::chrono::seconds(10);
std::chrono::milliseconds g_answerLimitForTests{0};

struct WaitLimits {
    const std::atomic<bool>* abandon = nullptr;
    // The hold and work words unchanged this long: no answer.
    std::chrono::steady_clock::duration stillLimit{};
};

// Waits on event until ready() holds; TakenBack when gone() does first,
// HelperGone when the helper that owns the mapping has let go of it (it
// ended, killed or not; a helper started since has a mapping of its own).
// NoAnswer when the hold and work words stand still past the limit (a helper
// that is stopped, or stuck), Abandoned as soon as the caller gives the
// request up.
template <typename Ready, typename Gone>
Outcome WaitFor(const Channel& c, platform::NamedEvent& event, const WaitLimits& limits, Ready ready, Gone gone) {
    auto lookedForHelper = std::chrono::steady_clock::now();
    uint64_t lastWord = c.Hold().load(std::memory_order_acquire);
    uint64_t lastWork = c.Work().load(std::memory_order_acquire);
    auto stillSince = lookedForHelper;
    for (;;) {
        if (ready()) return Outcome::Served;
        if (gone()) return Outcome::TakenBack;
        if (limits.abandon && limits.abandon->load(std::memory_order_acquire)) return Outcome::Abandoned;
        const auto now = std::chrono::steady_clock::now();
        const uint64_t word = c.Hold().load(std::memory_order_acquire);
        const uint64_t work = c.Work().load(std::memory_order_acquire);
        if (word != lastWord || work != lastWork) {
            lastWord = word;
            lastWork = work;
            stillSince = now;
        } else if (now - stillSince >= limits.stillLimit) {
            return Outcome::NoAnswer;
        }
        if (now - lookedForHelper >= std::chrono::milliseconds(g_waitSliceMs)) {
            if (!c.mapping->OwnerAlive()) return Outcome::HelperGone;
            lookedForHelper = now;
        }
        const uint32_t r = event.Wait(kLookMs);
        if (r != platform::kWaitObject0 && r != platform::kWaitTimeout) return Outcome::HelperGone;
    }
}

void Reached(HoldStage stage) {
    if (g_stageHook) g_stageHook(stage);
}

// A run ended by a signal while the helper works on its request gives the
// request up, as a Cancel does: nobody is left to be told it was done, so
// the helper leaves it undone or undoes it. Added for the request's whole
// wait, from before it is asked.
class GiveUpWhenTheRunEnds final : public foundation::IRunEndingStep {
public:
    GiveUpWhenTheRunEnds(const Channel& c, uint32_t generation) : c_(c), generation_(generation) {
        foundation::AddRunEndingStep(this);
    }
    ~GiveUpWhenTheRunEnds() override { foundation::RemoveRunEndingStep(this); }
    GiveUpWhenTheRunEnds(const GiveUpWhenTheRunEnds&) = delete;
    GiveUpWhenTheRunEnds& operator=(const GiveUpWhenTheRunEnds&) = delete;

    void OnRunEnding() override {
        uint64_t asked = HoldWord(generation_, HoldStage::Asked);
        if (c_.Hold().compare_exchange_strong(asked, HoldWord(generation_, HoldStage::GivenUp),
                                              std::memory_order_acq_rel))
            c_.requestReady->Set();
    }

private:
    const Channel& c_;
    const uint32_t generation_;
};

// One hold of the channel: take it, ask, read the answer, give it back.
Outcome AskOnce(Channel& c, const RequestBytes& request, ChannelReply& reply, const std::atomic<bool>& abandon) {
    std::atomic_ref<uint64_t> hold = c.Hold();
    uint32_t generation = 0;
    const Outcome taken = WaitFor(
        c, *c.channelFree, WaitLimits{&abandon, kTakeLimit},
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

    const GiveUpWhenTheRunEnds givenUpAtTheEnd(c, generation);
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
    const uint32_t command = request.size() >= 4 ? uint32_t(request[0]) | uint32_t(request[1]) << 8 |
                                                       uint32_t(request[2]) << 16 | uint32_t(request[3]) << 24
                                                 : 0;
    const bool mount = command == kCommandMountArchive || command == kCommandMountImage;
    const std::chrono::steady_clock::duration limit =
        g_answerLimitForTests.count() > 0 ? std::chrono::steady_clock::duration(g_answerLimitForTests)
        : mount                          ? std::chrono::steady_clock::duration(kMountAnswerLimit)
                                         : std::chrono::steady_clock::duration(kAnswerLimit);
    Outcome served = WaitFor(
        c, *c.replyReady, WaitLimits{&abandon, limit},
        [&] { return (hold.load(std::memory_order_acquire) & ~uint64_t(kHoldTakenBackBit)) == answered; },
        [&] { return HoldTakenBack(hold.load(std::memory_order_acquire)); });
    if (served == Outcome::NoAnswer || served == Outcome::Abandoned) {
        // The helper is told before this client says the request failed: it
        // then leaves the request undone, or undoes it. An answer that came
        // first stands: the request was done, and is reported so.
        expected = HoldWord(generation, HoldStage::Asked);
        if (!hold.compare_exchange_strong(expected, HoldWord(generation, HoldStage::GivenUp),
                                          std::memory_order_acq_rel) &&
            (expected & ~uint64_t(kHoldTakenBackBit)) == answered) {
            served = Outcome::Served;
        } else {
            c.requestReady->Set();
        }
    }
    if (served == Outcome::HelperGone || served == Outcome::NoAnswer || served == Outcome::Abandoned) {
        // Nobody will read it now, or it is given up: the request (a password
        // perhaps) does not stay in the mapping. A helper that reads it yet
        // finds it empty and refuses it.
        std::memset(base, 0, kAreaBytes);
        return served;
    }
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

struct Sent {
    std::optional<ChannelReply> reply;
    std::u16string failure;
};

constexpr std::u16string_view kNoAnswerText = u"The virtual drive helper does not answer.";
constexpr std::u16string_view kAbandonedText = u"The request was cancelled before the virtual drive helper answered it.";

Sent SendNow(const RequestBytes& request, const std::atomic<bool>& abandon) {
    Sent sent;
    if (request.size() > kAreaBytes) {
        sent.failure = u"The request does not fit the virtual drive channel.";
        return sent;
    }
    if (!HelperRunning()) {
        foundation::AppMessageBox(u"Failed to send message to the virtual drive.", 0);
        return sent;
    }
    // The helper that owned the mapping ended while the request waited: asked
    // again, once, of the helper that runs now.
    bool askedAgain = false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Channel c;
        t_foreignName.clear();
        if (!ConnectToLivingHelper(c)) {
            std::string path;
            if (!t_foreignName.empty() && platform::SharedObjectPath(t_foreignName, path)) {
                sent.failure = platform::Format(u"%s belongs to another user: the virtual drive channel cannot be used.",
                                                platform::Utf8ToUtf16(path));
                return sent;
            }
            if (!askedAgain) {
                foundation::AppMessageBox(u"Failed to send message to the virtual drive.", 0);
                return sent;
            }
            sent.failure = u"The virtual drive helper ended before it answered, and no helper runs now.";
            return sent;
        }
        ChannelReply reply;
        switch (AskOnce(c, request, reply, abandon)) {
        case Outcome::NoAnswer:
            sent.failure = kNoAnswerText;
            return sent;
        case Outcome::Abandoned:
            sent.failure = kAbandonedText;
            return sent;
        case Outcome::Served:
            sent.reply = std::move(reply);
            return sent;
        case Outcome::HelperGone:
            if (askedAgain) {
                sent.failure = u"The virtual drive helper ended twice before it answered.";
                return sent;
            }
            askedAgain = true;
            break;
        case Outcome::TakenBack:
            // The helper has put a new channel in place: ask again, in turn.
            break;
        }
    }
    sent.failure = platform::Format(u"The request was not sent: the virtual drive helper took the channel back from "
                                    u"it %d times, as this program was too slow to use it each time.",
                                    kMaxAttempts);
    return sent;
}

}  // namespace

bool HelperRunning() { return platform::NamedMutex::Open(HelperRunningMutexName()) != nullptr; }

void SetChannelWaitSliceForTests(uint32_t milliseconds) { g_waitSliceMs = milliseconds; }

void SetChannelStageHookForTests(void (*hook)(HoldStage)) { g_stageHook = hook; }

void SetChannelAnswerLimitForTests(uint32_t milliseconds) {
    g_answerLimitForTests = std::chrono::milliseconds(milliseconds);
}

std::optional<ChannelReply> SendVirtualDriveRequest(const RequestBytes& request) {
    Sent sent;
    ChannelWaitServices().RunChannelWait([&](const std::atomic<bool>& abandon) { sent = SendNow(request, abandon); });
    t_failure = std::move(sent.failure);
    return std::move(sent.reply);
}

std::u16string ChannelFailureText() { return t_failure; }

}  // namespace vdrive
