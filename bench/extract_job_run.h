#pragma once
// Extraction as the user gets it, for the benchmarks of the readers: a
// document opened as the program opens a file (app::InstallReaders first)
// and every entry of its root extracted by the extraction job, and the bytes
// that landed.

#include <filesystem>
#include <string>
#include <system_error>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "foundation/file_io.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"

namespace qvbench {

// Extracts everything below the document's root into out.
inline bool ExtractRootWithTheJob(image::ImageContext& doc, const std::filesystem::path& out) {
    app::CExtractJob job(&doc, platform::Utf8ToUtf16(out.string()), doc.rootFolder);
    for (image::ImageItem* item = doc.rootFolder->firstItem; item; item = item->next) {
        if (image::IsDotOrDotDot(item)) continue;
        if (image::IsFolderItem(item)) job.AddFolder(item);
        else job.AddFile(item);
    }
    return job.Run(nullptr) == 1;
}

// Opens the image and extracts everything below out; false when the open or
// the job failed. check (when given) must accept the opened document.
template <typename Check>
bool ExtractWithTheJob(const std::string& imagePath, const std::filesystem::path& out, Check&& check) {
    const std::u16string path = platform::Utf8ToUtf16(imagePath);
    image::DocumentPtr doc(app::OpenImageByPath(path, false, true, false));
    if (!doc || !check(*doc)) return false;
    return ExtractRootWithTheJob(*doc, out);
}

// Bytes of the regular files below a folder.
inline uint64_t FolderBytes(const std::filesystem::path& folder) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) bytes += entry.file_size(ec);
    }
    return bytes;
}

}  // namespace qvbench
