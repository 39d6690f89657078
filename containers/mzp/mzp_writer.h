#pragma once
// Writing an MZP archive from 2048-byte sectors: header, records and chunk
// table around the compressed chunks, optionally encrypted, self-extracting
// or split into volumes. Every option is checked when the writer is created,
// so a writer that starts always makes an archive the reader can read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/mzp/mzp_container.h"
#include "containers/volume_set_writer.h"
#include "image/sectors/container_services.h"

namespace containers {

// A writer for the document (level, password, split and self-extracting
// settings from the save request, the comment from the document), attached to
// req.mzpWriter; false with the last error text set when an option cannot
// make a readable archive. firstPath is the path of the (first) output file.
bool CreateMzpWriter(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view firstPath,
                     VolumeOpener opener);

// The sector writer's family for MZP output.
image::IContainerWriterFamily& MzpWriterFamily();

// Names of the volumes the writer opened, in order (for tests and the caller).
std::vector<std::u16string> MzpWrittenVolumes(const image::SaveRequest& req);

}  // namespace containers
