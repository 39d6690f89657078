/*
 * Turns the program's argument list into a CommandLineRequest by matching each argument exactly
 * against a keyword table and calling its handler, which reads the values after it and returns how
 * many arguments it used or a code that ends the run. A trailing "-wd" pair is applied before
 * everything else so relative paths resolve against it. Some handlers act at once: changing
 * folder, applying associations, mailing a file, adding local paths and editing the current
 * document, whose edits are also kept in the request. Comment keywords are queued and carried out
 * only after the whole line is read.
 */
#include "cmdline/argument_parser.h"

#include "foundation/password_text.h"

#include <unistd.h>

#include <functional>
#include <string_view>

#include "app/dialog_services.h"
#include "cmdline/console_commands.h"
#include "cmdline/switch_values.h"
#include "foundation/console.h"
#include "foundation/file_associations.h"
#include "foundation/programs.h"
#include "foundation/settings.h"
#include "foundation/settings_values.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/iso/volume_texts.h"
#include "platform/file.h"
#include "platform/text.h"

namespace cmdline {
namespace {

// Handler results: the arguments used (> 0), kBad for "Bad parameter", kStop
// when the keyword has said why itself and the run ends, kEnd when the
// keyword has done its work and the run ends with request.endCode.
constexpr int kBad = 0;
// Makes ParseCommandLine return -1 without its "Bad parameter" line, since the handler has printed
// its own reason.
constexpr int kStop = -1;
// Makes ParseCommandLine return 1 at once, leaving later arguments unread; the handler sets
// request.endCode before returning it.
constexpr int kEnd = -2;

// Longest value kept in the 128-unit fields.
constexpr size_t kShortFieldChars = 127;
// Longest comment, in code-page bytes.
constexpr size_t kCommentBytes = 65536;

// State shared by the handlers. argc can be smaller than args.size() once a trailing "-wd" pair is
// taken off, and HasValues checks against argc, so no handler reads that pair again.
struct Parse {
    const std::vector<std::u16string>& args;
    size_t argc;
    CommandLineRequest& request;

