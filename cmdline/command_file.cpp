#include "cmdline/command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/document_lifecycle.h"
#include "app/extract_job.h"
#include "app/save_engine.h"
#include "app/startup_actions.h"
#include "foundation/destination_path.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "foundation/run_end.h"
#include "foundation/run_outcome.h"
#include "image/build/add_disk_files.h"
#include "image/detect/format_detect.h"
#include "image/document/damage_note.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/format.h"
#include "platform/text.h"

namespace cmdline {
namespace {

bool IsLineEnd(char16_t c) { return c == 0 || c == u'\n' || c == u'\r'; }
bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// The next word of the line from at: blanks skipped, then up to a blank.
std::u16string_view NextWord(std::u16string_view line, size_t& at) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at]) && line[at] != 0) ++at;
    return line.substr(start, at - start);
}

// Whether the file read (read) is an entry of the runtime folder itself:
// its folder is compared with the runtime folder by device and inode, as a
// name that only begins with the runtime folder's may lead anywhere through
// ".." or a linked folder; and the name must still lead to the file read.
bool LiesInRuntimeFolder(const std::string& path, const struct stat& read) {
    std::string runtime;
    if (!platform::GetRuntimeFolderUtf8(runtime)) return false;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat there {}, own {}, entry {};
    return ::stat(folder.c_str(), &there) == 0 && ::stat(runtime.c_str(), &own) == 0 &&
           there.st_dev == own.st_dev && there.st_ino == own.st_ino && ::lstat(path.c_str(), &entry) == 0 &&
           entry.st_dev == read.st_dev && entry.st_ino == read.st_ino;
}

bool HasLoneSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return true;
    }
    return false;
}

// The text of the file's bytes. UTF-16LE is the format of the programs that
// write command files (no mark needed); a file typed or written by a script
// is UTF-8, which has no zero bytes where UTF-16 text of the command lines
// has one in every "-c". False with the reason when it is neither.
bool DecodeCommandText(const std::string& bytes, std::u16string& text, std::u16string& why) {
    const auto startsWith = [&](std::string_view mark) { return std::string_view(bytes).substr(0, mark.size()) == mark; };
    if (startsWith("\xFE\xFF")) {
        why = u"it is UTF-16 text in big-endian byte order; command files are UTF-16LE or UTF-8.";
        return false;
    }
    const bool utf8Mark = startsWith("\xEF\xBB\xBF");
    if (!utf8Mark && (startsWith("\xFF\xFE") || bytes.find('\0') != std::string::npos)) {
        text.assign(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(uint8_t(bytes[2 * i]) | (uint16_t(uint8_t(bytes[2 * i + 1])) << 8));
        return true;
    }
    if (!platform::Utf8ToUtf16Strict(std::string_view(bytes).substr(utf8Mark ? 3 : 0), text)) {
        text.clear();
        why = utf8Mark ? u"it is marked as UTF-8 but is not valid UTF-8 text."
                       : u"it is neither UTF-16LE nor UTF-8 text.";
        return false;
    }
    return true;
}

// Ends the run at a command that cannot do its work, saying why: a run that
// stops is never taken for one that did what the file asked.
bool Stop(std::u16string_view what, std::u16string_view why) {
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s\r\n\r\nThe commands after it are not run.", what, why),
                              foundation::kMbIconStop);
    return false;
}

// A line the run cannot take as it stands: the request, not the work, failed.
bool Refuse(std::u16string_view what, std::u16string_view why) {
    foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
    return Stop(what, why);
}

bool NeedsArgument(const ScriptCommand& c) {
    return c.argument.has_value() || Refuse(c.word, u"The command needs an argument (a file or folder name).");
}

