#include "vdrive/drive_server.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "app/dialog_services.h"
#include "app/open_document.h"
#include "containers/archive/arc_link.h"
#include "foundation/byte_order.h"
#include "foundation/drive_device_services.h"
#include "image/document/document.h"
#include "foundation/secret_wipe.h"
#include "foundation/settings.h"
#include "platform/format.h"
#include "platform/named_objects.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "vdrive/drive_options.h"
#include "vdrive/drive_table.h"
#include "vdrive/image_filesystem.h"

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

// A fresh channel mapping whose first hold has the given generation.
std::unique_ptr<platform::SharedMapping> NewChannelMapping(uint32_t generation) {
    return platform::SharedMapping::CreateInPlaceOf(ChannelMappingName(), kChannelBytes, [generation](void* data) {
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(data) + kHoldWordOffset))
            .store(HoldWord(generation, HoldStage::Free), std::memory_order_release);
    });
}

uint32_t LetterBit(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0; }

ChannelReply Status(uint32_t status) { return ChannelReply{status, 0, 0}; }

}  // namespace

DriveServer::DriveServer() = default;

DriveServer::~DriveServer() { Shutdown(); }

bool DriveServer::Start() {
    bool existed = false;
    running_ = platform::NamedMutex::Create(HelperRunningMutexName(), true, &existed);
    if (!running_ || existed) {
        // Another helper's drives are not this one's to clean up.
        running_.reset();
        return false;
    }
    running_->Wait(0);
    // Always a new mapping: a client left over from an earlier helper holds
    // the old one, where nobody serves it, and asks again.
    mapping_ = NewChannelMapping(1);
    channelFree_ = platform::NamedEvent::Create(ChannelFreeEventName(), platform::EventReset::Auto, true);
    requestReady_ = platform::NamedEvent::Create(RequestReadyEventName(), platform::EventReset::Auto, false);
    replyReady_ = platform::NamedEvent::Create(ReplyReadyEventName(), platform::EventReset::Auto, false);
    if (!mapping_ || mapping_->Size() < kChannelBytes || !channelFree_ || !requestReady_ || !replyReady_) return false;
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
            const ChannelReply reply = Handle(request.data());
            explicit_bzero(request.data(), request.size());
            std::memset(base + kReplyAreaOffset, 0, kAreaBytes);
            PutReply(base + kReplyAreaOffset, reply);
            // Only the helper moves a hold on from Asked.
            hold.store(HoldWord(generation, HoldStage::Answered), std::memory_order_release);
            replyReady_->Set();
            lastSeen = HoldWord(generation, HoldStage::Answered);
            seenSince = std::chrono::steady_clock::now();
            break;
        }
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
}

ChannelReply DriveServer::Handle(const uint8_t* request) {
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
        if (value >= drives_.size()) return Status(kStatusBadRequest);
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
        foundation::WipeSecretText(password);
        return reply;
    }
    case kCommandUnmount:
        return value < drives_.size() ? UnmountDrive(value) : Status(kStatusBadRequest);
    case kCommandSetDriveLetter: {
        const char16_t letter = char16_t(request[kRequestLetter] | (request[kRequestLetter + 1] << 8));
        return value < drives_.size() ? SetDriveLetter(value, letter) : Status(kStatusBadRequest);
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
    for (size_t i = 0; i < drives_.size(); ++i) table.push_back({uint32_t(i), drives_[i].letter});
    WriteDriveTable(table);
}

ChannelReply DriveServer::SetDriveCount(uint32_t count) {
    ChannelReply reply;
    while (drives_.size() > count) {
        Drive& last = drives_.back();
        if (last.mount && !last.mount->Unmount()) {
            reply.status = kStatusBusy;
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
    app::SetCommandLinePassword({});
    // An archive whose names are not encrypted opens without its password
    // and wants it only when a file is read: it is handed over now, as there
    // will be nobody to ask then.
    if (document && document->archiveLink && !document->archiveLink->passwordGiven && !password.empty()) {
        document->archiveLink->password = password;
        document->archiveLink->passwordGiven = true;
    }
    if (!document) return Status(kStatusOpenFailed);
    Drive& drive = drives_[number];
    if (drive.mount) {
        if (!drive.mount->Unmount()) return Status(kStatusBusy);
        drive.mount.reset();
        foundation::WipeSecretText(drive.password);
    }
    const std::string folder = DriveFolder(drive.letter);
    ::mkdir(folder.c_str(), 0700);
    drive.mount = MountedDrive::Mount(std::make_unique<ImageFileSystem>(std::move(document)), folder);
    if (!drive.mount) return Status(kStatusMountFailed);
    drive.password = password;
    return ChannelReply{kStatusOk, LetterBit(drive.letter), 0};
}

ChannelReply DriveServer::UnmountDrive(uint32_t number) {
    Drive& drive = drives_[number];
    if (!drive.mount) return Status(kStatusOk);
    if (!drive.mount->Unmount()) return Status(kStatusBusy);
    drive.mount.reset();
    foundation::WipeSecretText(drive.password);
    return ChannelReply{kStatusOk, 0, LetterBit(drive.letter)};
}

ChannelReply DriveServer::SetDriveLetter(uint32_t number, char16_t wanted) {
    Drive& drive = drives_[number];
    const char16_t letter = FreeLetter(platform::ToUpperChar(wanted));
    if (!letter || letter == drive.letter) return Status(letter ? kStatusOk : kStatusBadRequest);
    std::u16string mounted;
    std::u16string password = drive.password;
    if (drive.mount) {
        mounted = drive.mount->FileSystem().ImagePath();
        if (!drive.mount->Unmount()) return Status(kStatusBusy);
        drive.mount.reset();
    }
    ChannelReply reply{kStatusOk, LetterBit(letter), LetterBit(drive.letter)};
    ::rmdir(DriveFolder(drive.letter).c_str());
    drive.letter = letter;
    ::mkdir(DriveFolder(letter).c_str(), 0700);
    SaveTable();
    // The image goes back on the drive under its new letter.
    if (!mounted.empty() && MountDrive(number, mounted, password).status != kStatusOk) reply.status = kStatusMountFailed;
    foundation::WipeSecretText(password);
    return reply;
}

void DriveServer::Shutdown() {
    for (Drive& d : drives_) {
        d.mount.reset();
        foundation::WipeSecretText(d.password);
        ::rmdir(DriveFolder(d.letter).c_str());
    }
    drives_.clear();
    if (running_) WriteDriveTable({});
}

}  // namespace vdrive
