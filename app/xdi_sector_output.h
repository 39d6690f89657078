#pragma once
// A compressed image (XDI) written sector by sector from a source that is not
// a document, such as a disc being read: the writing settings (compression,
// password, parts, comment) come from the output's own image record, every
// part is a temporary beside its final name, and only Commit gives them their
// names. Dropped uncommitted, it removes everything it wrote.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace image {
struct ImageContext;
struct SaveRequest;
}

namespace app {

class SaveOutputSet;

class XdiSectorOutput {
public:
    XdiSectorOutput();
    ~XdiSectorOutput();
    XdiSectorOutput(const XdiSectorOutput&) = delete;
    XdiSectorOutput& operator=(const XdiSectorOutput&) = delete;

    // The record whose writing settings the image takes (Open makes its save
    // request of them); set them before Open.
    image::ImageContext& Context() { return *ctx_; }

    // Asks about every existing file an image at path would replace (each
    // part's name when it is split), before anything is read for it; false
    // at the first "No". Its settings are set before.
    bool AgreeToReplace(std::u16string_view path);
    // Starts an image of `sectors` 2048-byte sectors at path (the first part's
    // name when it is split). False with the user told why.
    bool Open(std::u16string_view path, uint32_t sectors);
    // Sectors in order from 0. False with the user told why.
    bool Write(uint32_t first, const uint8_t* sectors, uint32_t count);
    // Every part flushed and renamed over its final name. False with the user
    // told why and nothing of this image left.
    bool Commit();
    // The name of the first file written (after Open).
    const std::u16string& FirstPath() const { return firstPath_; }

private:
    std::unique_ptr<image::ImageContext> ctx_;
    std::unique_ptr<image::SaveRequest> req_;
    std::unique_ptr<SaveOutputSet> output_;
    std::u16string firstPath_;
    uint32_t sectors_ = 0;
    uint32_t written_ = 0;
};

}  // namespace app
