/*
 * Makes sure every volume or part of a multi-file set opens before work that reads the whole set,
 * and asks the user for a folder while some are missing. OpenVolumesOrAsk holds the single loop
 * that checks names and runs the missing-volumes prompt. The DAA, MZP and XDI entry points only
 * gather their set's names; the MZP and XDI ones then write the settled names back into their
 * volume records. The other functions choose the set by whichever reader the document holds,
 * checked in the order DAA, MZP, XDI.
 */
#include "app/volume_set_check.h"

#include <memory>

#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_container.h"
#include "containers/mzp/mzp_format.h"
#include "containers/xdi/xdi_container.h"
#include "foundation/file_io.h"
#include "foundation/missing_volumes_question.h"
#include "foundation/name_lookup.h"
#include "foundation/prompts.h"
#include "foundation/volume_file_open.h"
#include "image/document/image_context.h"

namespace app {
namespace {

// Index just past the last '/', or 0 when there is none, so it never returns npos: "/a/b.daa"
// gives 3.
size_t LastSlash(std::u16string_view path) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string_view::npos ? 0 : slash + 1;
}

// "/a/b.daa" gives "/a"; "/b.daa" keeps "/" because name is 1, and a bare "b.daa" gives an empty
// folder.
std::u16string FolderOf(std::u16string_view path) {
    const size_t name = LastSlash(path);
    return std::u16string(path.substr(0, name > 1 ? name - 1 : name));
}

std::u16string NameOf(std::u16string_view path) { return std::u16string(path.substr(LastSlash(path))); }

// Joins with exactly one slash. Trailing slashes go down to a lone root, so "/mnt/x//" and "v.002"
// give "/mnt/x/v.002", "/" gives "/v.002", and an empty folder gives the bare name.
std::u16string InFolder(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    if (path.empty()) return std::u16string(name);
    if (path.back() != u'/') path += u'/';
    return path + std::u16string(name);
}

// A volume is at hand when its name, in whatever case, opens as a regular
// file; the name then becomes the one found.
bool VolumeAtHand(std::u16string& name) {
    // An empty name, such as one a namer could not derive, is always missing.
    if (name.empty()) return false;
    const std::u16string found = foundation::ResolvePathNoCase(name);
    foundation::UniqueFile file(foundation::OpenChosenVolume(found));
    if (!file) return false;
    name = found;
    return true;
}

}  // namespace

int32_t OpenVolumesOrAsk(std::vector<std::u16string>& names, int32_t setKind, std::u16string_view text,
                         bool maySkip, bool inPlace) {
    if (names.empty()) return kVolumesReady;
    // Each pass rechecks every name from scratch, so a volume that has appeared since the last
    // prompt leaves the missing list; a new question is built each time.
    for (;;) {
        auto question = std::make_shared<foundation::MissingVolumesQuestion>();
        for (std::u16string& name : names)
            if (!VolumeAtHand(name)) question->missing.push_back(NameOf(name));
        if (question->missing.empty()) return kVolumesReady;
        // The question offers the folder of volume 0 and lists the missing volumes by file name
        // only.
        question->folder = FolderOf(names.front());
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = foundation::prompt_kind::kMissingVolumes;
        request->data = maySkip ? 1 : 0;
        request->value = setKind;
        request->text = std::u16string(text);
        request->path = question->folder;
        request->context = question.get();
        // A prompt that fails to run counts as a cancel, as does any answer other than OK.
        if (foundation::RunUserPromptRequest(request) != 0 || request->answer != foundation::kIdOk)
            return kVolumesCancelled;
        // Skipping returns at once and leaves the names as they were.
        if (maySkip && request->outFlag == 1) return kVolumesReady;
        // Here the user was asked to put the files where their names say, so only the check is
        // repeated.
        if (inPlace) continue;
        // The folder the user points at holds the volumes that were missing;
        // those found where they were stay there.
        const std::u16string folder = request->outText.empty() ? question->folder : request->outText;
        // With "/a/x.001" present, "/a/x.002" missing and "/b" given, only the second name becomes
        // "/b/x.002". An empty answer keeps the offered folder, so the pass amounts to a plain
        // recheck.
        for (std::u16string& name : names) {
            std::u16string moved = InFolder(folder, NameOf(name));
            if (!VolumeAtHand(name) && VolumeAtHand(moved)) name = moved;
        }
    }
}

int32_t OpenDaaVolumesOrAsk(containers::DaaContainer& set, std::u16string_view text, bool maySkip, bool inPlace) {
    if (!set.multiVolume || set.volumeNames.size() < 2) return kVolumesReady;
    return OpenVolumesOrAsk(set.volumeNames, kVolumeSetDaa, text, maySkip, inPlace);
}

