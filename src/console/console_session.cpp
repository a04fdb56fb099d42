#include "console/console_session.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bundle/configuration_reader.hpp"
#include "bundle/frozen_run.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::console {

std::string configuration_json(const ConsoleOptions& options) {
    // The four fields named, as the command writes them, so that a replay's
    // prepared configuration is this console's.
    return R"({"schema":{"id":"pico8.machine_configuration","version":{"major":1,"minor":1,"patch":0}},)"
           R"("value":{"Map":{"compatibility_level":{"Unsigned":)" +
           std::to_string(options.level) + R"(},"cycles_per_frame":{"Unsigned":1},"instruction_budget":{"Unsigned":)" +
           std::to_string(options.instruction_budget) + R"(},"machine_seed":{"Unsigned":)" +
           std::to_string(options.seed) + "}}}}";
}

Result<std::unique_ptr<ConsoleSession>> ConsoleSession::create(ByteView cartridge, const ConsoleOptions& options) {
    std::string configuration_text = console::configuration_json(options);
    auto frozen = bundle::prepare_from_json(cartridge, "console",
                                            bundle::RunTexts{configuration_text, "null", "null", "null"});
    if (!frozen) return std::unexpected(std::move(frozen.error()));
    auto configuration = bundle::read_configuration(frozen->prepared.configuration.value);
    if (!configuration) return std::unexpected(std::move(configuration.error()));
    auto decoded = machine::decode_cartridge(cartridge, bundle::decode_options(configuration->compatibility_level));
    if (!decoded) return fail("invalid PICO-8 cartridge: " + decoded.error().message());
    auto built = machine::create_machine(*decoded, configuration->machine_seed, configuration->instruction_budget,
                                         static_cast<machine::CompatibilityLevel>(configuration->compatibility_level));
    if (!built) return std::unexpected(std::move(built.error()));
    std::unique_ptr<ConsoleSession> session(new ConsoleSession(std::move(*built)));
    session->configuration_json_ = std::move(configuration_text);
    session->refresh_screen();
    return session;
}

double ConsoleSession::time() const {
    const machine::MachineState& state = machine_.state();
    return static_cast<double>(state.frame) / static_cast<double>(state.callback_hz);
}

Result<void> ConsoleSession::step(std::uint16_t mask, std::uint64_t frames) {
    if (status_ == ConsoleStatus::failed) return fail("the cartridge failed; restore a state to go on: " + error_);
    if (status_ == ConsoleStatus::exited) return fail("the cartridge ended its run; restore a state to go on");
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (machine_.exited()) {
            status_ = ConsoleStatus::exited;
            break;
        }
        if (mask != mask_) {
            history_.push_back({machine_.frame_counter(), mask});
            mask_ = mask;
        }
        machine_.set_input_mask(mask);
        if (auto ran = machine_.run_frame(); !ran) {
            status_ = ConsoleStatus::failed;
            error_ = std::move(ran.error().message);
            break;
        }
    }
    if (status_ == ConsoleStatus::running && machine_.exited()) status_ = ConsoleStatus::exited;
    refresh_screen();
    return {};
}

namespace {

// Both nibbles of every screen byte as pixels, low nibble first, sixteen bytes
// at a time where SSE2 is there (every x86-64): whatever the optimisation
// level the build was given, a step must not pay microseconds for this.
constexpr std::size_t kScreenBytes = machine::kScreenPixels / 2;

void unpack_nibbles(const std::uint8_t* packed, std::uint8_t* pixels) {
#if defined(__SSE2__)
    static_assert(kScreenBytes % 16 == 0);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    for (std::size_t i = 0; i < kScreenBytes; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
        const __m128i low = _mm_and_si128(bytes, low_nibbles);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * i), _mm_unpacklo_epi8(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * i + 16), _mm_unpackhi_epi8(low, high));
    }
#else
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
        pixels[2 * i] = static_cast<std::uint8_t>(packed[i] & 0x0F);
        pixels[2 * i + 1] = static_cast<std::uint8_t>(packed[i] >> 4);
    }
#endif
}

// Level 1 shows the screen as stored when its mapping, display palette and
// screen mode are the ones a machine starts with.
bool shown_as_stored(const machine::MemoryImage& ram) {
    if (machine::surface_base(ram[machine::kScreenMappingAddress]) != machine::kScreenAddress) return false;
    if (ram[machine::kScreenModeAddress] != 0) return false;
    for (std::size_t c = 0; c < 16; ++c) {
        if (machine::display_index(ram[machine::kDisplayPaletteAddress + c]) != c) return false;
    }
    return true;
}

}  // namespace

// What frame_palette_indices gives, written in place: the usual identity
// display palette takes the unpacking alone.
void ConsoleSession::refresh_screen() {
    const machine::MachineState& state = machine_.state();
    const std::uint8_t* packed = state.ram.data() + machine::kScreenAddress;
    if (machine_.compatibility_level() == machine::CompatibilityLevel::cartridges) {
        if (!machine_.shows_earlier_frame() && shown_as_stored(state.ram)) {
            unpack_nibbles(packed, screen_.data());
        } else {
            const std::vector<std::uint8_t> frame = machine_.frame_palette_indices();
            std::memcpy(screen_.data(), frame.data(), frame.size());
        }
        return;
    }
    constexpr std::array<std::uint8_t, 16> kIdentity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    if (state.display_palette == kIdentity) {
        unpack_nibbles(packed, screen_.data());
        return;
    }
    const auto& palette = state.display_palette;
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
        screen_[2 * i] = palette[packed[i] & 0x0F];
        screen_[2 * i + 1] = palette[packed[i] >> 4];
    }
}

void ConsoleSession::poke(std::uint16_t address, ByteView bytes) {
    machine::MemoryImage& memory = machine_.memory();
    const std::size_t length = std::min(bytes.size(), memory.size() - address);
    std::memcpy(memory.data() + address, bytes.data(), length);
    poked_ = true;
    refresh_screen();
}

void ConsoleSession::capture(ConsoleSnapshot& snapshot) const {
    machine_.capture(snapshot.machine);
    snapshot.status = status_;
    snapshot.error = error_;
    snapshot.mask = mask_;
    snapshot.history = history_;
    snapshot.poked = poked_;
}

Result<void> ConsoleSession::restore(const ConsoleSnapshot& snapshot) {
    if (auto restored = machine_.restore(snapshot.machine); !restored) return restored;
    status_ = snapshot.status;
    error_ = snapshot.error;
    mask_ = snapshot.mask;
    history_ = snapshot.history;
    poked_ = snapshot.poked;
    refresh_screen();
    return {};
}

}  // namespace quorlet::console
