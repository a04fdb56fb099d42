// The memory image a cartridge starts from before its data is laid over it.
#pragma once

#include "machine/cartridge/cartridge.hpp"

namespace quorlet::machine {

inline constexpr size_t kSpriteSheetAddress = 0x0000;
inline constexpr size_t kMapAddress = 0x2000;
inline constexpr size_t kMapSize = 4096;
inline constexpr size_t kSpriteFlagsAddress = 0x3000;
inline constexpr size_t kSpriteFlagsSize = 256;
inline constexpr size_t kMusicAddress = 0x3100;
inline constexpr size_t kMusicPatterns = 64;
inline constexpr size_t kSfxAddress = 0x3200;
inline constexpr size_t kSfxCount = 64;
inline constexpr size_t kSfxSize = 68;
inline constexpr size_t kCartridgeDataSize = 0x4300;

// All zero except music patterns (0x41 0x42 0x43 0x44 each) and sound effect
// speeds (1 for effect 0, 16 for the others).
MemoryImage new_memory_image();

// The same defaults written over an existing image, which avoids a second
// 64 KiB value on the stack.
void reset_memory_image(MemoryImage& memory);

}  // namespace quorlet::machine
