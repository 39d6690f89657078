/*
 * Puts the containers' questions to the user through prompt requests and keeps the process-wide
 * password state behind one mutex. AskPassword first treats a repeat question for the same
 * document, with the password it last stored still in place, as a wrong answer. Otherwise it tries
 * a cached password matched by path, size and modification time, then the command-line password
 * once, then the prompt, looping until the length is accepted and any check passes, or until the
 * user cancels. The three volume methods collect the handles the set already has open and pass
 * them to AskForVolume, so one file cannot stand for two volumes. RedirectToFirstVolume reads a
 * file's header and, for a later volume of a DAA, MZP or XDI set, swaps the path for the first
 * volume's. InstallDialogServices registers one static instance behind every setter, and
 * RemoveDialogServices passes null to each setter.
 */
#include "app/dialog_services.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/daa/daa_container.h"
#include "containers/daa/daa_password.h"
#include "containers/mzp/mzp_container.h"
#include "containers/mzp/mzp_format.h"
#include "containers/xdi/xdi_container.h"
#include "containers/xdi/xdi_header_layout.h"
#include "foundation/secret_wipe.h"
#include "foundation/byte_order.h"
#include "foundation/file_io.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/name_lookup.h"
#include "foundation/operation_status.h"
#include "foundation/password_text.h"
#include "foundation/prompts.h"
#include "foundation/strings.h"
#include "foundation/volume_file_open.h"
#include "image/document/image_context.h"
#include "platform/text.h"

