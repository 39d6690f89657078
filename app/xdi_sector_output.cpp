#include "app/xdi_sector_output.h"

#include "app/save_engine.h"
#include "app/save_output.h"
#include "containers/xdi/xdi_container.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/work_folder.h"
#include "image/build/image_build.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/sectors/sector_writers.h"

namespace app {

XdiSectorOutput::XdiSectorOutput()
    : ctx_(std::make_unique<image::ImageContext>()), req_(std::make_unique<image::SaveRequest>()) {}

XdiSectorOutput::~XdiSectorOutput() {
    // The writer's parts are the output set's files: the writer goes first.
    req_->xdiWriter.Reset();
    image::FreeImageWriter(*req_);
    output_.reset();
}

bool XdiSectorOutput::AgreeToReplace(std::u16string_view path) {
    image::SaveRequest req;
    image::TakeDocumentSettings(req, *ctx_);
    SaveTarget target;
    target.format = image::format_code::kXdi;
    target.path = req.splitOutput ? containers::GetXdiFirstPartName(path) : std::u16string(path);
    target.volumes = req.splitOutput;
    target.firstVolume = target.path;
    return app::AgreeToReplace(target, req);
}

bool XdiSectorOutput::Open(std::u16string_view path, uint32_t sectors) {
    foundation::SetLastErrorText(std::nullopt);
    image::ImageContext& ctx = *ctx_;
    image::SaveRequest& req = *req_;
    req.xdiWriter.Reset();
    output_.reset();
    image::TakeDocumentSettings(req, ctx);
    firstPath_ = req.splitOutput ? containers::GetXdiFirstPartName(path) : std::u16string(path);
    // A folder that cannot be made fails now, before the disc is read.
    if (sectors == 0 || sectors > uint32_t(INT32_MAX) || !foundation::CreateDirectoryPath(firstPath_)) {
        foundation::ShowLastError(firstPath_);
        return false;
    }
    req.outputFormat = image::format_code::kXdi;
    ctx.endSector = int32_t(sectors);
    req.imageSectors = int32_t(sectors);
    req.writingPath = firstPath_;
    sectors_ = sectors;
    written_ = 0;
    output_ = std::make_unique<SaveOutputSet>(ctx, req.splitOutput);
    if (req.splitOutput) {
        const std::u16string first = firstPath_;
        output_->SetVolumeNamer(
            [first](int32_t n) { return containers::GetXdiPartName(first, uint32_t(n)).value_or(u""); });
    }
    SaveOutputSet& set = *output_;
    if (!containers::CreateXdiWriter(ctx, req, firstPath_,
                                     [&set](std::u16string_view p) { return set.OpenVolume(p); })) {
        foundation::ShowLastError(firstPath_);
        output_.reset();
        return false;
    }
    return true;
}

bool XdiSectorOutput::Write(uint32_t first, const uint8_t* sectors, uint32_t count) {
    if (!output_ || first != written_ || count > sectors_ - first) return false;
    // The sector writer tells the user itself when it fails.
    if (image::WriteImageSectors(*ctx_, int32_t(first), sectors, int32_t(count), image::WriterArguments{*req_}) !=
        int32_t(count))
        return false;
    written_ += count;
    return true;
}

bool XdiSectorOutput::Commit() {
    // The writer finishes the image only with its last sector.
    if (!output_ || written_ != sectors_) return false;
    // The writer finished the image with its last sector; its handles go
    // before the files are renamed.
    req_->xdiWriter.Reset();
    image::FreeImageWriter(*req_);
    const bool committed = output_->Commit();
    if (!committed) foundation::ShowLastError(firstPath_);
    output_.reset();
    return committed;
}

}  // namespace app