    // True when the n-th argument after i lies inside the part still read; with argc 5, i = 3 and
    // n = 1, 4 < 5 holds and Value(3, 1) is args[4].
    bool HasValues(size_t i, size_t n) const { return i + n < argc; }
    const std::u16string& Value(size_t i, size_t n) const { return args[i + n]; }
};

// Copy of text with each backslash turned into a forward slash, so a\b becomes a/b; used for paths
// inside an image.
std::u16string Slashed(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c == u'\\') c = u'/';
    return out;
}

// Allows one command per line: a second command keyword finds command already set and gets kBad;
// otherwise the bit is stored and used is passed through.
int SetCommand(Parse& p, uint32_t bit, int used) {
    if (p.request.command != 0) return kBad;
    p.request.command = bit;
    return used;
}

image::ImageContext* Document() { return image::g_CurrentDocument; }

// Only touches a current document if there is one; FileDate and the comment switches call it
// without requiring a document.
void MarkModified(int value) {
    if (Document()) Document()->modified = value;
}

// A switch that changes the image written ("-label", "-udf"...): done to the
// document "create" writes, and kept for the image "convert" opens after the
// line is read.
int EditDocument(Parse& p, int modified, std::function<void(image::ImageContext&)> edit, int used) {
    // Without a current document the switch fails with kBad. The wrapper runs the edit and then
    // sets modified; it is applied once here and kept in documentEdits so the same change,
    // modified value included, can be run again on another context.
    if (!Document()) return kBad;
    auto recorded = [modified, edit = std::move(edit)](image::ImageContext& ctx) {
        edit(ctx);
        ctx.modified = modified;
    };
    recorded(*Document());
    p.request.documentEdits.push_back(std::move(recorded));
    return used;
}

int Recursive(Parse& p, size_t) {
    p.request.flags |= kFlagRecursive;
    return 1;
}

int OutputFolder(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    p.request.outputFolder = p.Value(i, 1);
    return 2;
}

int OutputType(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    const std::u16string type = platform::ToLower(p.Value(i, 1));
    // Compared after lower-casing, so ISO and iso match; a known type uses two arguments, the
    // keyword and the type.
    if (type == u"iso") p.request.outputType = kOutputIso;
    // Every type an output's name may ask for: the usage's "daa" (and its
    // other name "hxi"), "bin", and the containers and archives.
    else if (type == u"bin") p.request.outputType = kOutputBin;
    else if (type == u"daa" || type == u"hxi") p.request.outputType = kOutputDaa;
    else if (type == u"xdi") p.request.outputType = kOutputXdi;
    else if (type == u"mzp") p.request.outputType = kOutputMzp;
    else if (type == u"zip" || type == u"7z") {
        p.request.outputType = kOutputArchive;
        // Within kOutputArchive, 1 marks zip and 2 marks 7z.
        p.request.archiveKind = type == u"zip" ? 1 : 2;
    } else {
        return kBad;
    }
    return 2;
}

int OutputFile(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    p.request.outputFile = p.Value(i, 1);
    return 2;
}

int SetPassword(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    std::string bytes;
    // The limit of 256 given here is the same one passed to ReportPasswordLength below, so its
    // message matches the check.
    const foundation::PasswordCheck check = foundation::PasswordToArchiveBytes(p.Value(i, 1), 256, bytes);
    if (check == foundation::PasswordCheck::Empty) {
        foundation::ConsoleWriteString(u"The password can not be empty.\r\n");
        return kBad;
    }
    if (check == foundation::PasswordCheck::TooLong) {
        foundation::ConsoleWriteString(u"The password is too long.\r\n");
        return kBad;
    }
    // Any other non-Ok result is reported by ReportPasswordLength; only Ok stores the bytes and
    // sets passwordSet.
    if (check != foundation::PasswordCheck::Ok) {
        foundation::ReportPasswordLength(check, 256);
        return kBad;
    }
    p.request.archive.password = bytes;
    p.request.archive.passwordSet = true;
    return 2;
}

int VolumeSize(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    int64_t bytes = 0;
    if (!ParseVolumeSizeText(p.Value(i, 1), bytes)) return kBad;
    // A size that parses but lies outside the switch's limits is refused, not clamped; a size that
    // passes also turns splitting on.
    if (bytes < kMinSwitchVolumeBytes || bytes > kMaxSwitchVolumeBytes) return kBad;
    p.request.archive.split = true;
    p.request.archive.volumeSize = bytes;
    return 2;
}

int WorkingFolder(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    const std::u16string& folder = p.Value(i, 1);
    // An empty folder is accepted and used up without changing directory.
    if (folder.empty()) return 2;
    // chdir changes the whole process's current folder, so relative paths used afterwards resolve
    // against it. A failure prints its own message and then, through kBad, the caller's "Bad
    // parameter" line too.
    if (::chdir(platform::Utf16ToUtf8(folder).c_str()) != 0) {
        foundation::ConsoleWrite(u"Can not find file or folder: %s\r\n", folder);
        return kBad;
    }
    return 2;
}

int ShortField(Parse& p, size_t i, std::u16string& field) {
    if (!p.HasValues(i, 1)) return kBad;
    // A value of 127 units is kept and one of 128 is refused; nothing is cut.
    if (p.Value(i, 1).size() > kShortFieldChars) return kBad;
    field = p.Value(i, 1);
    return 2;
}

int OpenPassword(Parse& p, size_t i) { return ShortField(p, i, p.request.openPassword); }
int EventName(Parse& p, size_t i) { return ShortField(p, i, p.request.eventName); }

int Method(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    const std::u16string level = platform::ToLower(p.Value(i, 1));
    // normal leaves tunables.l as it is; better and best set it to 2 and 3, inside the 1 to 3
    // range the L tunable accepts.
    if (level == u"normal") return 2;
    if (level == u"better") p.request.tunables.l = 2;
    else if (level == u"best") p.request.tunables.l = 3;
    else return kBad;
    return 2;
}

int OwnerWindow(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    return ParseOwnerWindow(p.Value(i, 1), p.request.ownerWindow) ? 2 : kBad;
}

// The DAA writer takes chunks of a multiple of 16 KiB below 64 MiB.
constexpr int64_t kChunkStepKiB = 16;
constexpr int64_t kMaxChunkKiB = 65536 - kChunkStepKiB;

int WriterTunable(Parse& p, size_t i) {
    // The value must be a single, case-sensitive letter. C, E, M, N, Z and H are flags that use
    // two arguments; A, B, I, L and S go on to read a number and use three.
    if (!p.HasValues(i, 1) || p.Value(i, 1).size() != 1) return kBad;
    CompressedWriterTunables& t = p.request.tunables;
    const char16_t letter = p.Value(i, 1)[0];
    switch (letter) {
    case u'C': t.c = true; return 2;
    case u'E': t.e = true; return 2;
    case u'M': t.m = true; return 2;
    case u'N': t.n = true; return 2;
    case u'Z': t.z = true; return 2;
    case u'H': t.hOff = true; return 2;
    case u'A': case u'B': case u'I': case u'L': case u'S': break;
    default: return kBad;
    }
    if (!p.HasValues(i, 2)) return kBad;
    int64_t v = 0;
    // Numbers above INT32_MAX are refused, so the int32_t casts below cannot lose bits.
    if (!ParseDecimal(p.Value(i, 2), INT32_MAX, v)) return kBad;
    switch (letter) {
    case u'A': t.a = int32_t(v); break;
    case u'B': t.b = int32_t(v); break;
    case u'I':
        if (v > 3) return kBad;
        t.i = int32_t(v);
        break;
    case u'L':
        if (v < 1 || v > 3) return kBad;
        t.l = int32_t(v);
        break;
    default:   // 'S': the chunk size in KiB
        // S takes KiB in steps of 16 from 16 to 65520 and stores bytes: "-OO S 64" gives t.s =
        // 65536, while 0, 40 and 65536 are refused.
        if (v == 0 || v % kChunkStepKiB != 0 || v > kMaxChunkKiB) return kBad;
        t.s = v * 1024;
        break;
    }
    return 3;
}

// Names the keyword as unsupported and ends the run through kStop, so no "Bad parameter" line
// follows.
int NotFromConsole(Parse& p, size_t i) {
    foundation::ConsoleWrite(u"Not supported: %s\r\n", p.args[i]);
    return kStop;
}

// Applies the file associations the option sheet stored; an extension that
// could not be changed is named and fails the run.
int ApplyStoredAssociations(Parse& p, size_t) {
    // A missing setting reads as an empty string, which is passed to ApplyAssociations as it is.
    const std::u16string flags = foundation::ReadSettingString(foundation::kSettingStatus1.name).value_or(u"");
    const std::vector<std::u16string> failed = foundation::ApplyAssociations(flags);
    if (failed.empty()) {
        p.request.endCode = 0;
        return kEnd;
    }
    std::u16string names;
    // Joins the failed extensions with single spaces: iso and bin give "iso bin".
    for (const std::u16string& extension : failed) names += (names.empty() ? u"" : u" ") + extension;
    foundation::ConsoleWrite(u"The file associations could not be changed: %s\r\n", names);
    // Either way the run ends through kEnd, so ParseCommandLine returns 1 and endCode carries 0 or
    // -1.
    p.request.endCode = -1;
    return kEnd;
}

// Hands the file to the desktop's mail program: a run that did so ends with
// 0, like every command that did its work; one with no file, or whose mail
// program could not be started or did not take the file, with 1.
int MailFile(Parse& p, size_t i) {
    // Set to 1 first so every early way out reports failure; only a mail handed over changes it to
    // 0.
    p.request.endCode = 1;
    // A missing file ends the run with 1 and no message.
    if (!p.HasValues(i, 1)) return kEnd;
    std::u16string why;
    if (foundation::SendFileByMail(p.Value(i, 1), &why) != foundation::kMailHandedOver)
        foundation::ConsoleWrite(u"The mail program did not take %s\r\n\r\n%s\r\n", ShowableText(p.Value(i, 1)),
                                 ShowableText(why, true));
    else
        p.request.endCode = 0;
    return kEnd;
}

int ListDrives(Parse& p, size_t) { return SetCommand(p, command_bit::kListDrives, 1); }

constexpr int64_t kMaxConsoleDriveCount = 8;

int SetDriveCount(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    int64_t n = 0;
    // As many as the usage offers ("n is between 0 and 8").
    if (!ParseDecimal(p.Value(i, 1), kMaxConsoleDriveCount, n)) return kBad;
    // The command is claimed only after the number has parsed.
    if (SetCommand(p, command_bit::kSetDriveCount, 2) == kBad) return kBad;
    // ParseDecimal's limit keeps n at most 8, so the narrowing cast is exact.
    p.request.driveCount = int32_t(n);
    return 2;
}

// A path the system cannot open under its full name is refused, never cut.
constexpr size_t kMaxPathChars = 1024;

int Mount(Parse& p, size_t i) {
    if (!p.HasValues(i, 2)) return kBad;
    // The image path must be non-empty and shorter than kMaxPathChars (1023 units pass, 1024
    // fail), and the drive non-empty.
    if (p.Value(i, 1).empty() || p.Value(i, 1).size() >= kMaxPathChars || p.Value(i, 2).empty()) return kBad;
    if (SetCommand(p, command_bit::kMount, 3) == kBad) return kBad;
    // The path goes to FindFirstVolumeOfSet as typed, whereas Extract makes it full first.
    p.request.imagePath = FindFirstVolumeOfSet(p.Value(i, 1));
    p.request.drive = p.Value(i, 2);
    return 3;
}

int Unmount(Parse& p, size_t i) {
    if (!p.HasValues(i, 1) || p.Value(i, 1).empty()) return kBad;
    // all, in any case, unmounts every drive and stores no drive name.
    if (platform::EqualsNoCase(p.Value(i, 1), u"all")) return SetCommand(p, command_bit::kUnmountAll, 2);
    if (SetCommand(p, command_bit::kUnmount, 2) == kBad) return kBad;
    p.request.drive = p.Value(i, 1);
    return 2;
}

int Automount(Parse& p, size_t) { return SetCommand(p, command_bit::kAutomount, 1); }

int List(Parse& p, size_t i) {
    // Neither path is checked for length or emptiness; the item path is stored with forward
    // slashes.
    if (!p.HasValues(i, 2)) return kBad;
    if (SetCommand(p, command_bit::kList, 3) == kBad) return kBad;
    p.request.imagePath = p.Value(i, 1);
    p.request.itemPath = Slashed(p.Value(i, 2));
    return 3;
}

int Extract(Parse& p, size_t i) {
    if (!p.HasValues(i, 2)) return kBad;
    if (p.Value(i, 1).empty() || p.Value(i, 1).size() >= kMaxPathChars) return kBad;
    if (SetCommand(p, command_bit::kExtract, 3) == kBad) return kBad;
    // The path is made full before the first volume of its set is looked up.
    p.request.imagePath = FindFirstVolumeOfSet(MakeFullPath(p.Value(i, 1)));
    p.request.itemPath = Slashed(p.Value(i, 2));
    return 3;
}

int Convert(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    if (SetCommand(p, command_bit::kConvert, 2) == kBad) return kBad;
    p.request.imagePath = p.Value(i, 1);
    return 2;
}

int Create(Parse& p, size_t i) {
    // The word after "create" is looked at but not used: the next keyword.
    if (!p.HasValues(i, 1)) return kBad;
    // Uses only the keyword itself, so the following word is read as the next keyword; a bare
    // create at the end of the line is refused.
    return SetCommand(p, command_bit::kCreate, 1);
}

int AddLocal(Parse& p, size_t i) {
    if (!p.HasValues(i, 2)) return kBad;
    // Zero means bad parameters and a negative result means the failure was already reported; any
    // positive result uses the keyword and both paths.
    const int result = AddLocalPathToImage(p.Value(i, 1), p.Value(i, 2));
    if (result == 0) return kBad;
    return result < 0 ? kStop : 3;
}

int Label(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) return kBad;
    // The label edit marks the document with modified 1, the other document switches with 2; the
    // label goes into volume field 0.
    return EditDocument(p, 1, [label = p.Value(i, 1)](image::ImageContext& ctx) { image::SetVolumeField(ctx, 0, label); },
                        2);
}

