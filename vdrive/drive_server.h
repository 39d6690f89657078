#pragma once
// The helper's side of the virtual drives: it makes the channel (mapping and
// events) and holds its running mutex, keeps the drive table, and serves each
// request: mount (the image opened with the program's readers, then served
// through FUSE on the drive's folder), unmount (never lazily), the number of
// drives and a drive's letter. Every request is copied out of the shared
// area and checked before anything is done with it.
//
// A request is carried out only while its client waits for it: a client that
// gives up marks its hold so, and the helper then does not change the drives
// for it, or puts back what it changed (what a request takes off a drive is
// kept, not closed, until its answer is taken). While it works, it moves the
// channel's work word, so its client waits for as long as the work moves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "vdrive/channel_layout.h"

namespace platform {
class NamedEvent;
class NamedMutex;
class SharedMapping;
}  // namespace platform

namespace vdrive {

class ImageFileSystem;
class MountedDrive;

class DriveServer {
public:
    DriveServer();
    ~DriveServer();
    DriveServer(const DriveServer&) = delete;
    DriveServer& operator=(const DriveServer&) = delete;

    // False when another helper already runs or the channel cannot be made
    // (then StartFailureText says which and why, and nothing is left held).
    bool Start();
    const std::u16string& StartFailureText() const { return startFailure_; }
    // Answers requests until stop is set (looked at every 200 ms).
    void Serve(const std::atomic<bool>& stop);
    // What a start brings back from the settings: the stored number of drives
    // ("DiskCount", 1 when out of range) and, with automount, the image last
    // mounted on each (one that no longer mounts is forgotten).
    void RestoreStoredDrives();
    // One request of kAreaBytes (already copied out of the shared area).
    // Served from the channel, what it takes off the drives is kept aside
    // until its answer is taken (or the request given up); otherwise it goes
    // at once.
    ChannelReply Handle(const uint8_t* request);
    // Unmounts every drive (a busy one is detached) and empties the table.
    void Shutdown();

    // Where the serving thread calls the hook a test sets: a mount's image
    // opened, before the drive changes; a request done, before its answer.
    enum class ServeStep { MountOpened, Done };
    static void SetServeStepHookForTests(std::function<void(ServeStep)> hook);

private:
    struct Drive {
        char16_t letter = 0;
        std::unique_ptr<MountedDrive> mount;
        std::u16string password;   // the mount's, to mount it again under another letter
    };
    // What a request took off a drive, kept until the request's answer is
    // taken.
    struct Retired {
        std::unique_ptr<ImageFileSystem> fs;
        std::u16string password;
    };
    // A drive as a request found it: its letter and what it held.
    struct DriveBefore {
        char16_t letter = 0;
        const ImageFileSystem* held = nullptr;
    };
    // Unmounts the drive and keeps what it held aside; false (the drive as it
    // was) while a program works inside it.
    bool TakeOff(Drive& drive);
    // Mounts a file system kept aside on the drive again (retired is left
    // empty, its password wiped).
    void PutBack(Drive& drive, Retired& retired);
    // The request's answer was taken: what it took off goes for good.
    void KeepChanges();
    // The request was given up: the drives become what they were before it.
    void Undo(const std::vector<DriveBefore>& before);
    // Whether the client of the request being served has given it up.
    bool GivenUp() const;
    // What Handle does with the request, before its changes are kept.
    ChannelReply Carry(const uint8_t* request);
    ChannelReply SetDriveCount(uint32_t count);
    ChannelReply MountDrive(uint32_t number, const std::u16string& path, const std::u16string& password);
    ChannelReply UnmountDrive(uint32_t number);
    ChannelReply SetDriveLetter(uint32_t number, char16_t letter);
    char16_t FreeLetter(char16_t wanted) const;
    // Takes the channel from a holder still at seen: the hold is marked taken
    // back in the old mapping and a new mapping, one generation on, is put in
    // its place. False when the holder had moved on.
    bool TakeChannelBack(uint64_t seen);
    // Puts a new channel mapping, its first hold of generation, in place.
    void ReplaceChannel(uint32_t generation);
    void SaveTable() const;
    // "Drive[E:] is in use by: ..." (or that it is in use) for a drive that
    // stays mounted.
    static ChannelReply Busy(char16_t letter);

    std::u16string startFailure_;
    std::vector<Drive> drives_;
    // A list: its entries never move, so no password is left behind in a
    // buffer a move emptied.
    std::list<Retired> retired_;
    // The hold of the request being served; 0 while none is (start-up).
    uint64_t serving_ = 0;
    std::unique_ptr<platform::NamedMutex> running_;
    std::unique_ptr<platform::SharedMapping> mapping_;
    std::unique_ptr<platform::NamedEvent> channelFree_, requestReady_, replyReady_;
};

}  // namespace vdrive
