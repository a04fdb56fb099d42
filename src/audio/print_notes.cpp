// Reading and playing print's "\a" notes.
#include "audio/print_notes.hpp"

#include <algorithm>
#include <cctype>

#include "audio/sequencer.hpp"

namespace quorlet::audio {

namespace {

constexpr int kFirstPrintSfx = 60;
constexpr uint8_t kDefaultSpeed = 8;
constexpr uint8_t kDefaultInstrument = 5;
constexpr uint8_t kDefaultVolume = 5;
constexpr int kDefaultOctave = 2;
constexpr uint8_t kBeepPitch = 33;  // A2, 440 Hz

int parameter(char c) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= '0' && lower <= '9') return lower - '0';
    if (lower >= 'a' && lower <= 'z') return lower - 'a' + 10;
    return -1;
}

int semitone(char letter) {
    constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    return kSemitones[letter - 'a'];
}

bool playing_anywhere(const AudioState& state, int sfx) {
    for (int c = 0; c < kChannelCount; ++c) {
        const Voice* voice = audible_voice(state, c);
        if (voice != nullptr && voice->sfx == sfx) return true;
    }
    return false;
}

int free_print_sfx(const AudioState& state) {
    for (int sfx = kFirstPrintSfx; sfx < kSfxCount; ++sfx) {
        if (!playing_anywhere(state, sfx)) return sfx;
    }
    return kFirstPrintSfx;
}

struct Notes {
    uint8_t speed = kDefaultSpeed;
    uint8_t loop_start = 0;
    uint8_t loop_end = 0;
    Note notes[kNotesPerSfx] = {};
    int count = 0;
    bool any = false;  // a command or note was written
};

// Reads the commands from `at`; returns where they end.
size_t read_notes(std::string_view text, size_t at, Notes& out) {
    Note style{.pitch = 0, .waveform = kDefaultInstrument, .volume = kDefaultVolume, .effect = 0};
    int octave = kDefaultOctave;
    auto param_at = [&](size_t i) { return i < text.size() ? parameter(text[i]) : -1; };
    while (at < text.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        if ((c == 's' || c == 'i' || c == 'v' || c == 'x') && param_at(at + 1) >= 0) {
            const int value = param_at(at + 1);
            if (c == 's') out.speed = static_cast<uint8_t>(std::max(value, 1));
            if (c == 'i') style.waveform = static_cast<uint8_t>(value & 7);
            if (c == 'v') style.volume = static_cast<uint8_t>(value & 7);
            if (c == 'x') style.effect = static_cast<uint8_t>(value & 7);
            at += 2;
        } else if (c == 'l' && param_at(at + 1) >= 0 && param_at(at + 2) >= 0) {
            out.loop_start = static_cast<uint8_t>(param_at(at + 1));
            out.loop_end = static_cast<uint8_t>(param_at(at + 2));
            at += 3;
        } else if ((c >= 'a' && c <= 'g') || c == '.') {
            Note note = style;
            int pitch = 0;
            ++at;
            if (c != '.') {
                pitch = semitone(c);
                if (at < text.size() && (text[at] == '#' || text[at] == '-')) pitch += text[at++] == '#' ? 1 : -1;
                if (at < text.size() && text[at] >= '0' && text[at] <= '9') octave = text[at++] - '0';
            } else {
                note.volume = 0;
            }
            note.pitch = static_cast<uint8_t>(std::clamp(octave * 12 + pitch, 0, 63));
            if (out.count < kNotesPerSfx) out.notes[out.count++] = note;
        } else {
            break;
        }
        out.any = true;
    }
    return at;
}

void write_sfx(WritableMemory memory, int sfx, const Notes& notes) {
    const size_t base = kSfxAddress + static_cast<size_t>(sfx) * kSfxBytes;
    std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(base), kSfxBytes, uint8_t{0});
    for (int i = 0; i < notes.count; ++i) write_note(memory, sfx, i, notes.notes[i]);
    memory[base + 65] = notes.speed;
    memory[base + 66] = notes.loop_start;
    memory[base + 67] = notes.loop_end;
}

}  // namespace

size_t play_print_notes(AudioState& state, WritableMemory memory, std::string_view text) {
    size_t at = 0;
    int number = -1;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = std::min((number < 0 ? 0 : number * 10) + (text[at] - '0'), 1000);
        ++at;
    }
    const bool named = number >= 0 && number < kSfxCount;
    const int sfx = named ? number : free_print_sfx(state);
    Notes notes;
    at = read_notes(text, at, notes);
    if (notes.any) {
        write_sfx(memory, sfx, notes);
    } else if (!named) {
        notes.notes[0] = Note{.pitch = kBeepPitch, .waveform = kDefaultInstrument, .volume = kDefaultVolume};
        notes.count = 1;
        write_sfx(memory, sfx, notes);
    }
    request_sfx(state, memory, SfxRequest{.n = sfx});
    return at;
}

}  // namespace quorlet::audio