int JolietLevel(Parse& p, size_t i) {
    int64_t level = 0;
    // A missing or out-of-range level prints the level message; a missing document instead fails
    // inside EditDocument with no message of its own.
    if (!p.HasValues(i, 1) || !ParseDecimal(p.Value(i, 1), 3, level)) {
        foundation::ConsoleWriteString(u"Jolitet level must be from 0 tp 3.\r\n");
        return kBad;
    }
    return EditDocument(p, 2, [level](image::ImageContext& ctx) { ctx.jolietLevel = int32_t(level); }, 2);
}

int Udf(Parse& p, size_t i) {
    const std::u16string value = p.HasValues(i, 1) ? platform::ToLower(p.Value(i, 1)) : u"";
    // The value and the document are both checked before EditDocument, so the usage line is
    // printed for either failure.
    if ((value != u"on" && value != u"off") || !Document()) {
        foundation::ConsoleWriteString(u"Usage: -udf on | off\r\n");
        return kBad;
    }
    const bool on = value == u"on";
    return EditDocument(p, 2, [on](image::ImageContext& ctx) {
        ctx.udfFlag = on ? 1 : 0;
        // Off asks for ISO 9660: a document read without it (a mountable
        // archive, a UDF-only disc) is written with it, and with Joliet for
        // its long names. A file too large for ISO 9660 still makes the
        // image UDF-only when it is written.
        if (!on && (ctx.udfOnly || ctx.noIso9660)) {
            ctx.udfOnly = false;
            ctx.noIso9660 = false;
            // A Joliet level already set is kept; only 0 is raised to 3.
            if (ctx.jolietLevel == 0) ctx.jolietLevel = 3;
        }
    }, 2);
}

