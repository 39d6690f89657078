#pragma once
// How a split save opens its volumes. Without a pause every volume is a
// temporary of the output set, and the set takes its names only when the
// whole save succeeded. With the pause after each volume (always with no
// volume size, "Autodetect", where each volume fills its disk) the volumes
// written so far are handed over under their final names, and the user is
// asked for the next one: its path (another disk, say), the size from then
// on and whether to pause again (for this save). Cancel there stops the save.

#include "containers/volume_set_writer.h"

namespace image {
struct SaveRequest;
}

namespace app {

class SaveOutputSet;

containers::VolumeOpener SaveVolumeOpener(image::SaveRequest& req, SaveOutputSet& output);

}  // namespace app
