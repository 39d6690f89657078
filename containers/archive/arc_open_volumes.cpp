/*
 * Reports what the library says went wrong with an opened archive, and asks the user for a volume
 * it lacks. ReadArchiveErrorFlags and LibraryMissingVolume each read one archive property. Each
 * gives an empty result when the archive is null, the call fails or the value has another type.
 * LibraryMissingVolume takes the volume name out of the library's error text, AskForMissingVolume
 * prompts until a folder holding that name is given, and MissingVolumeText builds the message
 * shown when none is.
 */
#include "containers/archive/arc_open_volumes.h"

#include <memory>
#include <string_view>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_open_callback.h"
#include "containers/archive/arc_values.h"
#include "foundation/messages.h"
#include "foundation/missing_volumes_question.h"
#include "foundation/prompts.h"
#include "foundation/strings.h"

namespace containers::archive {

uint32_t ReadArchiveErrorFlags(void* archive) {
    CPropVar v;
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kErrorFlags, v.Out()) != kOk ||
        v.type() != vt::kUi4)
        return 0;
    return v.get().ulVal;
}

std::u16string LibraryMissingVolume(void* archive) {
    CPropVar v;
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kError, v.Out()) != kOk ||
        v.type() != vt::kBstr)
        return {};
    static constexpr std::u16string_view kSaid = u"Missing volume";
    const std::u16string text = LibraryStringText(v.get().bstrVal);
    const size_t at = text.find(kSaid);
    if (at == std::u16string::npos) return {};
    // Skips the spaces and colons after the phrase, so "Missing volume : z.z01" starts the name at
    // the 'z'. The name then runs to the end of that line, with trailing spaces cut.
    size_t from = at + kSaid.size();
    while (from < text.size() && (text[from] == u' ' || text[from] == u':')) ++from;
    size_t end = from;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    while (end > from && text[end - 1] == u' ') --end;
    // Only a name beside the archive (or below its folder) is looked for.
    return VolumeNameBelowFolder(std::u16string_view(text).substr(from, end - from));
}

bool AskForMissingVolume(const std::u16string& folder, const std::u16string& missing, std::u16string& found) {
    auto question = std::make_shared<foundation::MissingVolumesQuestion>();
    question->folder = folder;
    question->missing = {missing};
    // Each pass builds a new request over the same question; only a cancel, any answer but OK or
    // an empty answer leaves the loop without a folder.
    for (;;) {
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = foundation::prompt_kind::kMissingVolumes;
        request->data = 0;   // the set cannot be read without it
        request->text = foundation::LangString(30670);
        request->path = question->folder;
        request->context = question.get();
        if (foundation::RunUserPromptRequest(request) != 0 || request->answer != foundation::kIdOk ||
            request->outText.empty())
            return false;
        std::u16string given = request->outText;
        // The answer is a folder: "a/b" and "a/b/" both look for "a/b/" plus the missing name.
        // Only a file there ends the loop, so a folder of that name asks again.
        if (given.back() != u'/') given += u'/';
        const DirectoryEntry e = FindEntry(given + missing);
        if (e.found && !e.folder) {
            found = std::move(given);
            return true;
        }
    }
}

std::u16string MissingVolumeText(const std::u16string& missing, bool innerOpened) {
    const std::u16string reason = innerOpened ? u"Unexpected end of archive" : u"Cannot open the file as archive";
    // With no name it gives only the reason; with one, "Missing volume: z.z01" comes on its own
    // line before it.
    return missing.empty() ? reason : u"Missing volume: " + missing + u"\r\n" + reason;
}

}  // namespace containers::archive