int IsoNameLength(Parse& p, size_t i) {
    int64_t n = 0;
    // Only 12, 30 or 221 pass: ParseDecimal's limit refuses anything above 221 and the list
    // refuses the numbers in between.
    if (!p.HasValues(i, 1) || !ParseDecimal(p.Value(i, 1), 221, n) || (n != 12 && n != 30 && n != 221) ||
        !Document()) {
        foundation::ConsoleWriteString(u"Usage: -iso-name-len 12 | 30 | 221\r\n");
        return kBad;
    }
    return EditDocument(p, 2, [n](image::ImageContext& ctx) { ctx.isoNameLimit = int32_t(n); }, 2);
}

int JolietNameLength(Parse& p, size_t i) {
    int64_t n = 0;
    // Only 64 or 110 pass, and a current document is required before the edit is made.
    if (!p.HasValues(i, 1) || !ParseDecimal(p.Value(i, 1), 110, n) || (n != 64 && n != 110) || !Document()) {
        foundation::ConsoleWriteString(u"Usage: -joliet-name-len 64 | 110\r\n");
        return kBad;
    }
    return EditDocument(p, 2, [n](image::ImageContext& ctx) { ctx.jolietNameLimit = int32_t(n); }, 2);
}

int LowerCaseIsoNames(Parse& p, size_t) {
    // Uses only the keyword; the recorded edit sets allowLowerCase.
    return EditDocument(p, 2, [](image::ImageContext& ctx) { ctx.allowLowerCase = 1; }, 1);
}

