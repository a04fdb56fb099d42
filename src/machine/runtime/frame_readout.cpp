#include "machine/runtime/frame_readout.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/state/draw_memory.hpp"

namespace quorlet::machine {
namespace {

constexpr int kLast = static_cast<int>(kScreenWidth) - 1;
constexpr int kHalf = static_cast<int>(kScreenWidth) / 2;

struct Point {
    int x, y;
};

// The screen pixel shown at (x, y) in screen mode `mode`. Modes PICO-8 does
// not define show the screen as it is.
Point source_of(uint8_t mode, int x, int y) {
    switch (mode) {
        case 1: return {x / 2, y};
        case 2: return {x, y / 2};
        case 3: return {x / 2, y / 2};
        case 5: return {x < kHalf ? x : kLast - x, y};
        case 6: return {x, y < kHalf ? y : kLast - y};
        case 7: return {x < kHalf ? x : kLast - x, y < kHalf ? y : kLast - y};
        case 129: return {kLast - x, y};
        case 130: return {x, kLast - y};
        case 131: return {kLast - x, kLast - y};
        case 133: return {y, kLast - x};  // 90 degrees clockwise
        case 134: return {kLast - x, kLast - y};
        case 135: return {kLast - y, x};  // 270 degrees clockwise
        default: return {x, y};
    }
}

bool shown_as_stored(uint8_t mode) {
    switch (mode) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 129:
        case 130:
        case 131:
        case 133:
        case 134:
        case 135: return false;
        default: return true;
    }
}

// Both nibbles of every screen byte as pixels, low nibble first, sixteen bytes
// at a time where SSE2 is there (every x86-64): whatever the optimisation
// level the build was given, reading a frame must not cost microseconds.
void unpack_nibbles(const uint8_t* packed, uint8_t* pixels) {
#if defined(__SSE2__)
    static_assert(kScreenBytes % 16 == 0);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    for (size_t i = 0; i < kScreenBytes; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
        const __m128i low = _mm_and_si128(bytes, low_nibbles);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * i), _mm_unpacklo_epi8(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * i + 16), _mm_unpackhi_epi8(low, high));
    }
#else
    for (size_t i = 0; i < kScreenBytes; ++i) {
        pixels[2 * i] = static_cast<uint8_t>(packed[i] & 0x0F);
        pixels[2 * i + 1] = static_cast<uint8_t>(packed[i] >> 4);
    }
#endif
}

}  // namespace

void render_frame(const uint8_t* screen, const uint8_t* palette, uint8_t mode, FramePixels out) {
    std::array<uint8_t, 16> colour{};
    bool identity = true;
    for (size_t c = 0; c < colour.size(); ++c) {
        colour[c] = display_index(palette[c]);
        identity = identity && colour[c] == c;
    }
    uint8_t* const pixels = out.data();
    if (shown_as_stored(mode)) {
        if (identity) {
            unpack_nibbles(screen, pixels);
            return;
        }
        // One table lookup maps both pixels of a byte.
        std::array<std::array<uint8_t, 2>, 256> pairs;
        for (size_t pair = 0; pair < pairs.size(); ++pair) pairs[pair] = {colour[pair & 0x0F], colour[pair >> 4]};
        for (size_t i = 0; i < kScreenPixels / 2; ++i) std::memcpy(pixels + 2 * i, pairs[screen[i]].data(), 2);
        return;
    }
    for (int y = 0; y <= kLast; ++y) {
        for (int x = 0; x <= kLast; ++x) {
            const Point p = source_of(mode, x, y);
            const uint8_t byte = screen[p.y * static_cast<int>(kSurfaceRowBytes) + p.x / 2];
            pixels[static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)] =
                colour[(p.x & 1) ? byte >> 4 : byte & 0x0F];
        }
    }
}

void capture_display(const MemoryImage& ram, DisplaySource& source) {
    std::memcpy(source.screen.data(), ram.data() + surface_base(ram[kScreenMappingAddress]), source.screen.size());
    std::memcpy(source.palette.data(), ram.data() + kDisplayPaletteAddress, source.palette.size());
    source.mode = ram[kScreenModeAddress];
}

void render_frame(const MemoryImage& ram, FramePixels out) {
    render_frame(ram.data() + surface_base(ram[kScreenMappingAddress]), ram.data() + kDisplayPaletteAddress,
                 ram[kScreenModeAddress], out);
}

void render_frame(const DisplaySource& source, FramePixels out) {
    render_frame(source.screen.data(), source.palette.data(), source.mode, out);
}

}  // namespace quorlet::machine
