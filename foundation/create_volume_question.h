#pragma once
// What the next-volume question (prompt kind 2) carries while a split save
// pauses between volumes: the path the next volume would take (which the user
// may change, say to another disk), the volume size from here on (-1: each
// volume fills its disk) and the pause choice, and the routine that creates
// the volume at a path. The request's context points at one of these and its
// value is the volume's index. The question ends with OK only once create has
// made the file; the asker then reads back path, size and pause.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace foundation {

struct CreateVolumeQuestion {
    std::u16string path;
    int64_t volumeSize = 0;
    bool pause = true;
    // Creates the volume at path; false with the last error set (the user
    // is told and asked again).
    std::function<bool(std::u16string_view path)> create;
};

}  // namespace foundation
