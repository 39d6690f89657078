#include "vdrive/drive_server.h"

#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/dialog_services.h"
#include "app/open_document.h"
#include "containers/archive/arc_link.h"
#include "foundation/byte_order.h"
#include "foundation/drive_device_services.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "image/document/document.h"
#include "foundation/secret_wipe.h"
#include "foundation/settings.h"
#include "platform/folders.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/named_objects.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "vdrive/drive_options.h"
#include "vdrive/drive_table.h"
#include "vdrive/encrypted_items.h"
#include "vdrive/image_filesystem.h"
#include "vdrive/virtual_drives.h"

namespace vdrive {
namespace {

constexpr uint32_t kPollMs = 100;
// A client writes its request the moment it has taken the channel, and gives
// the channel back the moment it has read the reply: one that stays at either
// step longer than this (stopped, dead, swapped out) loses the channel, so no
// other client waits behind it for more than about a second.
constexpr auto kHolderLimit = std::chrono::seconds(1);

std::atomic_ref<uint64_t> HoldOf(platform::SharedMapping& mapping) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(mapping.Data()) + kHoldWordOffset));
}

std::function<void(DriveServer::ServeStep)>& StepHook() {
    static std::function<void(DriveServer::ServeStep)> hook;
    return hook;
}

void Reached(DriveServer::ServeStep step) {
    if (StepHook()) StepHook()(step);
}

// While a request is served: moves the channel's work word at each look at
// which the serving thread has used the processor since the last, so its
// client waits for work that goes forward (a mount listing a huge archive)
// and not for a helper that stands still (stopped, or stuck waiting).
class WorkBeat {
public:
    explicit WorkBeat(platform::SharedMapping& mapping)
        : work_(*reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(mapping.Data()) + kWorkWordOffset)) {
        // Without the serving thread's clock nothing is moved: its client
        // waits for the request's own limit, as for a helper that stands still.
        if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~WorkBeat() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    WorkBeat(const WorkBeat&) = delete;
    WorkBeat& operator=(const WorkBeat&) = delete;

private:
    static constexpr auto kLook = std::chrono::milliseconds(200);

    int64_t Used() const {
        timespec t{};
        if (::clock_gettime(clock_, &t) != 0) return -1;
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    void Run() {
        int64_t last = Used();
        std::unique_lock<std::mutex> guard(lock_);
        while (!wake_.wait_for(guard, kLook, [this] { return stop_; })) {
            const int64_t used = Used();
            if (used == last) continue;
            last = used;
            std::atomic_ref<uint64_t>(work_).fetch_add(1, std::memory_order_release);
        }
    }

    uint64_t& work_;
    clockid_t clock_{};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// A fresh channel mapping whose first hold has the given generation.
std::unique_ptr<platform::SharedMapping> NewChannelMapping(uint32_t generation) {
    return platform::SharedMapping::CreateInPlaceOf(ChannelMappingName(), kChannelBytes, [generation](void* data) {
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(data) + kHoldWordOffset))
            .store(HoldWord(generation, HoldStage::Free), std::memory_order_release);
    });
}

// A password that goes for good, once what used it is closed: the copies the
// archive library kept of it go too.
void ForgetPassword(std::u16string& password) {
    if (password.empty()) return;
    foundation::WipeBufferCopies(password);
    foundation::WipeSecretText(password);
}

uint32_t LetterBit(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0; }

ChannelReply Status(uint32_t status, std::u16string text = {}) { return ChannelReply{status, 0, 0, std::move(text)}; }

ChannelReply NoSuchDrive(uint32_t number, size_t count) {
    return Status(kStatusBadRequest, platform::Format(u"Drive %d does not exist: the helper serves %d drives.",
                                                      int(number), int(count)));
}

}  // namespace

DriveServer::DriveServer() = default;

void DriveServer::SetServeStepHookForTests(std::function<void(ServeStep)> hook) { StepHook() = std::move(hook); }

DriveServer::~DriveServer() { Shutdown(); }

