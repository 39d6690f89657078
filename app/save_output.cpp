#include "app/save_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/messages.h"
#include "image/document/image_context.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/staged_names.h"
#include "platform/text.h"

namespace app {
namespace {

// More than any naming style numbers (three digits).
constexpr int32_t kMaxSetVolumes = 1000;

}  // namespace

bool IdentityOfPath(std::u16string_view path, FileIdentity& id) {
    std::string host;
    struct stat st {};
    if (path.empty() || !platform::Utf16ToUtf8Strict(path, host) || ::stat(host.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::vector<FileIdentity> DocumentFileIdentities(const image::ImageContext& ctx) {
    std::vector<FileIdentity> ids;
    struct stat st {};
    if (ctx.imageHandle && ::fstat(platform::FileDescriptor(ctx.imageHandle.get()), &st) == 0)
        ids.push_back({st.st_dev, st.st_ino});
    for (const std::u16string* path : {&ctx.imagePath, &ctx.sheetPath, &ctx.secondPath}) {
        FileIdentity id;
        if (IdentityOfPath(*path, id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

SaveOutputSet::SaveOutputSet(const image::ImageContext& source, bool volumes)
    : sources_(DocumentFileIdentities(source)), volumesMode_(volumes) {}

SaveOutputSet::~SaveOutputSet() {
    if (!committed_) Abandon();
}

platform::FileHandle SaveOutputSet::OpenVolume(std::u16string_view finalPath) {
    FileIdentity id;
    if (volumesMode_ && IdentityOfPath(finalPath, id) &&
        std::find(sources_.begin(), sources_.end(), id) != sources_.end()) {
        platform::SetLastError(platform::kErrorSharingViolation);
        return nullptr;
    }
    auto file = std::make_unique<platform::StagedFile>();
    if (!file->Begin(finalPath, {.durable = true})) return nullptr;
    const int fd = ::fcntl(file->Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        platform::SetLastErrorFromErrno();
        return nullptr;
    }
    platform::FileHandle handle = platform::FileFromDescriptor(fd);
    if (!handle) return nullptr;
    volumes_.push_back({std::u16string(finalPath), std::move(file), handle, false, {},
                        std::make_unique<platform::SetAsideFile>()});
    return handle;
}

std::vector<std::u16string> SaveOutputSet::TrailingVolumes() const {
    std::vector<std::u16string> trailing;
    if (!namer_) return trailing;
    for (int32_t n = int32_t(volumes_.size()); n <= int32_t(kMaxSetVolumes); ++n) {
        std::u16string name = namer_(n);
        // Past the last number the style can write.
        if (name.empty()) break;
        // Every later name the save asked about goes, past gaps too: a set
        // with a stray later volume would not be this one.
        struct stat st {};
        std::string host;
        if (!platform::Utf16ToUtf8Strict(name, host) || ::lstat(host.c_str(), &st) != 0) continue;
        // A file the document still reads stays, wherever it stands.
        const FileIdentity id{st.st_dev, st.st_ino};
        if (!S_ISREG(st.st_mode) || std::find(sources_.begin(), sources_.end(), id) != sources_.end()) continue;
        trailing.push_back(std::move(name));
    }
    return trailing;
}

bool SaveOutputSet::Commit() {
    // The writers' handles close first: a delayed write failure shows there.
    for (Volume& v : volumes_) {
        const bool closed = platform::FileClose(v.handle);
        v.handle = nullptr;
        if (!closed) {
            const uint32_t error = platform::GetLastError();
            Abandon();
            platform::SetLastError(error);
            return false;
        }
    }
    std::vector<platform::StagedFile*> files;
    for (Volume& v : volumes_)
        if (!v.handedOver) files.push_back(v.file.get());
    for (auto& companion : companions_) files.push_back(companion.get());
    const std::vector<std::u16string> trailing = TrailingVolumes();
    bool committed = false;
    {
        // The earlier files that volumes handed over displaced go in the same
        // hold as the set's renames: the termination cleanup, which would put
        // them back, finds the whole earlier set or the whole new one.
        const auto names = platform::LockStagedNames();
        committed = platform::CommitStagedSet(files, trailing, &record_);
        if (committed) {
            for (Volume& v : volumes_) v.earlier->Discard();
            record_.Close();
        }
    }
    if (!committed) {
        const uint32_t error = platform::GetLastError();
        Abandon();
        platform::SetLastError(error);
        return false;
    }
    companions_.clear();
    committed_ = true;
    return true;
}

void SaveOutputSet::Abandon() {
    std::vector<std::string> keptAside;
    for (Volume& v : volumes_) {
        if (v.handle) platform::FileClose(v.handle);
        v.handle = nullptr;
        v.file->Abandon();
        if (!v.handedOver) continue;
        // A volume handed over goes only while its name still leads to this
        // very file (the user may have put another one there since); the
        // earlier file it displaced takes its name back.
        FileIdentity there;
        std::string host;
        const bool ours = IdentityOfPath(v.finalPath, there) && there == v.handedFile;
        if (v.earlier->Held()) {
            if (!v.earlier->Restore(ours)) keptAside.push_back(v.earlier->AsidePathUtf8());
        } else if (ours && platform::Utf16ToUtf8Strict(v.finalPath, host)) {
            ::unlink(host.c_str());
        }
    }
    volumes_.clear();
    for (auto& companion : companions_) companion->Abandon();
    companions_.clear();
    // Every earlier file is back, or stays where the user is told it is.
    record_.Close();
    for (const std::string& path : keptAside)
        foundation::AppMessageBox(
            platform::Format(u"%s\r\n\r\nThe earlier file of this volume's name is kept here: another file now "
                             u"stands at its name.",
                             platform::Utf8ToUtf16(path)),
            foundation::kMbIconExclamation);
}

bool SaveOutputSet::WholeUnderItsNames() const {
    if (!committed_) return false;
    for (size_t n = 0; n < volumes_.size(); ++n) {
        const Volume& v = volumes_[n];
        if (namer_) {
            const std::u16string named = namer_(int32_t(n));
            if (!named.empty() && named != v.finalPath) return false;
        }
        FileIdentity there;
        if (!IdentityOfPath(v.finalPath, there) || (v.handedOver && there != v.handedFile)) return false;
    }
    return true;
}

bool SaveOutputSet::HandOverVolumes() {
    for (Volume& v : volumes_) {
        if (v.handedOver) continue;
        struct stat st {};
        if (!v.handle || ::fstat(platform::FileDescriptor(v.handle), &st) != 0) {
            platform::SetLastErrorFromErrno();
            return false;
        }
        if (!platform::FileFlush(v.handle) || !v.file->CommitKeepingEarlier(*v.earlier, record_)) return false;
        v.handedFile = {st.st_dev, st.st_ino};
        v.handedOver = true;
    }
    return true;
}

}  // namespace app
