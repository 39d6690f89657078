#pragma once
// The keeper of a run from an archive: a process of its own (qvshell started
// again as "qvshell --keep-run"), which owns the run's private folder and
// outlives the process that asked for the run. The asking process (qvshell,
// the file manager's command) may end at any moment, by a signal too; the
// folder still goes, whoever ends first:
//  - the asker ends before a program was started (killed during the
//    extraction, or it gave the run up): the folder goes at once;
//  - a program was started: the folder goes once the program and everything
//    it started have ended (the keeper is their child subreaper, so a daemon
//    the program leaves behind is waited for too); a file handed to the
//    desktop's opener keeps it while any process works in it;
//  - the keeper itself gets SIGINT, SIGTERM or SIGHUP: it passes the signal
//    on to the run's processes (the asker while it is there, and what the
//    keeper holds) unless the terminal sent it to them all already, gives
//    them a few seconds to end, removes the folder and ends by the signal. A
//    signal ignored when the asker started is ignored by the keeper too.
// It is started with posix_spawn, never as a copy of the asker (which runs
// threads): it has only the channel it was given, as descriptor 3, and the
// asker's standard streams, which it hands to the program and then lets go,
// so nobody reading the asker's output waits on the keeper.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Process;
}

namespace shellext {

class RunKeeper {
public:
    RunKeeper();
    // A keeper whose program never started removes the folder before this
    // returns; one whose program started goes on waiting for it alone.
    ~RunKeeper();
    RunKeeper(const RunKeeper&) = delete;
    RunKeeper& operator=(const RunKeeper&) = delete;

    enum class Start { Ready, NoKeeper, NoFolder };
    // Starts the keeper (qvshell beside this library, else beside the window
    // program), which makes the folder. NoKeeper or NoFolder with the last
    // error set.
    Start Begin();
    const std::u16string& Folder() const { return folder_; }
    // The keeper's program file, as Begin starts it.
    const std::u16string& KeeperProgram() const { return keeperProgram_; }

    enum class Kind : char {
        Program = 'p',   // the program itself: its end is the run's end
        Opener = 'o',    // the desktop's opener: the run ends once nothing works in the folder
    };
    // Has the keeper start argv in workingFolder. False with the last error
    // of the start (a program the system cannot run: kErrorAccessDenied, or
    // the exec format error's code).
    bool Run(const std::vector<std::u16string>& argv, const std::u16string& workingFolder, Kind kind);

    struct Ended {
        bool known = false;          // false: the keeper ended first (killed)
        uint32_t exitCode = 0;       // as platform::Process reports it
        bool othersRemain = false;   // processes the program started still run: the folder stays for them
    };
    // Waits until the started program has ended (an opener: until nothing
    // works in the folder any more). With no others remaining the folder is
    // gone when this returns.
    Ended WaitForProgram();

    int KeeperId() const;

private:
    void GiveUp();

    int socket_ = -1;
    std::u16string folder_;
    std::u16string keeperProgram_;
    std::unique_ptr<platform::Process> keeper_;
    bool started_ = false;
};

// "qvshell --keep-run": the keeper's side, on the channel given as descriptor
// 3. Its exit status (or it ends by the signal that ended it).
int KeepRun();

}  // namespace shellext