bool DriveServer::Start() {
    startFailure_.clear();
    bool existed = false;
    running_ = platform::NamedMutex::Create(HelperRunningMutexName(), true, &existed);
    if (!running_ || existed) {
        // Another helper's drives are not this one's to clean up.
        startFailure_ = existed ? u"another helper already serves this runtime folder"
                                : platform::Format(u"the drive channel cannot be made in %s: %s",
                                                   platform::Utf8ToUtf16(platform::RuntimeFolderPathUtf8()),
                                                   platform::ErrorText(platform::GetLastError()));
        running_.reset();
        return false;
    }
    running_->Wait(0);
    // Always a new mapping: a client left over from an earlier helper holds
    // the old one, where nobody serves it, and asks again.
    mapping_ = NewChannelMapping(1);
    if (mapping_ && mapping_->Size() >= kChannelBytes) {
        channelFree_ = platform::NamedEvent::Create(ChannelFreeEventName(), platform::EventReset::Auto, true);
        if (channelFree_)
            requestReady_ = platform::NamedEvent::Create(RequestReadyEventName(), platform::EventReset::Auto, false);
        if (requestReady_)
            replyReady_ = platform::NamedEvent::Create(ReplyReadyEventName(), platform::EventReset::Auto, false);
    }
    if (!mapping_ || mapping_->Size() < kChannelBytes || !channelFree_ || !requestReady_ || !replyReady_) {
        const uint32_t error = platform::GetLastError();
        // The name that failed, so the message says which object stands in the way.
        const std::u16string name = !mapping_       ? ChannelMappingName()
                                    : !channelFree_  ? ChannelFreeEventName()
                                    : !requestReady_ ? RequestReadyEventName()
                                                     : ReplyReadyEventName();
        std::string path;
        platform::SharedObjectPath(name, path);
        startFailure_ = error == platform::kErrorAccessDenied
                            ? platform::Format(u"%s belongs to another user: the drive channel cannot be made",
                                               platform::Utf8ToUtf16(path))
                            : platform::Format(u"the drive channel cannot be made as %s: %s",
                                               platform::Utf8ToUtf16(path), platform::ErrorText(error));
        // Nothing of a channel that is not whole stays, nor the running mutex:
        // no client may take this helper for one that serves.
        replyReady_.reset();
        requestReady_.reset();
        channelFree_.reset();
        mapping_.reset();
        running_.reset();
        return false;
    }
    // Drives of an earlier helper that ended without cleaning up are empty now.
    for (const VirtualDriveEntry& d : ReadDriveTable()) {
        const std::string folder = DriveFolder(d.letter);
        ::umount2(folder.c_str(), MNT_DETACH);
    }
    SaveTable();
    return true;
}

bool DriveServer::TakeChannelBack(uint64_t seen) {
    std::atomic_ref<uint64_t> hold = HoldOf(*mapping_);
    // The holder may have moved on since it was seen: then it is not late.
    if (!hold.compare_exchange_strong(seen, seen | kHoldTakenBackBit, std::memory_order_acq_rel)) return false;
    // The late holder keeps the old mapping and whatever it writes there:
    // nobody reads it again. What it asked (a password perhaps) goes now.
    std::memset(mapping_->Data(), 0, kAreaBytes);
    ReplaceChannel(HoldGeneration(seen) + 1);
    return true;
}

void DriveServer::ReplaceChannel(uint32_t generation) {
    // Without a new one the old stays marked: clients find no free channel
    // and this is tried again at the next poll.
    std::unique_ptr<platform::SharedMapping> next = NewChannelMapping(generation);
    if (!next) return;
    mapping_ = std::move(next);
    channelFree_->Set();
}