// "EXEC": the file is shown first, as the run has always shown it, then
// opened with the desktop's application for it. A file that is not there,
// that nothing opens, or whose opener fails stops the run with the reason.
bool Exec(const ScriptCommand& c) {
    if (!NeedsArgument(c)) return false;
    const std::u16string& path = *c.argument;
    foundation::AppMessageBox(path, 0);
    std::string utf8;
    struct stat st {};
    if (!platform::Utf16ToUtf8Strict(path, utf8)) return Stop(path, u"The name is not valid text.");
    if (::stat(utf8.c_str(), &st) != 0) {
        platform::SetLastErrorFromErrno();
        return Stop(path, platform::ErrorText(platform::GetLastError()));
    }
    std::u16string why;
    if (!foundation::OpenFileForRun(path, why)) return Stop(path, why);
    return true;
}

// The word every command's folder of a new document gets without a name.
constexpr const char16_t* kDefaultNewName = u"New Archive.zip";
// Format codes of GetFormatByExtension used here.
constexpr int32_t kFormatArchive = 151;
constexpr int32_t kFormatMzp = 7;

std::u16string g_lastExtractFolder;

bool Tell(std::u16string_view word) {
    // On the console the dialog behind the word is what is missing.
    foundation::AppMessageBox(platform::Format(foundation::ConsoleMode ? u"Not supported without a display: %s"
                                                                       : u"Not supported: %s",
                                               word),
                              0x10);
    return false;
}

bool NewDocument(const ScriptCommand& c) {
    const std::u16string name = c.argument.value_or(kDefaultNewName);
    const std::u16string extension = platform::ToLower(image::GetFileExtension(name));
    const int32_t format = image::GetFormatByExtension(extension);
    int32_t kind = 0;
    if (format == kFormatArchive) {
        // Only Zip and 7z archives can be made; another archive kind stops the
        // run rather than making a document of no kind.
        if (extension == u"zip") kind = 1;
        else if (extension == u"7z") kind = 2;
        else return Tell(name);
    }
    app::CloseDocument();
    int made = 0;
    if (format == kFormatArchive) made = app::NewArchiveDocument(name, kind);
    else if (format == kFormatMzp) made = app::NewMountableArchive(name);
    else made = app::NewImageDocument(name, 0);
    if (!made) return false;
    app::ClearDocumentModified();
    return true;
}

bool Open(const ScriptCommand& c) {
    if (!NeedsArgument(c)) return false;
    app::CloseDocument();
    const bool opened = app::OpenDocument(*c.argument);
    if (!opened) app::NewDefaultDocument();
    app::ClearDocumentModified();
    return opened;
}

bool Add(const ScriptCommand& c) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!NeedsArgument(c)) return false;
    const std::u16string& path = *c.argument;
    // A command file adds files and folders to a data document; the tracks
    // of an audio CD come from its own Add Music command in the window.
    if (ctx && (app::CurrentDocumentKind() == app::DocumentKind::AudioCd ||
                ctx->formatCode == image::format_code::kAudioCd || ctx->formatCode == image::format_code::kProjectAudio))
        return Stop(path, u"A command file cannot add to an Audio CD: its tracks are added with \"Add Music File(s)\" "
                          u"in the window program.");
    if (!ctx || !ctx->rootFolder) return Stop(path, u"There is no document to add to.");
    if (ctx->readOnly) return Stop(path, u"The document is read-only: files cannot be added to it.");
    std::string utf8;
    struct stat st {};
    if (!platform::Utf16ToUtf8Strict(path, utf8) || ::lstat(utf8.c_str(), &st) != 0)
        return Stop(path, platform::Format(u"Can not find file or folder: %s", path));
    image::ImageFolder* folder = image::g_CurrentFolder ? image::g_CurrentFolder : ctx->rootFolder;
    const size_t slash = path.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (name.empty() || !image::AddDiskItem(ctx, folder, path, name)) return false;
    ctx->modified = 2;
    return foundation::OperationStatus == 0;
}

// A folder or file a line names, as a local path: a file manager's
// "file://" address is its path, a relative one the working folder's, as on
// the console. Nothing, the run stopped with the reason, when it names no
// place of this computer (another computer's address, any other address).
std::optional<std::u16string> LocalPathOf(std::u16string_view text) {
    foundation::DestinationPath local =
        foundation::ResolveDestinationPath(text, foundation::DestinationSource::CommandLine);
    if (local.Taken()) return std::move(local.path);
    Refuse(text, local.refusal);
    return std::nullopt;
}