int NoOptimisation(Parse& p, size_t) {
    return EditDocument(p, 2, [](image::ImageContext& ctx) { ctx.fileSpaceOptimisation = 0; }, 1);
}

// field points to one of the context's int64_t time members, so the four volume-date switches
// share this body and the recorded edit writes whichever member it was given.
int DateSwitch(Parse& p, size_t i, int64_t image::ImageContext::*field) {
    int64_t seconds = 0;
    if (!p.HasValues(i, 1) || !ParseSwitchDate(p.Value(i, 1), seconds) || !Document()) {
        foundation::ConsoleWrite(u"Usage: %s mm-dd-yyyy:hh:mm:ss\r\n", p.args[i]);
        return kBad;
    }
    return EditDocument(p, 2, [field, seconds](image::ImageContext& ctx) { ctx.*field = seconds; }, 2);
}

// The dates of the files written, for the save it asks for.
int FileDate(Parse& p, size_t i) {
    int64_t seconds = 0;
    if (!p.HasValues(i, 1) || !ParseSwitchDate(p.Value(i, 1), seconds)) {
        foundation::ConsoleWrite(u"Usage: %s mm-dd-yyyy:hh:mm:ss\r\n", p.args[i]);
        return kBad;
    }
    // Kept in the request rather than as a document edit, so documentEdits does not replay it;
    // MarkModified flags a current document only if one exists.
    p.request.fileDateTime = seconds;
    MarkModified(2);
    return 2;
}