void DriveServer::Serve(const std::atomic<bool>& stop) {
    std::array<uint8_t, kAreaBytes> request{};
    // The hold word as last seen, and since when it has not changed.
    uint64_t lastSeen = ~uint64_t(0);
    auto seenSince = std::chrono::steady_clock::now();
    while (!stop.load()) {
        requestReady_->Wait(kPollMs);
        std::atomic_ref<uint64_t> hold = HoldOf(*mapping_);
        uint64_t word = hold.load(std::memory_order_acquire);
        const auto now = std::chrono::steady_clock::now();
        if (word != lastSeen) {
            lastSeen = word;
            seenSince = now;
        }
        const uint32_t generation = HoldGeneration(word);
        if (HoldTakenBack(word)) {
            ReplaceChannel(generation + 1);
            continue;
        }
        switch (HoldStageOf(word)) {
        case HoldStage::Free:
            break;
        case HoldStage::Asked: {
            auto* base = static_cast<uint8_t*>(mapping_->Data());
            std::memcpy(request.data(), base, kAreaBytes);
            // Nothing of a request stays in the shared area once taken out.
            std::memset(base, 0, kAreaBytes);
            std::vector<DriveBefore> before;
            for (const Drive& d : drives_) before.push_back({d.letter, d.mount ? &d.mount->FileSystem() : nullptr});
            serving_ = word;
            ChannelReply reply;
            {
                WorkBeat beat(*mapping_);
                reply = Handle(request.data());
                Reached(ServeStep::Done);
            }
            serving_ = 0;
            explicit_bzero(request.data(), request.size());
            std::memset(base + kReplyAreaOffset, 0, kAreaBytes);
            PutReply(base + kReplyAreaOffset, reply);
            // The answer and the client's giving up both move the hold on
            // from Asked: whichever comes first stands.
            uint64_t asked = word;
            if (hold.compare_exchange_strong(asked, HoldWord(generation, HoldStage::Answered),
                                             std::memory_order_acq_rel)) {
                replyReady_->Set();
                // What the request took off goes now, its client told first.
                WorkBeat beat(*mapping_);
                KeepChanges();
                lastSeen = HoldWord(generation, HoldStage::Answered);
            } else {
                // Nobody is told this request was done, so it is not.
                std::memset(base + kReplyAreaOffset, 0, kAreaBytes);
                Undo(before);
                hold.store(HoldWord(generation + 1, HoldStage::Free), std::memory_order_release);
                channelFree_->Set();
                lastSeen = HoldWord(generation + 1, HoldStage::Free);
            }
            // The request's frames, a password among what they held, are gone.
            foundation::WipeUnusedStack();
            seenSince = std::chrono::steady_clock::now();
            break;
        }
        case HoldStage::GivenUp:
            // Given up before it was taken out: it is not carried out.
            std::memset(mapping_->Data(), 0, kAreaBytes);
            if (hold.compare_exchange_strong(word, HoldWord(generation + 1, HoldStage::Free),
                                             std::memory_order_acq_rel))
                channelFree_->Set();
            break;
        case HoldStage::Done:
            if (hold.compare_exchange_strong(word, HoldWord(generation + 1, HoldStage::Free),
                                             std::memory_order_acq_rel))
                channelFree_->Set();
            break;
        case HoldStage::Taken:
        case HoldStage::Answered:
            if (now - seenSince > kHolderLimit) TakeChannelBack(word);
            break;
        default:
            // No client writes another stage: take it back.
            TakeChannelBack(word);
            break;
        }
    }
}

void DriveServer::RestoreStoredDrives() {
    uint32_t count = foundation::GetVirtualDriveDword(u"DiskCount", 1);
    if (count > kMaxDrives) count = 1;
    SetDriveCount(count);
    if (!(GetVirtualDriveOptions() & kOptionAutomount)) return;
    for (uint32_t n = 0; n < drives_.size(); ++n) {
        const std::u16string stored =
            foundation::GetVirtualDriveString(platform::Format(u"%s%d", u"ImageName", int(n))).value_or(u"");
        if (!stored.empty() && MountDrive(n, stored, {}).status != kStatusOk) RememberDriveImage(n, u"");
    }
    KeepChanges();
}

ChannelReply DriveServer::Handle(const uint8_t* request) {
    ChannelReply reply = Carry(request);
    if (serving_ == 0) KeepChanges();
    return reply;
}

