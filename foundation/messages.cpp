/*
 * Routes every user message and question through CurrentUiServices, choosing face and caption from
 * the launch mode and recording stop and warning boxes in the run outcome. Error texts come from
 * an override when one is set, otherwise from the platform last error code. Overwrite questions
 * take two routes. AskOverwriteFile inspects an existing path itself and may clear its read-only
 * bit. AskOverwriteName and AskOverwrite honour a standing answer or post a prompt request.
 * LogFileErrorOnce keeps the last logged name under a mutex to skip repeats.
 */
#include "foundation/messages.h"

#include "foundation/prompts.h"
#include "foundation/run_outcome.h"
#include "foundation/strings.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"

#include <mutex>
#include <sys/stat.h>

namespace foundation {

namespace {

// Joins two texts with a blank line between them, the layout every two-part box here uses.
std::u16string TwoParts(std::u16string_view first, std::u16string_view second) {
    return platform::Format(u"%s\r\n\r\n%s", first, second);
}

// Read-only in the Windows sense: the owner may not write the file.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Keeps the permission and special bits and adds owner write; on failure errno becomes the last
// error for the box that follows.
bool ClearReadOnly(const std::string& path, const struct stat& st) {
    if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) return true;
    platform::SetLastErrorFromErrno();
    return false;
}

// On the console the question is one line with y/n offered, and anything but yes counts as no, end
// of input included; in a window No is the default button.
bool AskYesNo(std::u16string_view path, std::u16string_view text) {
    if (ConsoleMode)
        return CurrentUiServices().ConsoleAskString(platform::Format(u"%s: %s", path, text),
                                                    kAskYes | kAskNo) == static_cast<int>(kAskYes);
    return AppMessageBox(TwoParts(path, text), kMbYesNo | kMbIconQuestion | kMbDefButton2) == kIdYes;
}

// Name most recently logged, shared by all threads.
struct LastLoggedName {
    std::mutex lock;
    std::optional<std::u16string> name;
};

LastLoggedName& LastLogged() {
    static LastLoggedName last;
    return last;
}

}  // namespace

int AppMessageBox(std::u16string_view text, uint32_t flags) {
    MessageBoxRequest request;
    request.text = std::u16string(text);
    request.flags = flags;
    // Virtual drive mode wins over mount mode; with neither, the request keeps its default face
    // and caption.
    if (LaunchedVirtualDriveMode) {
        request.face = MessageBoxFace::VirtualDrive;
        request.caption = LangString(kStrVirtualDriveCaption);
    } else if (LaunchedMountMode) {
        request.face = MessageBoxFace::Mount;
        request.caption = u"Quendravine";
    }
    // A failure or warning shown during a run is the run's telling of it.
    const uint32_t icon = flags & kMbIconMask;
    if (icon == kMbIconStop || icon == kMbIconExclamation) NoteRunOutcomeTold();
    // The previous value is restored, not false, so a box shown while another is open leaves the
    // flag set.
    bool wasOpen = MessageBoxOpen.exchange(true);
    int answer = CurrentUiServices().ShowMessageBox(request);
    MessageBoxOpen = wasOpen;
    // The console answers 0, which callers take as no; a window face that
    // could not ask must still give a button the caller knows.
    if (answer != 0 || ConsoleMode) return answer;
    // A zero from a window face is replaced by RefusingAnswer, chosen from the flags.
    return RefusingAnswer(flags);
}

std::u16string GetLastErrorText() {
    // A non-empty override text wins over the system code.
    std::u16string text = GetLastErrorTextOverride();
    if (!text.empty()) return text;
    uint32_t code = platform::GetLastError();
    if (code == 0) return {};
    text = platform::ErrorText(code);
    // Cut to kLastErrorTextMaxChars UTF-16 units.
    if (text.size() > kLastErrorTextMaxChars) text.resize(kLastErrorTextMaxChars);
    return text;
}

void ShowLastError(std::optional<std::u16string_view> path) {
    std::u16string error = GetLastErrorText();
    AppMessageBox(path ? TwoParts(*path, error) : error, kMbOk | kMbIconStop);
    // Clears the override so the next error is not shown with this text.
    SetLastErrorText(std::nullopt);
}

int AskRetryOnError(std::optional<std::u16string_view> text, std::optional<std::u16string_view> errorText) {
    // A given error text is used as is, otherwise the current last error text.
    std::u16string error = errorText ? std::u16string(*errorText) : GetLastErrorText();
    return AppMessageBox(text ? TwoParts(*text, error) : error, kMbAbortRetryIgnore | kMbIconStop);
}

int AskOverwriteFile(std::u16string_view path) {
    std::string utf8;
    // A path that will not convert, or that lstat cannot see, counts as missing and gives 0, go
    // on.
    if (!platform::Utf16ToUtf8Strict(path, utf8)) return 0;
    struct stat st;
    // lstat does not follow links, so a symbolic link is not a regular file and skips the
    // read-only branch.
    if (lstat(utf8.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode) && IsReadOnly(st)) {
        // Overwrite-all skips the question but still clears the read-only bit.
        if (!OverwriteAll && !AskYesNo(path, LangString(kStrFileReadOnlyExists))) return -1;
        if (!ClearReadOnly(utf8, st)) {
            AppMessageBox(TwoParts(path, GetLastErrorText()), kMbOk | kMbIconStop);
            return -1;
        }
        // Once the read-only file is made writable, the general exists question below is not
        // asked.
        return 0;
    }
    if (OverwriteAll) return 0;
    return AskYesNo(path, LangString(kStrFileExists)) ? 0 : -1;
}

