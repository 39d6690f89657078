#include "app/output_choice.h"

#include "foundation/paths.h"
#include "image/detect/format_detect.h"
#include "image/document/image_context.h"
#include "platform/text.h"

namespace app {

namespace fc = image::format_code;

OutputChoice ChooseOutput(const image::ImageContext& ctx, std::u16string_view path, int32_t format, bool wasProgram) {
    OutputChoice choice;
    choice.format = format;
    choice.path.assign(path);
    const std::u16string extension = platform::ToLower(image::GetFileExtension(path));
    if (format == -1) {
        if (extension == u"zip") choice.archiveKind = 1;
        if (extension == u"7z") choice.archiveKind = 2;
    }
    // A program's name gets a program: the stub with a DAA image or an MZP
    // behind it. A name of another type gets that type, never a program under
    // a name that says otherwise.
    const bool container = extension == u"daa" || extension == u"hxi" || extension == u"mzp";
    choice.selfExtracting =
        extension == u"exe" || (wasProgram && container && (format == -1 || format == fc::kDaa || format == fc::kMzp));
    if (!choice.selfExtracting) return choice;
    if (format == -1) {
        // The type the name gave, else the document's: an MZP for a mountable
        // archive, a DAA image otherwise.
        choice.format = extension == u"mzp" || (!container && (ctx.formatCode == fc::kMzp || ctx.mzpDocument))
                            ? fc::kMzp
                            : fc::kDaa;
    }
    choice.path = foundation::ChangeFileExtension(path, u"exe", foundation::MissingExtension::Append);
    return choice;
}

}  // namespace app