namespace app {
namespace {

// Every volume and part header of the three families fits here; a shorter
// file holds none.
constexpr size_t kVolumeHeaderProbeBytes = 40;
// Byte limits returned by PasswordLimitOf. XDI's limit comes from its container's constant
// instead.
constexpr size_t kDaaHxiLimit = 64;
constexpr size_t kOtherImageLimit = 32;
constexpr size_t kArchiveLimit = 256;

// A kept password and the stat stamp it was given under. The entry answers only while the size and
// both time fields still match.
struct CachedEntry {
    std::u16string path;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    std::string password;
};

// Every field is read and written only under lock. commandLineSet tells a pending command-line
// password apart from none.
struct PasswordState {
    std::mutex lock;
    std::vector<CachedEntry> cache;
    std::u16string commandLine;
    bool commandLineSet = false;
    // The document last given a password and what it was given: a reader
    // that asks again for the same document with that password still in
    // place has found it wrong.
    const image::ImageContext* lastDocument = nullptr;
    // A copy of the bytes StorePassword last wrote. AskPassword compares it with the context's
    // outputPassword.
    std::string lastGiven;
};

// Zeroes a password's string when its scope ends, however it is left.
template <typename Text>
struct WipedAtEnd {
    // Holds a reference only, so the wiper must be declared after its string in the same scope:
    // destruction runs in reverse order, so the wipe happens before the string is freed.
    Text& text;
    ~WipedAtEnd() { foundation::WipeSecretText(text); }
};

// A function-local static: built on first use, and its initialisation is thread-safe under C++11
// rules.
PasswordState& State() {
    static PasswordState state;
    return state;
}

// Fails when stat fails or the path is not a regular file, so such paths are never cached or
// matched. st_mtim supplies the nanosecond part of the time.
bool FileStamp(std::u16string_view path, uint64_t& size, int64_t& seconds, int64_t& nanoseconds) {
    struct stat st {};
    if (::stat(platform::Utf16ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = uint64_t(st.st_size);
    seconds = int64_t(st.st_mtim.tv_sec);
    nanoseconds = int64_t(st.st_mtim.tv_nsec);
    return true;
}

// outputPassword is a fixed array. strnlen stops at the first zero or at the array's size, so a
// password that fills the array still yields its full length.
std::string_view GivenPassword(const image::ImageContext& ctx) {
    return std::string_view(ctx.outputPassword.data(), ::strnlen(ctx.outputPassword.data(), ctx.outputPassword.size()));
}

// Both arrays are zeroed first, so a shorter password leaves no tail of the previous one.
// lastDocument records only the context's address, for the identity test in AskPassword.
void StorePassword(image::ImageContext& ctx, std::string_view bytes) {
    ctx.outputPassword.fill(0);
    ctx.writePassword.fill(0);
    std::memcpy(ctx.outputPassword.data(), bytes.data(), bytes.size());
    std::memcpy(ctx.writePassword.data(), bytes.data(), bytes.size());
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.lastDocument = &ctx;
    // Assigned into storage that is wiped first: a longer earlier password
    // would otherwise keep its tail, and a reallocation its old buffer.
    foundation::WipeSecretText(state.lastGiven);
    state.lastGiven.assign(bytes);
}

// Hands the command-line password over once. It is moved out and the flag is cleared, so the next
// question prompts. clear() is needed because a moved-from string's contents are unspecified.
bool TakeCommandLinePassword(std::u16string& password) {
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.commandLineSet) return false;
    password = std::move(state.commandLine);
    state.commandLine.clear();
    state.commandLineSet = false;
    return true;
}

// Kind 6; false when the user cancelled (or nobody can answer).
bool AskForPasswordText(const image::ImageContext& ctx, std::u16string& typed) {
    auto request = std::make_shared<foundation::UserPromptRequest>();
    request->kind = foundation::prompt_kind::kPassword;
    // A mount from a file manager's menu asks in the dialog, on the display.
    const bool console = foundation::ConsoleMode && !foundation::LaunchedMountMode;
    request->text = console ? std::u16string(u"Please input password:")
                            : foundation::GetLangString(30630, u"Please input the password:");
    request->path = ctx.imagePath;
    // A nonzero result means no prompt answered. That and a cancel both mean give up.
    if (foundation::RunUserPromptRequest(request) != 0 || request->answer == foundation::kIdCancel) return false;
    typed = std::move(request->outText);
    return true;
}

// Kind 7: true to try again.
bool AskTryAgain() {
    int32_t answer = foundation::kIdCancel;
    foundation::RunUserPrompt(foundation::prompt_kind::kWrongPassword, 0,
                              foundation::GetLangString(foundation::kStrPasswordWrong, u"The password is wrong. "), 0,
                              nullptr, &answer,
                              nullptr);
    // Any answer but OK, including the preset cancel when no prompt writes one, means stop.
    return answer == foundation::kIdOk;
}

// The caller must supply at least n readable bytes.
bool StartsWith(const uint8_t* bytes, const char* text, size_t n) { return std::memcmp(bytes, text, n) == 0; }

// All three must hold: the magic text, the recorded header length equal to the part-header size,
// and the written mark.
bool IsXdiPartHeader(const uint8_t* head) {
    return StartsWith(head, containers::xdi_header::kMagicText, containers::xdi_header::kMagicBytes) &&
           foundation::ReadLE32(head + containers::xdi_part::kHeaderLength) == containers::kXdiPartHeaderBytes &&
           foundation::ReadLE32(head + containers::xdi_part::kMark) == containers::xdi_part::kMarkWritten;
}

// Asks (kinds 3 and 4) for volume `index` of a set until the user names a file
// that opens and is none of the set's files already open, or cancels. `named`
// becomes the path given.
platform::FileHandle AskForVolume(int32_t kind, intptr_t mode, void* set, std::u16string& named,
                                  const std::vector<platform::FileHandle>& openFiles) {
    // Each round builds a new request, preset with the name last accepted or the one the set
    // recorded.
    for (;;) {
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = kind;
        request->value = mode;
        request->context = set;
        request->text = named;
        request->path = named;
        if (foundation::RunUserPromptRequest(request) != 0 || request->answer != foundation::kIdOk ||
            !request->outHandle)
            return nullptr;
        // Ownership is taken here so a rejected handle closes at continue. release() passes
        // ownership to the caller.
        foundation::UniqueFile file(request->outHandle);
        bool repeated = false;
        // Handles are compared, not names, so a file reached under another name is caught too.
        for (platform::FileHandle open : openFiles) repeated = repeated || foundation::SameOpenFile(open, file.get());
        if (repeated) {
            // One file cannot stand for two volumes: the set would read its
            // own bytes back in place of the missing ones.
            foundation::AppMessageBox(request->outText + u"\r\n\r\n" +
                                          u"This file is already open as another volume of the set.",
                                      foundation::kMbOk | foundation::kMbIconStop);
            continue;
        }
        named = request->outText;
        return file.release();
    }
}

}  // namespace

// The order of checks decides. An archive link wins, then a supplied check, then the file's first
// 16 bytes. A file that cannot be read or is shorter than 16 bytes gets 256. One starting with
// "HXI" gets 64.
size_t PasswordLimitOf(const image::ImageContext& ctx, const uint8_t* passwordCheck) {
    if (ctx.archiveLink.get()) return kArchiveLimit;
    if (passwordCheck) return kDaaHxiLimit;
    uint8_t head[16] = {};
    if (!ctx.imageHandle || foundation::ReadFileAtCount(ctx.imageHandle.get(), head, 0, sizeof head) != sizeof head)
        return kArchiveLimit;
    if (StartsWith(head, "DAA", 3) || StartsWith(head, "HXI", 3)) return kDaaHxiLimit;
    if (StartsWith(head, containers::xdi_header::kMagicText, containers::xdi_header::kMagicBytes))
        return containers::kXdiMaxPasswordBytes;
    if (containers::mzp::IsMzpMagic(head, sizeof head)) return kArchiveLimit;
    // The other encrypted image kind keeps its password in a field of its own.
    return kOtherImageLimit;
}

// Nothing is kept for an empty path or one FileStamp rejects. Any earlier entry for the path,
// ignoring case, is wiped and dropped, so each path has at most one entry.
void RememberPassword(std::u16string_view path, std::string_view password) {
    CachedEntry entry;
    if (path.empty() || !FileStamp(path, entry.size, entry.modifiedSeconds, entry.modifiedNanoseconds)) return;
    entry.path = std::u16string(path);
    entry.password = std::string(password);
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::erase_if(state.cache, [&](CachedEntry& e) {
        if (!platform::EqualsNoCase(e.path, path)) return false;
        foundation::WipeSecretText(e.password);
        return true;
    });
    state.cache.push_back(std::move(entry));
}

// The stamp is taken outside the lock. The first case-insensitive path match decides, and a stamp
// mismatch returns false. For example, a file rewritten with the same size but a newer time is
// asked for again.
bool CachedPassword(std::u16string_view path, std::string& password) {
    uint64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    if (path.empty() || !FileStamp(path, size, seconds, nanoseconds)) return false;
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const CachedEntry& e : state.cache) {
        if (!platform::EqualsNoCase(e.path, path)) continue;
        if (e.size != size || e.modifiedSeconds != seconds || e.modifiedNanoseconds != nanoseconds) return false;
        password = e.password;
        return true;
    }
    return false;
}

void ForgetPassword(std::u16string_view path) {
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Each matching password is zeroed before erase_if frees its entry.
    std::erase_if(state.cache, [&](CachedEntry& e) {
        if (!platform::EqualsNoCase(e.path, path)) return false;
        foundation::WipeSecretText(e.password);
        return true;
    });
}

// The lock is taken only after ForgetPassword has released its own. std::mutex is not recursive,
// so holding it across that call would deadlock.
void ForgetGivenPassword(std::u16string_view path) {
    ForgetPassword(path);
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.lastDocument = nullptr;
    foundation::WipeSecretText(state.lastGiven);
}

// Also drops a pending command-line password, so nothing given earlier answers again.
void ClearPasswordCache() {
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Zeroed before they go: freed memory would otherwise keep them.
    for (CachedEntry& e : state.cache) foundation::WipeSecretText(e.password);
    state.cache.clear();
    state.lastDocument = nullptr;
    foundation::WipeSecretText(state.lastGiven);
    foundation::WipeSecretText(state.commandLine);
    state.commandLineSet = false;
}

void SetCommandLinePassword(std::u16string_view password) {
    PasswordState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // The one replaced goes first: a helper that mounts many archives would
    // otherwise leave each one's password behind in freed memory.
    foundation::WipeSecretText(state.commandLine);
    state.commandLine = std::u16string(password);
    // An empty password leaves the flag false, so nothing is offered.
    state.commandLineSet = !password.empty();
}

bool DialogServices::AskPassword(image::ImageContext* ctx, const uint8_t* passwordCheck) {
    if (!ctx) return false;
    const size_t limit = PasswordLimitOf(*ctx, passwordCheck);
    const std::u16string& path = ctx->imagePath;
    bool refused = false;
    {
        PasswordState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // A repeat question: the same context still holds the very bytes last stored, so the
        // reader rejected them. lastGiven is wiped, so the following question is not taken as a
        // second refusal.
        refused = state.lastDocument == ctx && !state.lastGiven.empty() && GivenPassword(*ctx) == state.lastGiven;
        if (refused) foundation::WipeSecretText(state.lastGiven);
    }
    if (refused) {
        // The cached entry just failed, so it is dropped before the user is asked whether to
        // retry.
        ForgetPassword(path);
        if (!AskTryAgain()) return false;
    } else {
        std::string cached;
        const WipedAtEnd<std::string> wipeCached{cached};
        // A cached password is used only when there is no check or it passes the check.
        if (CachedPassword(path, cached) &&
            (!passwordCheck || containers::CheckDaaPassword(cached, passwordCheck))) {
            StorePassword(*ctx, cached);
            return true;
        }
    }
    for (;;) {
        std::u16string typed;
        const WipedAtEnd<std::u16string> wipeTyped{typed};
        // The command-line password is taken first and only once. A cancel sets kErrorCancelled
        // for the caller.
        if (!TakeCommandLinePassword(typed) && !AskForPasswordText(*ctx, typed)) {
            platform::SetLastError(platform::kErrorCancelled);
            return false;
        }
        std::string bytes;
        const WipedAtEnd<std::string> wipeBytes{bytes};
        // Converts to archive code-page bytes within limit. A failure reports the length problem
        // and loops. Because the command-line password was consumed, the next round prompts.
        const foundation::PasswordCheck check = foundation::PasswordToArchiveBytes(typed, limit, bytes);
        if (check != foundation::PasswordCheck::Ok) {
            foundation::ReportPasswordLength(check, limit);
            continue;
        }
        // A check failure asks whether to retry rather than re-prompting at once.
        if (passwordCheck && !containers::CheckDaaPassword(bytes, passwordCheck)) {
            if (!AskTryAgain()) {
                platform::SetLastError(platform::kErrorCancelled);
                return false;
            }
            continue;
        }
        StorePassword(*ctx, bytes);
        // Only a password the container has checked is kept: an unchecked
        // one handed out again would stand in for the user's next answer.
        if (passwordCheck) RememberPassword(path, bytes);
        return true;
    }
}

platform::FileHandle DialogServices::RequestVolume(containers::DaaContainer* c, int32_t volume) {
    // volume must index volumeNames. The open handles excluded are the image's and the current
    // volumeFile.
    if (!c || volume < 0 || size_t(volume) >= c->volumeNames.size()) return nullptr;
    std::vector<platform::FileHandle> open;
    if (c->image && c->image->imageHandle) open.push_back(c->image->imageHandle.get());
    if (c->volumeFile) open.push_back(c->volumeFile.get());
    std::u16string named = c->volumeNames[size_t(volume)];
    platform::FileHandle file = AskForVolume(foundation::prompt_kind::kVolumeRequiredByFormat, 2, c, named, open);
    if (file) c->volumeNames[size_t(volume)] = named;
    return file;
}

// MZP passes mode 1 and excludes every volume already holding a handle.
platform::FileHandle DialogServices::OpenMzpVolumeFile(containers::MzpContainer* c, int32_t volume) {
    if (!c || volume < 0 || size_t(volume) >= c->volumes.size()) return nullptr;
    std::vector<platform::FileHandle> open;
    for (const containers::MzpVolume& v : c->volumes)
        if (v.Handle()) open.push_back(v.Handle());
    std::u16string named = c->volumes[size_t(volume)].path;
    platform::FileHandle file = AskForVolume(foundation::prompt_kind::kVolumeRequired, 1, c, named, open);
    if (file) c->volumes[size_t(volume)].path = named;
    return file;
}

platform::FileHandle DialogServices::OpenXdiPartFile(containers::XdiContainer* c, int32_t part) {
    if (!c || part < 0 || size_t(part) >= c->parts.size()) return nullptr;
    std::vector<platform::FileHandle> open;
    for (const containers::MzpVolume& v : c->parts)
        if (v.Handle()) open.push_back(v.Handle());
    // XDI also excludes the main image, so the first file cannot be given as a part.
    if (c->ctx && c->ctx->imageHandle) open.push_back(c->ctx->imageHandle.get());
    std::u16string named = c->parts[size_t(part)].path;
    platform::FileHandle file = AskForVolume(foundation::prompt_kind::kVolumeRequired, 1, c, named, open);
    if (file) c->parts[size_t(part)].path = named;
    return file;
}

void DialogServices::RedirectToFirstVolume(std::u16string& path) {
    std::u16string first;
    {
        // The probe file closes at the end of this block, before the first volume is opened.
        foundation::UniqueFile file(foundation::OpenFileForRead(path));
        if (!file) return;   // the open that follows says why
        uint8_t head[kVolumeHeaderProbeBytes] = {};
        // A file shorter than the probe size leaves the path unchanged.
        if (foundation::ReadFileAtCount(file.get(), head, 0, sizeof head) != int64_t(sizeof head)) return;
        if (containers::IsDaaVolumeHeader(head, sizeof head)) first = containers::FindFirstDaaVolume(path);
        else if (containers::mzp::IsMzpVolumeMagic(head, sizeof head)) first = containers::mzp::FindFirstMzpVolume(path);
        else if (IsXdiPartHeader(head)) first = containers::FindFirstXdiPart(path);
        else return;
    }
    // No first volume found, or this file already is the first, leaves the path as given.
    if (first.empty() || platform::EqualsNoCase(first, path)) return;
    // The set's names were made on a system that ignores case.
    const std::u16string found = foundation::ResolvePathNoCase(first);
    if (foundation::UniqueFile(foundation::OpenFileForRead(found))) {
        path = found;
        return;
    }
    // Taken before the program attempt, which could replace the last error.
    const std::u16string error = foundation::GetLastErrorText();
    // Swaps the last three characters for "exe": "disk.daa" becomes "disk.exe". The size guard
    // keeps substr within range.
    if (first.size() > 3) {
        // A self-extracting set starts with a program.
        const std::u16string program =
            foundation::ResolvePathNoCase(first.substr(0, first.size() - 3) + u"exe");
        if (foundation::UniqueFile(foundation::OpenFileForRead(program))) {
            path = program;
            return;
        }
    }
    foundation::AppMessageBox(
        first + u"\r\n\r\n" + error + u"\r\n" +
            foundation::GetLangString(
                30670, u"You are ready to open a multi-volume archive. Quendravine needs this volume to continue."),
        foundation::kMbOk | foundation::kMbIconStop);
    // An emptied path tells the caller the set cannot be opened.
    path.clear();
}

void DialogServices::ReportTooManyVolumes() {
    foundation::AppMessageBox(
        foundation::GetLangString(810, u"The volume number exceeds limitation. Please increase the volume size."),
        foundation::kMbOk | foundation::kMbIconStop);
}

namespace {
// One instance for the process, so the pointers handed to the setters stay valid until removed.
DialogServices& Services() {
    static DialogServices services;
    return services;
}
}  // namespace

// Registers the same object behind all five seams.
void InstallDialogServices() {
    DialogServices& s = Services();
    image::SetPasswordServices(&s);
    containers::SetDaaVolumeServices(&s);
    containers::SetMzpVolumeServices(&s);
    containers::SetXdiPartServices(&s);
    foundation::SetVolumeSetServices(&s);
}

// Passes null to each setter that InstallDialogServices filled.
void RemoveDialogServices() {
    image::SetPasswordServices(nullptr);
    containers::SetDaaVolumeServices(nullptr);
    containers::SetMzpVolumeServices(nullptr);
    containers::SetXdiPartServices(nullptr);
    foundation::SetVolumeSetServices(nullptr);
}

}  // namespace app