int CreationDate(Parse& p, size_t i) { return DateSwitch(p, i, &image::ImageContext::creationTime); }
int ModificationDate(Parse& p, size_t i) { return DateSwitch(p, i, &image::ImageContext::modificationTime); }
int EffectiveDate(Parse& p, size_t i) { return DateSwitch(p, i, &image::ImageContext::effectiveTime); }
int ExpirationDate(Parse& p, size_t i) { return DateSwitch(p, i, &image::ImageContext::expirationTime); }

int Comment(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) {
        foundation::ConsoleWriteString(u"Usage: -comment <string>\r\n");
        return kBad;
    }
    std::u16string_view text = p.Value(i, 1);
    // Cuts the text to 0x20000 UTF-16 units before conversion; ToCodePageWithin then keeps the
    // result within kCommentBytes.
    if (text.size() > 0x20000) text = text.substr(0, 0x20000);
    p.request.archive.comment = ToCodePageWithin(text, kCommentBytes);
    MarkModified(2);
    return 2;
}

int CommentFromFile(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) {
        foundation::ConsoleWriteString(u"Usage: -comment <string>\r\n");
        return kBad;
    }
    std::string bytes;
    // The file's contents are held to the same kCommentBytes limit as a typed comment.
    if (!ReadCommentFile(p.Value(i, 1), kCommentBytes, bytes)) {
        foundation::ConsoleWrite(u"open file %s failed.\r\n", p.Value(i, 1));
        foundation::ConsoleWriteString(u"Usage: -comment <string>\r\n");
        return kBad;
    }
    p.request.archive.comment = std::move(bytes);
    MarkModified(2);
    return 2;
}

int ShowCommentKeyword(Parse& p, size_t i) {
    if (!p.HasValues(i, 1)) {
        foundation::ConsoleWriteString(u"Usage: show-comment <image file>\r\n");
        return kBad;
    }
    // Queued with no target file, so ShowComment runs for it once the whole line has been read.
    p.request.commentActions.push_back({p.Value(i, 1), std::nullopt});
    return 2;
}

int ExtractCommentKeyword(Parse& p, size_t i) {
    if (!p.HasValues(i, 2)) {
        foundation::ConsoleWriteString(u"Usage: extract-comment-to-file <image file> <comment file>\r\n");
        return kBad;
    }
    // Queued with its target file, so ExtractCommentToFile runs for it once the whole line has
    // been read.
    p.request.commentActions.push_back({p.Value(i, 1), p.Value(i, 2)});
    return 3;
}

int Help(Parse& p, size_t) { return SetCommand(p, command_bit::kHelp, 1); }
int CreateLangFile(Parse& p, size_t) { return SetCommand(p, command_bit::kCreateLangFile, 1); }

// Pairs a keyword with the handler called when an argument equals it exactly.
struct Keyword {
    const char16_t* word;
    int (*handler)(Parse&, size_t);
};