namespace {
int AskOverwriteRequest(std::u16string_view name, void* context, const FileExistsSubject* subject) {
    // Standing 2 and 3 are returned without asking; 4 also marks the operation cancelled.
    int32_t standing = StandingOverwriteAnswer;
    if (standing == 2 || standing == 3) return standing;
    if (standing == 4) {
        OperationStatus = kStatusCancelled;
        return 4;
    }
    // The local copy keeps a terminated string alive whose address goes into value for the prompt.
    std::u16string nameText(name);
    auto request = std::make_shared<UserPromptRequest>();
    request->kind = prompt_kind::kFileExists;
    request->data = subject ? subject->direction : 0;
    request->text = LangString(kStrNameExists);
    request->value = reinterpret_cast<intptr_t>(nameText.c_str());
    request->context = context;
    if (subject) request->fileExists = *subject;
    else request->fileExists.itemName = nameText;
    // The cancel answer stands unless the prompt ran and returned 0, in which case the request's
    // answer is taken.
    int32_t answer = PromptCancelAnswer(prompt_kind::kFileExists);
    if (RunUserPromptRequest(request) == 0) answer = request->answer;
    if (answer == 4) OperationStatus = kStatusCancelled;
    return answer;
}
}  // namespace

int AskOverwriteName(void* context, std::u16string_view name) { return AskOverwriteRequest(name, context, nullptr); }

int AskOverwrite(const FileExistsSubject& subject) {
    // Direction 0 names the item, any other the disk path.
    return AskOverwriteRequest(subject.direction == 0 ? subject.itemName : subject.diskPath, nullptr, &subject);
}

int RequireSavedDocument() {
    if (!CurrentUiServices().CurrentDocumentModified()) return 0;
    AppMessageBox(LangString(kStrSaveFirst), kMbOk | kMbIconQuestion);
    return -1;
}

void ReportFileTooBig(std::u16string_view name) {
    AppMessageBox(TwoParts(name, LangString(kStrFileTooBig)), kMbOk | kMbIconInformation);
}

void ReportImageReadWarnings(uint32_t warningBits, std::u16string_view imagePath, std::u16string_view detail) {
    using namespace image_warning;
    // Only the two known bits count, and only with an image path; other bits alone show nothing.
    if ((warningBits & (kUnexpectedEnd | kDirectoryError)) == 0 || imagePath.empty()) return;
    // Told here, on every route that opens a document: the run that opened
    // it cannot end as if nothing was wrong.
    NoteRunOutcome(RunOutcome::DoneWithDamage);
    NoteRunOutcomeTold(RunOutcome::DoneWithDamage);
    // The directory error wins when both bits are set, e.g. bits 3 show the directory error text.
    uint32_t id = (warningBits & kDirectoryError) ? kStrDirectoryError : kStrUnexpectedEnd;
    AppMessageBox(detail.empty() ? LangString(id) : TwoParts(LangString(id), detail), kMbOk | kMbIconInformation);
}

void ShowArchiveComment(std::string_view ansiComment) {
    std::u16string wide;
    if (!platform::MultiByteToUtf16(platform::kCodePageAnsi, ansiComment, wide)) return;
    // The comment is limited to what 1024 bytes of it hold, cut between
    // characters: counting bytes before the conversion could split a
    // double-byte character.
    size_t bytes = 0;
    size_t keep = 0;
    while (keep < wide.size()) {
        // A high surrogate with a unit after it is measured together with it, so a pair is never
        // split.
        size_t units = (wide[keep] >= 0xD800 && wide[keep] <= 0xDBFF && keep + 1 < wide.size()) ? 2 : 1;
        std::string encoded;
        if (!platform::Utf16ToMultiByte(platform::kCodePageAnsi,
                                        std::u16string_view(wide).substr(keep, units), encoded))
            encoded = "?";
        // E.g. with 1023 bytes taken, a character needing two bytes stops the loop and 1023 bytes'
        // worth is kept.
        if (bytes + encoded.size() > kArchiveCommentMaxBytes) break;
        bytes += encoded.size();
        keep += units;
    }
    wide.resize(keep);
    AppMessageBox(wide, kMbOk | kMbIconInformation);
}

void LogFileErrorOnce(std::optional<std::u16string_view> name, bool reset) {
    LastLoggedName& last = LastLogged();
    if (reset) {
        std::lock_guard<std::mutex> guard(last.lock);
        last.name.reset();
        return;
    }
    if (!name) return;
    {
        std::lock_guard<std::mutex> guard(last.lock);
        // Names compare without case, so A.TXT right after a.txt is skipped; only the last name is
        // kept, so a name repeated after another is logged again.
        if (last.name && platform::EqualsNoCase(*last.name, *name)) return;
        last.name = std::u16string(*name);
    }
    CurrentUiServices().BurnLogWarning(platform::Format(u"%s: %s", *name, GetLastErrorText()));
    SetLastErrorText(u"");
}

}  // namespace foundation
