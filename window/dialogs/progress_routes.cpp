/*
 * Keeps one process-wide wrapper face and the face it displaced. Installing wraps the given face,
 * makes the wrapper current, then installs save and convert progress. Removal undoes those steps
 * in reverse order and puts the displaced face back.
 */
#include "window/dialogs/progress_routes.h"

#include <memory>

#include "window/dialogs/convert_progress.h"
#include "window/dialogs/progress_prompts.h"
#include "window/dialogs/save_progress.h"

namespace window::dialogs {

namespace {

struct Routes {
    std::unique_ptr<ProgressUiServices> faces;
    foundation::UiServices* previous = nullptr;
};

Routes& Installed() {
    static Routes routes;
    return routes;
}

}  // namespace

void InstallProgressRoutes(foundation::UiServices& windowFace) {
    // Reinstalling first tears down the earlier routes, so previous never records this file's own
    // wrapper.
    RemoveProgressRoutes();
    Routes& routes = Installed();
    routes.faces = std::make_unique<ProgressUiServices>(windowFace);
    routes.previous = foundation::SetUiServices(routes.faces.get());
    InstallSaveProgress();
    InstallConvertProgress();
}

void RemoveProgressRoutes() {
    Routes& routes = Installed();
    if (!routes.faces) return;
    RemoveConvertProgress();
    RemoveSaveProgress();
    foundation::SetUiServices(routes.previous);
    routes.faces.reset();
    routes.previous = nullptr;
}

}  // namespace window::dialogs