namespace {

// MZP volumes and XDI parts share one record; names not yet derived are
// made from the first one's.
template <typename NameAt>
int32_t AskForVolumeRecords(std::vector<containers::MzpVolume>& volumes, int32_t setKind, std::u16string_view text,
                            bool maySkip, bool inPlace, NameAt nameAt) {
    if (volumes.size() < 2) return kVolumesReady;
    std::vector<std::u16string> names;
    for (size_t n = 0; n < volumes.size(); ++n) {
        // A name the namer cannot give stays empty and so is never at hand.
        if (volumes[n].path.empty() && n > 0) volumes[n].path = nameAt(volumes[0].path, uint32_t(n)).value_or(u"");
        names.push_back(volumes[n].path);
    }
    // Volume 0 is the document's own open file.
    const int32_t answer = OpenVolumesOrAsk(names, setKind, text, maySkip, inPlace);
    // Only records without an open handle take the settled names back. Volume 0 and any volume
    // already open keep their paths.
    for (size_t n = 1; n < volumes.size(); ++n)
        if (!volumes[n].Handle()) volumes[n].path = names[n];
    return answer;
}

}  // namespace

int32_t OpenMzpVolumesOrAsk(containers::MzpContainer& set, std::u16string_view text, bool maySkip, bool inPlace) {
    if (!set.multiVolume) return kVolumesReady;
    const int32_t style = set.namingStyle;
    return AskForVolumeRecords(set.volumes, kVolumeSetMzp, text, maySkip, inPlace, [style](std::u16string_view first, uint32_t n) {
        return containers::mzp::MzpVolumeNameAt(first, style, n);
    });
}

int32_t OpenXdiPartsOrAsk(containers::XdiContainer& set, std::u16string_view text, bool maySkip, bool inPlace) {
    return AskForVolumeRecords(set.parts, kVolumeSetXdi, text, maySkip, inPlace, [](std::u16string_view first, uint32_t n) {
        return containers::GetXdiPartName(first, n);
    });
}

bool IsReadFromVolumeSet(const image::ImageContext& ctx) {
    if (const image::DaaContainerState* daa = ctx.daaReader.get()) return daa->multiVolume && daa->volumeNames.size() > 1;
    if (const image::MzpContainerState* mzp = ctx.mzpReader.get()) return mzp->multiVolume && mzp->volumes.size() > 1;
    // XDI parts carry no multi-volume flag, so more than one part is enough.
    if (const image::XdiContainerState* xdi = ctx.xdiReader.get()) return xdi->parts.size() > 1;
    return false;
}

std::u16string VolumeSetName(const image::ImageContext& ctx) {
    const std::u16string& path = ctx.imagePath;
    if (ctx.daaReader && ctx.daaReader->multiVolume) return containers::GetDaaArchiveName(*ctx.daaReader.get());
    const size_t slash = LastSlash(path);
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return path;
    const std::u16string_view extension = std::u16string_view(path).substr(dot + 1);
    const auto digits = [](std::u16string_view text) {
        return !text.empty() && text.find_first_not_of(u"0123456789") == std::u16string_view::npos;
    };
    const std::u16string_view stem = std::u16string_view(path).substr(0, dot);
    // For "/d/name.7z.001", the extension is "001" and the stem is "/d/name.7z", so the archive
    // case returns the stem. A stem that ends in its inner dot, as in "name..001", does not
    // qualify.
    const size_t innerDot = stem.find_last_of(u'.');
    const bool innerInName = innerDot != std::u16string_view::npos && (slash == std::u16string::npos || innerDot > slash);
    // An archive in numbered volumes is named by its first one, "name.7z.001".
    if (ctx.formatCode == image::format_code::kArchive && extension.size() == 3 && digits(extension) && innerInName &&
        innerDot + 1 < stem.size())
        return std::u16string(stem);
    // The part number before the extension of a set of parts ("name.part01.mzp").
    const bool parts = (ctx.mzpReader && ctx.mzpReader->multiVolume) || (ctx.xdiReader && ctx.xdiReader->parts.size() > 1);
    // The part field is "part" followed by two or three digits: "/d/name.part01.mzp" gives
    // "/d/name.mzp", while "name.part1.mzp" keeps its whole path.
    if (parts && innerInName) {
        const std::u16string_view part = stem.substr(innerDot + 1);
        if (part.size() >= 6 && part.size() <= 7 && part.substr(0, 4) == u"part" && digits(part.substr(4)))
            return std::u16string(stem.substr(0, innerDot)) + u"." + std::u16string(extension);
    }
    return path;
}

int32_t OpenDocumentVolumesOrAsk(image::ImageContext& ctx, std::u16string_view text, bool maySkip, bool inPlace) {
    if (image::DaaContainerState* daa = ctx.daaReader.get()) return OpenDaaVolumesOrAsk(*daa, text, maySkip, inPlace);
    if (image::MzpContainerState* mzp = ctx.mzpReader.get()) return OpenMzpVolumesOrAsk(*mzp, text, maySkip, inPlace);
    if (image::XdiContainerState* xdi = ctx.xdiReader.get()) return OpenXdiPartsOrAsk(*xdi, text, maySkip, inPlace);
    return kVolumesReady;
}

}  // namespace app
