#include <algorithm>
#include <array>

#include "machine/cartridge/cartridge.hpp"
#include "machine/cartridge/png_cartridge.hpp"
#include "machine/cartridge/rom_image.hpp"
#include "machine/cartridge/text_cartridge.hpp"

namespace quorlet::machine {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool has_png_signature(std::span<const uint8_t> artifact) {
    return artifact.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), artifact.begin());
}

}  // namespace

std::expected<Cartridge, CartridgeError> decode_cartridge(std::span<const uint8_t> artifact, DecodeOptions options) {
    if (artifact.empty()) return std::unexpected(CartridgeError{CartridgeError::Kind::EmptyArtifact, {}, {}, {}, 0});
    if (has_png_signature(artifact)) {
        auto image = decode_png_cartridge(artifact);
        // A ROM image may begin with the signature by chance.
        if (!image && artifact.size() == kRomSize) return parse_rom_image(artifact, CartridgeKind::RomImage);
        return image;
    }
    if (looks_like_p8_text(artifact)) return parse_p8_text(artifact);
    if (artifact.size() == kRomSize) return parse_rom_image(artifact, CartridgeKind::RomImage);
    if (options.code_only_rom && looks_like_code_only_rom(artifact)) return parse_code_only_rom(artifact);
    return std::unexpected(CartridgeError{CartridgeError::Kind::UnsupportedArtifact, {}, {}, {}, 0});
}

}  // namespace quorlet::machine
