#include "machine/cartridge/rom_image.hpp"

#include <algorithm>
#include <cstring>

#include "decompress/legacy.hpp"
#include "decompress/pxa.hpp"
#include "machine/cartridge/character_table.hpp"
#include "machine/cartridge/memory_image.hpp"

namespace quorlet::machine {

namespace {

bool starts_with_mark(std::span<const uint8_t> region, std::string_view mark) {
    return region.size() >= mark.size() && std::memcmp(region.data(), mark.data(), mark.size()) == 0;
}

std::unexpected<CartridgeError> code_failure(std::string detail) {
    return std::unexpected(CartridgeError{CartridgeError::Kind::CodeDecodeFailed, std::move(detail), {}, {}, 0});
}

}  // namespace

std::expected<std::vector<uint8_t>, CartridgeError> decode_program_region(std::span<const uint8_t> region) {
    if (starts_with_mark(region, decompress::kPxaMark)) {
        auto program = decompress::decompress_pxa(region);
        if (!program) return code_failure(std::move(program.error().message));
        return std::move(*program);
    }
    if (starts_with_mark(region, decompress::kLegacyMark)) {
        auto program = decompress::decompress_legacy(region, kLegacyCapacity);
        if (!program) return code_failure(std::move(program.error().message));
        if (program->size() > kLegacyCapacity) program->resize(kLegacyCapacity);
        return std::move(*program);
    }
    const auto end = std::find(region.begin(), region.end(), uint8_t{0});
    return std::vector<uint8_t>(region.begin(), end);
}

bool looks_like_code_only_rom(std::span<const uint8_t> bytes) {
    return bytes.size() < kRomSize &&
           (starts_with_mark(bytes, decompress::kPxaMark) || starts_with_mark(bytes, decompress::kLegacyMark));
}

std::expected<Cartridge, CartridgeError> parse_code_only_rom(std::span<const uint8_t> bytes) {
    auto program = decode_program_region(bytes);
    if (!program) return std::unexpected(std::move(program.error()));
    Cartridge cartridge;
    reset_memory_image(cartridge.memory);
    cartridge.code = decode_code_bytes(*program);
    cartridge.kind = CartridgeKind::CodeOnlyRom;
    return cartridge;
}

std::expected<Cartridge, CartridgeError> parse_rom_image(std::span<const uint8_t> bytes, CartridgeKind kind) {
    if (bytes.size() < kRomSize)
        return std::unexpected(CartridgeError{CartridgeError::Kind::InvalidPng,
                                              "decoded payload has " + std::to_string(bytes.size()) +
                                                  " bytes; expected at least " + std::to_string(kRomSize),
                                              {},
                                              {},
                                              0});
    auto program = decode_program_region(bytes.subspan(kProgramAddress, kProgramRegionSize));
    if (!program) return std::unexpected(std::move(program.error()));

    Cartridge cartridge;
    reset_memory_image(cartridge.memory);
    std::copy_n(bytes.begin(), kCartridgeDataSize, cartridge.memory.begin());
    cartridge.code = decode_code_bytes(*program);
    cartridge.kind = kind;
    cartridge.version = bytes.size() == kRomSize ? 0 : bytes[kRomSize];
    return cartridge;
}

}  // namespace quorlet::machine
