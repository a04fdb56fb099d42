// The frame a player sees, at either level: each screen pixel through the
// display palette (0-15, or at level 1 16-31 for colours 128-143), laid out
// by the screen mode. Level 1 reads the screen at its mapped address, the
// palette and the mode from memory; level 0 reads its screen with the display
// palette of MachineState and no screen mode.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/memory_map.hpp"

namespace quorlet::machine {

// What the display reads from memory. A frame whose drawing has not finished
// shows the last finished one, as PICO-8 shows a frame only when it flips:
// the machine keeps a copy of this from before the drawing began.
struct DisplaySource {
    std::array<uint8_t, kScreenBytes> screen{};
    std::array<uint8_t, 16> palette{};
    uint8_t mode = 0;
};

void capture_display(const MemoryImage& ram, DisplaySource& source);

// The frame into `out`, row by row from the top-left pixel. `palette` holds
// 16 display palette entries, `mode` the screen mode (0: as stored).
using FramePixels = std::span<uint8_t, kScreenPixels>;
void render_frame(const uint8_t* screen, const uint8_t* palette, uint8_t mode, FramePixels out);

// Level 1's frame from memory, or from a display captured earlier.
void render_frame(const MemoryImage& ram, FramePixels out);
void render_frame(const DisplaySource& source, FramePixels out);

}  // namespace quorlet::machine
