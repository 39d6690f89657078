#pragma once
// What a name and the requested format ask of a written file, decided once,
// before any route (sector copy, image build, container or archive writer) is
// chosen: a program's name (".exe") is a self-extracting program whatever the
// source, a ".zip" or ".7z" name an archive of that kind. Every save and
// conversion asks here, so the same name gives the same kind of file on
// every route.

#include <cstdint>
#include <string>
#include <string_view>

namespace image {
struct ImageContext;
}

namespace app {

struct OutputChoice {
    int32_t format = -1;            // the format to write; -1: by the suffix of path
    std::u16string path;            // the name to write (a program's gets ".exe")
    bool selfExtracting = false;    // the stub in front of a DAA image or an MZP
    int32_t archiveKind = 0;        // 1 Zip, 2 7z when the name says so; 0 the caller's
};

// `format` -1 takes the type from the name. `wasProgram`: the document was
// read from a program (or its settings ask for one), which it stays when it
// is saved as a DAA or MZP again, under the program's name.
OutputChoice ChooseOutput(const image::ImageContext& ctx, std::u16string_view path, int32_t format, bool wasProgram);

}  // namespace app