ChannelReply DriveServer::Carry(const uint8_t* request) {
    const uint32_t command = foundation::ReadLE32(request);
    const uint32_t value = foundation::ReadLE32(request + kRequestDrive);
    switch (command) {
    case kCommandSetDriveCount: {
        if (value > kMaxDrives) return Status(kStatusBadRequest);
        const ChannelReply reply = SetDriveCount(value);
        // Stored in the order requests are served, so the stored count is
        // always the live one.
        foundation::SetVirtualDriveDword(u"DiskCount", uint32_t(drives_.size()));
        return reply;
    }
    case kCommandMountArchive:
    case kCommandMountImage: {
        if (value >= drives_.size()) return NoSuchDrive(value, drives_.size());
        const std::optional<std::u16string> path = ReadRequestPath(request, kRequestPath, kRequestPathUnits);
        if (!path || path->empty()) return Status(kStatusBadRequest);
        std::u16string password;
        if (command == kCommandMountImage) {
            const uint32_t length = foundation::ReadLE32(request + kRequestDescriptorLength);
            if (length < kDescriptorFixedBytes || length > kAreaBytes - kRequestDescriptor)
                return Status(kStatusBadRequest);
        } else {
            std::optional<std::u16string> given = ReadRequestPath(request, kRequestPassword, kRequestPasswordUnits);
            if (!given) return Status(kStatusBadRequest);
            password = std::move(*given);
            foundation::WipeSecretText(*given);
        }
        const ChannelReply reply = MountDrive(value, *path, password);
        // A password that mounted nothing (a wrong one, say) is not kept.
        if (reply.status != kStatusOk) ForgetPassword(password);
        else foundation::WipeSecretText(password);
        return reply;
    }
    case kCommandUnmount:
        return value < drives_.size() ? UnmountDrive(value) : NoSuchDrive(value, drives_.size());
    case kCommandSetDriveLetter: {
        const char16_t letter = char16_t(request[kRequestLetter] | (request[kRequestLetter + 1] << 8));
        return value < drives_.size() ? SetDriveLetter(value, letter) : NoSuchDrive(value, drives_.size());
    }
    default:
        return Status(kStatusBadRequest);
    }
}

char16_t DriveServer::FreeLetter(char16_t wanted) const {
    // The optical drives keep their letters: a virtual drive never takes one.
    auto used = [this](char16_t l) {
        for (const Drive& d : drives_)
            if (d.letter == l) return true;
        return !foundation::DriveDeviceServices().DevicePath(l).empty();
    };
    if (wanted >= u'D' && wanted <= u'Z' && !used(wanted)) return wanted;
    for (char16_t l = u'D'; l <= u'Z'; ++l)
        if (!used(l)) return l;
    return 0;
}

void DriveServer::SaveTable() const {
    std::vector<VirtualDriveEntry> table;
    // What each drive holds goes along: clients read it here, never from the
    // drive itself, which would hold them while this helper does not answer.
    for (size_t i = 0; i < drives_.size(); ++i)
        table.push_back({uint32_t(i), drives_[i].letter,
                         drives_[i].mount ? drives_[i].mount->FileSystem().ImagePath() : std::u16string()});
    WriteDriveTable(table);
}

ChannelReply DriveServer::SetDriveCount(uint32_t count) {
    ChannelReply reply;
    while (drives_.size() > count) {
        Drive& last = drives_.back();
        if (!TakeOff(last)) {
            reply.status = kStatusBusy;
            reply.text = Busy(last.letter).text;
            break;
        }
        ::rmdir(DriveFolder(last.letter).c_str());
        reply.wentAway |= LetterBit(last.letter);
        drives_.pop_back();
    }
    while (drives_.size() < count) {
        const char16_t letter = FreeLetter(0);
        if (!letter) {
            reply.status = kStatusBadRequest;
            reply.text = platform::Format(u"No drive letter is free for drive %d.", int(drives_.size()));
            break;
        }
        ::mkdir(DriveFolder(letter).c_str(), 0700);
        drives_.push_back(Drive{letter, nullptr, {}});
        reply.appeared |= LetterBit(letter);
    }
    SaveTable();
    return reply;
}