bool Save(const ScriptCommand& c, bool update) {
    if (!NeedsArgument(c)) return false;
    if (!image::g_CurrentDocument) return Stop(c.word, u"There is no document to save.");
    const std::optional<std::u16string> target = LocalPathOf(*c.argument);
    if (!target) return false;
    const bool before = foundation::OverwriteAll.exchange(update || foundation::OverwriteAll.load());
    const int result = app::SaveDocument(*target, -1);
    foundation::OverwriteAll = before;
    if (result == -1) return false;
    app::ClearDocumentModified();
    return true;
}

app::ExtractRequest g_lastExtract;

bool ExtractAll(app::ExtractRequest request) {
    if (!image::g_CurrentDocument) return false;
    const std::optional<std::u16string> folder = LocalPathOf(request.destination);
    if (!folder) return false;
    request.destination = *folder;
    request.allFiles = true;
    // A damaged document is extracted as far as it reads, and the run then
    // fails, as the console's extract does.
    return app::CommandFileDialogs().ExtractAll(request) == 1 && !image::DamageTold(*image::g_CurrentDocument);
}

bool ExtractAllTo(const std::u16string& folder) {
    app::ExtractRequest request;
    request.destination = folder;
    return ExtractAll(request);
}

// The dialog is shown once per run; a later EXTRACT_DLG extracts to the
// folder chosen then, with the answers given then.
bool ExtractDialog() {
    if (!g_lastExtractFolder.empty()) return ExtractAll(g_lastExtract);
    app::ExtractRequest request;
    const int chosen = app::CommandFileDialogs().ChooseExtractFolder(request);
    if (chosen < 0) return Tell(u"EXTRACT_DLG");
    if (chosen == 0 || request.destination.empty()) return false;
    g_lastExtractFolder = request.destination;
    g_lastExtract = request;
    return ExtractAll(request);
}

std::u16string DocumentFilePath() {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx) return {};
    return ctx->documentPath.empty() ? ctx->imagePath : ctx->documentPath;
}

// Leaves the views and the document as EXIT does before the process ends.
void CloseForExit() { app::CloseDocument(); }

}  // namespace

namespace {

constexpr std::u16string_view kCommandWords[] = {u"NEW_SCD", u"OPEN",     u"OPEN_SCD",    u"ADD",   u"SAVE_AS",
                                                 u"SAVE_TO", u"UPDATE",   u"EXIT",        u"EXTRACT_TO",
                                                 u"EXTRACT_DLG", u"EXEC", u"EMAIL", u"BURN_IMAGE_FILE", u"MAKE_IMAGE"};

bool IsCommandWord(std::u16string_view word) {
    for (std::u16string_view known : kCommandWords)
        if (word == known) return true;
    return false;
}

// A line plainly meant as a command whose "-c" is mistyped: "-C" before a
// command word, or the "-c" run into it ("-cOPEN", "-CEXIT"). Every other
// line that does not start with the word "-c" is a remark, whatever it
// starts with ("--- nightly backup ---", "OPEN is what this file does").
bool LooksLikeCommand(std::u16string_view line) {
    size_t pos = 0;
    const std::u16string_view first = NextWord(line, pos);
    if (first == u"-C") return IsCommandWord(NextWord(line, pos));
    return (first.starts_with(u"-c") || first.starts_with(u"-C")) && IsCommandWord(first.substr(2));
}

// The line of a command file's text that starts at or after at (leading
// blanks, NULs and empty lines passed over); at moves to its end. Empty at
// the text's end.
std::u16string_view NextLine(std::u16string_view text, size_t& at) {
    if (at == 0 && !text.empty() && text.front() == 0xFEFF) at = 1;
    while (at < text.size() && (IsBlank(text[at]) || text[at] == 0)) ++at;
    const size_t start = at;
    while (at < text.size() && !IsLineEnd(text[at])) ++at;
    return text.substr(start, at - start);
}

}  // namespace

