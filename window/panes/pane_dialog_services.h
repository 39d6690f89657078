#pragma once
// The dialogs the panes open for an item: the extraction behind opening one,
// the writing of items dragged or copied out, and the warning before a program
// is run. The dialogs sit above the panes (the burn dialog shows the panes'
// own views), so the panes reach them only through this interface; the frame
// installs the dialogs' implementation while it exists. Until then nothing is
// extracted or written (the job counts as failed) and a program is not run.

#include <QString>

#include <string>
#include <vector>

#include "foundation/services.h"

class QWidget;

namespace app {
struct ExtractRequest;
}  // namespace app

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace window {

class IPaneDialogServices {
public:
    // What AskRunExecutable answers.
    enum RunChoice : int { kRunCancelled = 0, kRunDirectly = 1, kExtractAllFirst = 2 };

    virtual ~IPaneDialogServices() = default;
    // The extraction job under its progress dialog: 1 done, 0 cancelled, -1 failed.
    virtual int RunExtractJob(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* baseFolder,
                              const std::vector<image::ImageItem*>& items, const app::ExtractRequest& request) = 0;
    // Items handed to another program written into the work folder; their
    // paths. 1 done, 0 cancelled, -1 failed.
    virtual int RunTransferRender(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* sourceFolder,
                                  const std::vector<image::ImageItem*>& items, std::vector<std::u16string>& paths) = 0;
    // Run the program directly, extract everything first, or cancel.
    virtual RunChoice AskRunExecutable(QWidget* parent, const QString& fileName) = 0;
};

namespace detail {
class PaneDialogStandIn final : public IPaneDialogServices {
public:
    int RunExtractJob(QWidget*, image::ImageContext*, image::ImageFolder*, const std::vector<image::ImageItem*>&,
                      const app::ExtractRequest&) override {
        return -1;
    }
    int RunTransferRender(QWidget*, image::ImageContext*, image::ImageFolder*, const std::vector<image::ImageItem*>&,
                          std::vector<std::u16string>&) override {
        return -1;
    }
    RunChoice AskRunExecutable(QWidget*, const QString&) override { return kRunCancelled; }
};
}  // namespace detail

inline foundation::ServiceSlot<IPaneDialogServices, detail::PaneDialogStandIn>& PaneDialogServicesSlot() {
    static foundation::ServiceSlot<IPaneDialogServices, detail::PaneDialogStandIn> slot;
    return slot;
}
inline IPaneDialogServices& PaneDialogServices() { return PaneDialogServicesSlot().Get(); }
// Not owned; null restores the stand-in. Returns the services installed before.
inline IPaneDialogServices* SetPaneDialogServices(IPaneDialogServices* services) {
    return PaneDialogServicesSlot().Install(services);
}

}  // namespace window