ChannelReply DriveServer::MountDrive(uint32_t number, const std::u16string& path, const std::u16string& password) {
    // The new image is opened first: a file that cannot be opened leaves the
    // drive with what it had.
    // Interactive open: the tree is built and every opener is tried; the
    // helper has no one to ask, so its questions answer cancel, but for the
    // password the request brought, which answers the first password question
    // (a wrong one then fails the open).
    app::SetCommandLinePassword(password);
    image::DocumentPtr document(app::OpenImageByPath(path, false, true, false));
    // Nobody asks the helper again: no copy of the password is kept for a
    // later question (the drive keeps its own, wiped when it goes).
    app::ClearPasswordCache();
    // An archive whose names are not encrypted opens without its password
    // and wants it only when a file is read: it is handed over now, as there
    // will be nobody to ask then.
    if (document && document->archiveLink && !document->archiveLink->passwordGiven && !password.empty()) {
        document->archiveLink->password = password;
        document->archiveLink->passwordGiven = true;
    }
    // Only a read tells a wrong password of an archive whose names are plain:
    // one is read now, so the mount is refused rather than every file failing.
    if (document && !EncryptedItemsRead(*document))
        return Status(kStatusOpenFailed, foundation::GetLangString(foundation::kStrPasswordWrong, u"The password is wrong. "));
    if (!document) {
        const uint32_t error = platform::GetLastError();
        const std::u16string why = error ? platform::ErrorText(error) : std::u16string();
        return Status(kStatusOpenFailed, platform::Format(u"%s\r\n%s", path, why.empty() ? u"File can not be found or open." : why));
    }
    // Sectors past the end of a cut image were answered with zeros once the
    // end-of-file question had been asked (its cancel is remembered as an
    // answer): a drive's reader gets the short read, and the file's read
    // fails with EIO, never with zeros in place of its data.
    if (document) document->quietReads = true;
    Reached(ServeStep::MountOpened);
    // Opening may have taken long: a client that has given up meanwhile is
    // not waiting for this drive, which stays as it was.
    if (GivenUp()) return Status(kStatusMountFailed, u"The request was given up before the drive was changed.");
    Drive& drive = drives_[number];
    // The drive's image is replaced only by a mount that succeeded: a drive
    // in use keeps it, and one the new image cannot be mounted on gets it back.
    const bool held = drive.mount != nullptr;
    if (!TakeOff(drive)) return Busy(drive.letter);
    const std::string folder = DriveFolder(drive.letter);
    ::mkdir(folder.c_str(), 0700);
    drive.mount = MountedDrive::Mount(std::make_unique<ImageFileSystem>(std::move(document)), folder);
    if (!drive.mount) {
        const std::u16string text = platform::Format(u"Drive[%c:]: FUSE could not mount the image on %s.",
                                                     drive.letter, platform::Utf8ToUtf16(folder));
        if (held) {
            PutBack(drive, retired_.back());
            retired_.pop_back();
        }
        SaveTable();
        return Status(kStatusMountFailed, text);
    }
    drive.password = password;
    SaveTable();
    // The damage the listing found comes back with the success, so the client
    // need not ask the drive for it.
    return ChannelReply{kStatusOk, LetterBit(drive.letter), 0,
                        platform::Utf8ToUtf16(drive.mount->FileSystem().DamageText())};
}

ChannelReply DriveServer::UnmountDrive(uint32_t number) {
    Drive& drive = drives_[number];
    if (!drive.mount) return Status(kStatusOk);
    if (!TakeOff(drive)) return Busy(drive.letter);
    SaveTable();
    return ChannelReply{kStatusOk, 0, LetterBit(drive.letter), {}};
}

ChannelReply DriveServer::SetDriveLetter(uint32_t number, char16_t wanted) {
    Drive& drive = drives_[number];
    const char16_t letter = FreeLetter(platform::ToUpperChar(wanted));
    if (!letter) return Status(kStatusBadRequest, platform::Format(u"No drive letter is free for drive %d.", int(number)));
    if (letter == drive.letter) return Status(kStatusOk);
    std::u16string mounted;
    std::u16string password = drive.password;
    if (drive.mount) {
        mounted = drive.mount->FileSystem().ImagePath();
        if (!TakeOff(drive)) {
            foundation::WipeSecretText(password);
            return Busy(drive.letter);
        }
    }
    ChannelReply reply{kStatusOk, LetterBit(letter), LetterBit(drive.letter), {}};
    ::rmdir(DriveFolder(drive.letter).c_str());
    drive.letter = letter;
    ::mkdir(DriveFolder(letter).c_str(), 0700);
    SaveTable();
    // The image goes back on the drive under its new letter.
    if (!mounted.empty()) {
        ChannelReply again = MountDrive(number, mounted, password);
        if (again.status != kStatusOk) {
            reply.status = kStatusMountFailed;
            reply.text = std::move(again.text);
        }
    }
    foundation::WipeSecretText(password);
    return reply;
}