std::optional<std::u16string> FirstMistypedLine(std::u16string_view text) {
    size_t at = 0;
    for (std::u16string_view line = NextLine(text, at); !line.empty(); line = NextLine(text, at))
        if (LooksLikeCommand(line)) return std::u16string(line);
    return std::nullopt;
}

std::vector<ScriptCommand> ParseCommandFileText(std::u16string_view text) {
    std::vector<ScriptCommand> commands;
    size_t at = 0;
    for (std::u16string_view line = NextLine(text, at); !line.empty(); line = NextLine(text, at)) {
        size_t pos = 0;
        if (NextWord(line, pos) != u"-c") continue;
        const std::u16string_view word = NextWord(line, pos);
        if (word.empty()) continue;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        ScriptCommand command;
        command.word = std::u16string(word);
        if (pos < line.size()) command.argument = std::u16string(line.substr(pos));
        // A name no file can carry would open another file: such a line stops
        // the run where it stands.
        if (HasLoneSurrogate(line)) command = ScriptCommand{};
        commands.push_back(std::move(command));
    }
    return commands;
}

bool LoadCommandFile(std::u16string_view quotedPath, std::vector<ScriptCommand>& commands,
                     std::u16string* refusal) {
    commands.clear();
    std::u16string_view path = quotedPath;
    if (!path.empty() && path.front() == u'"') path.remove_prefix(1);
    if (!path.empty() && path.back() == u'"') path.remove_suffix(1);
    const auto refuse = [&](std::u16string_view why) {
        if (refusal) *refusal = platform::Format(u"%s\r\n\r\nThe command file is not read: %s", path, why);
        return false;
    };
    std::string utf8;
    if (path.empty()) return refuse(u"no file is named.");
    if (!platform::Utf16ToUtf8Strict(path, utf8)) return refuse(u"its name is not valid text.");
    const int fd = ::open(utf8.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return refuse(u"it is a symbolic link.");
        return refuse(platform::Utf8ToUtf16(std::strerror(error)) + u".");
    }
    struct stat st {};
    std::u16string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = u"it is not a regular file.";
    else if (st.st_uid != ::geteuid()) why = u"it belongs to another user.";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = platform::Format(u"users other than its owner can change it (mode %04o).", unsigned(st.st_mode & 07777));
    else if (uint64_t(st.st_size) > kMaxCommandFileBytes) why = u"it is larger than 64 MiB.";
    std::string bytes;
    bool ok = why.empty();
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == bytes.size();
        if (!ok) why = u"it could not be read.";
    }
    ::close(fd);
    if (!ok) return refuse(why);
    std::u16string text;
    if (!DecodeCommandText(bytes, text, why)) return refuse(why);
    commands = ParseCommandFileText(text);
    // A file that would run nothing is told, not taken for a run that did its work.
    if (commands.empty()) return refuse(u"it holds no command line (\"-c\" followed by a command word).");
    // A command mistyped would be left out while the rest ran as if the file
    // had asked for no more: the file is named with that line, and nothing runs.
    if (const std::optional<std::u16string> stray = FirstMistypedLine(text)) {
        commands.clear();
        return refuse(platform::Format(u"this line is not a command (\"-c\" followed by a command word): %s", *stray));
    }
    // Files handed over in the runtime folder are used once.
    if (LiesInRuntimeFolder(utf8, st)) ::unlink(utf8.c_str());
    return true;
}

