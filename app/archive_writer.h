#pragma once
// The save engine's writer of ZIP and 7z archives (output format 151): the
// document's tree written through the archive library into the save's output
// set, as one file or as volumes "name.001", "name.002", ...

#include "app/save_engine.h"

namespace app {

int WriteArchiveDocument(SaveJob& request);

// The name of volume n (from 0) of an archive written in volumes to base.
std::u16string ArchiveVolumeName(std::u16string_view base, int32_t n);

}  // namespace app