ChannelReply DriveServer::Busy(char16_t letter) {
    std::u16string text = DriveInUseText(letter);
    if (text.empty()) text = platform::Format(u"Drive[%c:] is in use.", letter);
    return Status(kStatusBusy, std::move(text));
}

bool DriveServer::TakeOff(Drive& drive) {
    if (!drive.mount) return true;
    if (!drive.mount->Unmount()) return false;
    Retired& kept = retired_.emplace_back();
    kept.fs = drive.mount->TakeFileSystem();
    kept.password = drive.password;
    drive.mount.reset();
    foundation::WipeSecretText(drive.password);
    return true;
}

void DriveServer::PutBack(Drive& drive, Retired& retired) {
    const std::string folder = DriveFolder(drive.letter);
    ::mkdir(folder.c_str(), 0700);
    drive.mount = retired.fs ? MountedDrive::Mount(std::move(retired.fs), folder) : nullptr;
    if (drive.mount) {
        drive.password = retired.password;
        foundation::WipeSecretText(retired.password);
    } else {
        std::fprintf(stderr, "qvhelper: drive %c: its earlier image could not be mounted again\n", char(drive.letter));
        ForgetPassword(retired.password);
    }
}

void DriveServer::KeepChanges() {
    for (Retired& r : retired_) {
        r.fs.reset();
        ForgetPassword(r.password);
    }
    retired_.clear();
}

bool DriveServer::GivenUp() const {
    if (serving_ == 0 || !mapping_) return false;
    const uint64_t word = HoldOf(*mapping_).load(std::memory_order_acquire);
    return word == HoldWord(HoldGeneration(serving_), HoldStage::GivenUp);
}

void DriveServer::Undo(const std::vector<DriveBefore>& before) {
    const size_t countServed = drives_.size();
    // What the request put on a drive comes off again (a program that went
    // into it meanwhile loses it, as at the helper's end)...
    for (size_t i = 0; i < drives_.size(); ++i) {
        Drive& d = drives_[i];
        if (d.mount && (i >= before.size() || before[i].held != &d.mount->FileSystem())) {
            d.mount.reset();
            ForgetPassword(d.password);
        }
    }
    // ...the drives it added go, those it removed come back, each under the
    // letter it had...
    while (drives_.size() > before.size()) {
        if (!drives_.back().mount) ::rmdir(DriveFolder(drives_.back().letter).c_str());
        drives_.pop_back();
    }
    for (size_t i = 0; i < before.size(); ++i) {
        if (i == drives_.size()) drives_.push_back(Drive{before[i].letter, nullptr, {}});
        Drive& d = drives_[i];
        if (d.letter != before[i].letter && !d.mount) {
            ::rmdir(DriveFolder(d.letter).c_str());
            d.letter = before[i].letter;
        }
        ::mkdir(DriveFolder(d.letter).c_str(), 0700);
    }
    // ...and what they held goes back on them.
    for (size_t i = 0; i < before.size(); ++i) {
        if (drives_[i].mount || !before[i].held) continue;
        for (auto r = retired_.begin(); r != retired_.end(); ++r) {
            if (r->fs.get() != before[i].held) continue;
            PutBack(drives_[i], *r);
            retired_.erase(r);
            break;
        }
    }
    if (drives_.size() != countServed) foundation::SetVirtualDriveDword(u"DiskCount", uint32_t(drives_.size()));
    SaveTable();
    KeepChanges();
}

void DriveServer::Shutdown() {
    KeepChanges();
    for (Drive& d : drives_) {
        d.mount.reset();
        foundation::WipeSecretText(d.password);
        ::rmdir(DriveFolder(d.letter).c_str());
    }
    drives_.clear();
    if (running_) WriteDriveTable({});
}

}  // namespace vdrive
