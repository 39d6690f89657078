// Seeds for the targets of our own container formats, made by our own
// writers: seed_writer SOURCE OUTPUT [PASSWORD] opens SOURCE and saves it
// whole as OUTPUT, the format taken from OUTPUT's extension, encrypted when a
// password is given. The seed recipes find it as $QV_FUZZ_TOOLS/seed_writer.

#include <cstdio>

#include "app/convert_image.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: seed_writer SOURCE OUTPUT [PASSWORD]\n");
        return 2;
    }
    app::InstallReaders();
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(argv[1]), false, true, false));
    if (!doc) {
        std::fprintf(stderr, "seed_writer: cannot open %s\n", argv[1]);
        return 1;
    }
    app::ConvertOptions options;
    if (argc == 4) options.password = argv[3];
    if (app::ConvertImageFile(*doc, platform::Utf8ToUtf16(argv[2]), -1, &options) != 0) {
        std::fprintf(stderr, "seed_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