// Matching is whole-string and case-sensitive, so entries that share a start, such as -o, -od and
// -ot, never catch each other's arguments.
constexpr Keyword kKeywordTable[] = {
    {u"-r", Recursive},
    {u"-od", OutputFolder},
    {u"-ot", OutputType},
    {u"-o", OutputFile},
    {u"-setpassword", SetPassword},
    {u"-volsize", VolumeSize},
    {u"-wd", WorkingFolder},
    {u"-password", OpenPassword},
    {u"-method", Method},
    {u"-hwnd", OwnerWindow},
    {u"-evt", EventName},
    {u"-OO", WriterTunable},
    {u"-vset", ApplyStoredAssociations},
    {u"-email", MailFile},
    {u"listvd", ListDrives},
    {u"setvdnum", SetDriveCount},
    {u"mount", Mount},
    {u"unmount", Unmount},
    {u"automount", Automount},
    {u"list", List},
    {u"extract", Extract},
    {u"convert", Convert},
    {u"create", Create},
    {u"-add", AddLocal},
    {u"-delete", NotFromConsole},
    {u"-label", Label},
    {u"-joliet", JolietLevel},
    {u"-udf", Udf},
    {u"-iso-name-len", IsoNameLength},
    {u"-joliet-name-len", JolietNameLength},
    {u"-allow-lower-case-iso-name", LowerCaseIsoNames},
    {u"-disable-optimization", NoOptimisation},
    {u"-file-datetime", FileDate},
    {u"-vol-creation-datetime", CreationDate},
    {u"-vol-modification-datetime", ModificationDate},
    {u"-vol-effective-datetime", EffectiveDate},
    {u"-vol-expiration-datetime", ExpirationDate},
    {u"-comment", Comment},
    {u"-comment-from-file", CommentFromFile},
    {u"show-comment", ShowCommentKeyword},
    {u"extract-comment-to-file", ExtractCommentKeyword},
    {u"-?", Help},
    {u"-h", Help},
    {u"-help", Help},
    {u"create-lang-file", CreateLangFile},
};
// Fixes the entry count at 45, so adding or removing a keyword means changing this number too.
static_assert(std::size(kKeywordTable) == 45);

// Linear search for an exact match; null when the argument is no keyword.
const Keyword* FindKeyword(std::u16string_view arg) {
    for (const Keyword& k : kKeywordTable)
        if (arg == k.word) return &k;
    return nullptr;
}

}  // namespace

int ParseCommandLine(const std::vector<std::u16string>& args, bool helperMode, CommandLineRequest& request) {
    // Resets the request so nothing from an earlier call remains.
    request = CommandLineRequest{};
    // args[0] is not a parameter, so fewer than two entries means there is nothing to read.
    if (args.size() < 2) {
        foundation::ConsoleWriteString(u"No parameters.\r\n");
        return -1;
    }
    Parse p{args, args.size(), request};
    // Helper mode skips args[1] as well as args[0].
    size_t index = helperMode ? 2 : 1;
    // "-wd" as the last pair acts first, so the line's relative paths resolve
    // against it.
    if (p.argc > 2 && args[p.argc - 2] == u"-wd") {
        // A bad trailing folder is reported under the -wd argument and ends the run; on success
        // the pair is taken off argc so the loop never reaches it.
        if (WorkingFolder(p, p.argc - 2) <= 0) {
            foundation::ConsoleWrite(u"Bad parameter: %s\r\n", args[p.argc - 2]);
            return -1;
        }
        p.argc -= 2;
    }
    while (index < p.argc) {
        const std::u16string& arg = args[index];
        const Keyword* keyword = FindKeyword(arg);
        if (!keyword) {
            foundation::ConsoleWrite(u"Unrecognized parameter: %s\r\n", ShowableText(arg));
            return -1;
        }
        // The handler returns how many arguments it used, so index moves on to the next keyword:
        // "-od out -r" uses 2 and then 1.
        const int used = keyword->handler(p, index);
        if (used == kStop) return -1;
        if (used == kEnd) return 1;
        // kBad, or any other non-positive value, ends the run with "Bad parameter" naming the
        // keyword.
        if (used <= 0) {
            foundation::ConsoleWrite(u"Bad parameter: %s\r\n", arg);
            return -1;
        }
        index += size_t(used);
    }
    if (!request.commentActions.empty()) {
        // The open password is handed over before any comment action opens an image, so a
        // -password anywhere on the line applies to them.
        app::SetCommandLinePassword(request.openPassword);
        for (const CommandLineRequest::CommentAction& action : request.commentActions) {
            const bool done =
                action.file ? ExtractCommentToFile(action.image, *action.file) : ShowComment(action.image);
            // The first action that fails stops the rest and fails the run.
            if (!done) return -1;
        }
        // A line of comment keywords alone is done.
        if (request.command == 0) {
            request.endCode = 0;
            return 1;
        }
    }
    // 0 when the line parsed and the request holds its command and settings.
    return 0;
}

}  // namespace cmdline
