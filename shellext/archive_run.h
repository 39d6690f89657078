#pragma once
// "Run" in the archive contents dialog: the whole archive is extracted into
// a private temporary folder (an installer finds the files beside it), under
// the program's progress dialog with Cancel where there is a display, and
// the chosen program is started there only when it is a regular file inside
// that folder, reached through no link. A program by its name gets its
// executable bit on that file alone. It is run directly, in its own folder,
// when the system can run it, else handed to the desktop's opener.
//
// The folder belongs to the run's keeper (shellext/run_keeper.h) from before
// the first file is written, so it goes whatever ends the run: a Cancel or a
// failure at once, a signal that ends this process during the extraction at
// once, a run once the program and everything it started have ended. The call
// returns when the program itself has ended; when processes it started still
// run, the user is told that the files stay until those have ended too. The
// user is told when nothing can run or open the program.

#include <string>

namespace app {
struct ExtractRequest;
}
namespace image {
struct ImageContext;
}

namespace shellext {

enum class ArchiveRunResult {
    Ran,         // started, and it has ended
    Cancelled,   // the user cancelled the extraction: nothing ran (told, as information)
    Failed,      // told why, by the run, the archive's reader or a question
};

// itemPath: inside the archive, "/"-separated.
ArchiveRunResult RunArchiveProgram(const std::u16string& archive, std::u16string_view itemPath);

// The extraction before a run, shown as the program shows any extraction:
// under its progress dialog, with Cancel, where there is a display (the
// extension's dialog faces install that). The stand-in extracts on the
// console, with no dialog.
class IRunExtractionServices {
public:
    virtual ~IRunExtractionServices() = default;
    // Every file of the document into request.destination: 1 done, 0
    // cancelled, -1 failed (told by the extraction).
    virtual int ExtractForRun(image::ImageContext* document, const app::ExtractRequest& request) = 0;
};
IRunExtractionServices* SetRunExtractionServices(IRunExtractionServices* services);
IRunExtractionServices& RunExtractionServices();

}  // namespace shellext