CommandRunEnd RunCommandList(std::vector<ScriptCommand>& commands) {
    foundation::ResetOperationStatus();
    size_t next = 0;
    CommandRunEnd end = CommandRunEnd::Finished;
    while (next < commands.size()) {
        const ScriptCommand c = std::move(commands[next++]);
        const std::u16string& w = c.word;
        bool goOn = true;
        if (w == u"NEW_SCD") goOn = NewDocument(c);
        else if (w == u"OPEN" || w == u"OPEN_SCD") goOn = Open(c);
        else if (w == u"ADD") goOn = Add(c);
        else if (w == u"SAVE_AS") {
            const int saved = app::CommandFileDialogs().SaveAs(c.argument.value_or(u""));
            goOn = saved < 0 ? Tell(w) : true;
        } else if (w == u"SAVE_TO") goOn = Save(c, false);
        else if (w == u"UPDATE") goOn = Save(c, true);
        else if (w == u"EXIT") {
            CloseForExit();
            end = CommandRunEnd::Exit;
            break;
        } else if (w == u"EXTRACT_TO") goOn = NeedsArgument(c) && ExtractAllTo(*c.argument);
        else if (w == u"EXTRACT_DLG") goOn = ExtractDialog();
        else if (w == u"EXEC") goOn = Exec(c);
        else if (w == u"EMAIL") {
            const std::u16string path = DocumentFilePath();
            if (!path.empty()) {
                CloseForExit();
                // A mail program that did not take the file stops the run.
                std::u16string why;
                goOn = foundation::SendFileByMail(path, &why) == foundation::kMailHandedOver || Stop(path, why);
                if (goOn) {
                    end = CommandRunEnd::Exit;
                    break;
                }
            }
        } else if (w == u"BURN_IMAGE_FILE") {
            if (c.argument) goOn = app::CommandFileDialogs().BurnImage(*c.argument) < 0 ? Tell(w) : true;
        } else if (w == u"MAKE_IMAGE") {
            goOn = app::CommandFileDialogs().MakeImage(c.argument.value_or(u"")) < 0 ? Tell(w) : true;
        } else if (w.empty()) {
            goOn = Refuse(u"A command line of the file", u"The line is not valid text.");
        } else {
            // The run stops at a word it does not know, and says which.
            goOn = Refuse(w, u"This command is unknown.");
        }
        if (!goOn || foundation::OperationStatus != 0) {
            foundation::NoteRunOutcome(foundation::OperationStatus == foundation::kStatusCancelled
                                           ? foundation::RunOutcome::Cancelled
                                           : foundation::RunOutcome::NothingDone);
            end = CommandRunEnd::Stopped;
            break;
        }
    }
    commands.clear();
    return end;
}

namespace {

class CommandFileAction final : public app::IStartupActionServices {
public:
    std::vector<ScriptCommand> commands;
    // Why the file was not read, told once the window is up.
    std::u16string refusal;
    // The switches were read before the window existed, when the file was loaded.
    void ParseStartupArguments(int, char**) override {}
    bool HasStartupAction() override { return !commands.empty() || !refusal.empty(); }
    // The run's end by EXIT or EMAIL ends the program with the run's
    // outcome; a run refused or stopped leaves the window up (-1), and the
    // program's end later still tells that the run failed.
    int RunStartupAction() override {
        foundation::BeginRun();
        bool exits = false;
        if (!refusal.empty()) {
            foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
            foundation::AppMessageBox(std::exchange(refusal, {}), foundation::kMbIconStop);
        } else {
            exits = RunCommandList(commands) == CommandRunEnd::Exit;
        }
        const int status = foundation::TellRunEnding(foundation::EndingOfRun(0));
        foundation::EndRun();
        return exits ? status : -1;
    }
};

}  // namespace

bool NamesCommandFile(int argc, char** argv) {
    if (argc < 3) return false;
    const std::string_view sw = argv[1];
    return sw == "-pf" || sw == "-pfh";
}

int RunCommandFileOnConsole(std::u16string_view path) {
    std::vector<ScriptCommand> commands;
    std::u16string refusal;
    if (!LoadCommandFile(path, commands, &refusal)) {
        foundation::NoteRunOutcome(foundation::RunOutcome::Refused);
        foundation::AppMessageBox(refusal, foundation::kMbIconStop);
        return -1;
    }
    return RunCommandList(commands) == CommandRunEnd::Stopped ? -1 : 0;
}

bool InstallCommandFileAction(int argc, char** argv) {
    if (!NamesCommandFile(argc, argv)) return false;
    static CommandFileAction action;
    LoadCommandFile(platform::Utf8ToUtf16(argv[2]), action.commands, &action.refusal);
    app::SetStartupActionServices(&action);
    return true;
}

}  // namespace cmdline
