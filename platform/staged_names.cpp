#include "platform/staged_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

namespace platform {
namespace {

struct Noted {
    int folderFd;
    std::string name;
    std::string restoreTo;   // an earlier file set aside: its own name; else "" (removed)
};

// Both live until the process has ended (never destroyed at exit): the
// cleanup may run while the main thread is already leaving.
std::recursive_mutex& NamesLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Guarded by NamesLock.
std::map<uint64_t, Noted>& NotedNames() {
    static auto* names = new std::map<uint64_t, Noted>;
    return *names;
}
uint64_t g_nextId = 1;

}  // namespace

std::unique_lock<std::recursive_mutex> LockStagedNames() { return std::unique_lock<std::recursive_mutex>(NamesLock()); }

uint64_t NoteStagedName(int folderFd, std::string_view name) {
    const uint64_t id = g_nextId++;
    NotedNames().emplace(id, Noted{folderFd, std::string(name), {}});
    return id;
}

uint64_t NoteSetAsideName(int folderFd, std::string_view aside, std::string_view name) {
    const uint64_t id = g_nextId++;
    NotedNames().emplace(id, Noted{folderFd, std::string(aside), std::string(name)});
    return id;
}

void ForgetStagedName(uint64_t id) {
    if (id != 0) NotedNames().erase(id);
}

void RemoveStagedFilesForGood() {
    // Never given back.
    NamesLock().lock();
    // Every earlier file back first: a set's record, removed with the staged
    // names, must outlive them should the process be killed half-way.
    for (const auto& [id, noted] : NotedNames())
        if (!noted.restoreTo.empty())
            ::renameat(noted.folderFd, noted.name.c_str(), noted.folderFd, noted.restoreTo.c_str());
    for (const auto& [id, noted] : NotedNames())
        if (noted.restoreTo.empty()) ::unlinkat(noted.folderFd, noted.name.c_str(), 0);
}

}  // namespace platform
