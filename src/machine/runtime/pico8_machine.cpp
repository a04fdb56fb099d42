#include "machine/runtime/pico8_machine.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/runtime/c_locale_scope.hpp"
#include "machine/runtime/cartridge_dialect.hpp"
#include "machine/runtime/count_hook.hpp"
#include "machine/runtime/frame_readout.hpp"
#include "machine/runtime/lua_setup.hpp"
#include "machine/runtime/program_thread.hpp"
#include "machine/runtime/protected_call.hpp"
#include "machine/api/pico8/library_groups.hpp"
#include "machine/api/pico8/library_prelude.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::machine {

namespace {

constexpr char kChunkName[] = "=cartridge";

// Cartridge data (cartdata, dget, dset) is kept across run().
constexpr size_t kCartridgeDataAddress = 0x5E00;
constexpr size_t kCartridgeDataBytes = 256;

// A failure of the program while frames run is no longer a load failure.
std::string rename_program_failure(std::string message) {
    constexpr std::string_view kLoad = "PICO-8 Lua load failed: ";
    if (message.starts_with(kLoad)) return "PICO-8 program failed: " + message.substr(kLoad.size());
    return message;
}

// Calls the global `name` with no arguments if it holds a function. Reading
// the global may run a metamethod, so it happens inside the protected call.
int call_global_if_function(lua_State* L) {
    const char* name = static_cast<const char*>(lua_touserdata(L, 1));
    if (lua_getglobal(L, name) == LUA_TFUNCTION) lua_call(L, 0, 0);
    return 0;
}

struct GlobalProbe {
    const char* name;
    bool is_function;
};

int probe_global(lua_State* L) {
    auto* probe = static_cast<GlobalProbe*>(lua_touserdata(L, 1));
    probe->is_function = lua_getglobal(L, probe->name) == LUA_TFUNCTION;
    return 0;
}

// A failure to read the global counts as "not a function".
bool global_is_function(lua_State* L, const char* name) {
    GlobalProbe probe{name, false};
    return call_protected(L, probe_global, &probe) && probe.is_function;
}

MachineState initial_state(const Cartridge& cartridge, uint64_t machine_seed, CompatibilityLevel level) {
    MachineState state;
    state.ram = cartridge.memory;
    state.rng_state = machine_seed ^ kRngSeedMix;
    if (level == CompatibilityLevel::pico8) {
        state.lenient_number_arguments = true;
        reset_draw_memory(state.ram);
        reset_hardware_memory(state.ram);
    }
    return state;
}

Result<void> load_program(lua_State* L, const Cartridge& cartridge, CompatibilityLevel level) {
    std::string program = program_text(cartridge, level);
    // Text only: a precompiled chunk could bypass every check of the VM.
    int status = LUA_OK;
    {
        CLocaleScope c_locale;  // numerals are read with the locale's decimal point
        status = luaL_loadbufferx(L, program.data(), program.size(), kChunkName, "t");
    }
    if (status != LUA_OK) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "not enough memory";
        lua_pop(L, 1);
        return fail("PICO-8 Lua load failed: " + message_text(std::move(message), level));
    }
    if (auto ran = call_protected(L, 0); !ran) {
        return fail("PICO-8 Lua load failed: " + message_text(std::move(ran.error().message), level));
    }
    return {};
}

}  // namespace

Pico8Machine::~Pico8Machine() {
    if (moment_) close_lua();
}

void Pico8Machine::close_lua() {
    lua_State* L = std::exchange(moment_->lua, nullptr);
    if (L == nullptr) return;
    if (InstructionBudget* budget = budget_of(L)) budget->remaining = 0;
    lua_close(L);
}

Result<Pico8Machine> create_machine(const Cartridge& cartridge, uint64_t machine_seed, uint64_t instruction_budget,
                                    CompatibilityLevel level) {
    if (instruction_budget < kMinimumInstructionBudget) {
        return fail("instruction budget must be at least " + std::to_string(kMinimumInstructionBudget));
    }
    Pico8Machine machine;
    machine.instruction_budget_ = instruction_budget;
    machine.level_ = level;
    machine.memory_ = std::make_unique<LuaMemory>();
    machine.moment_ = std::make_unique<MachineMoment>();
    MachineMoment& moment = *machine.moment_;
    moment.state = initial_state(cartridge, machine_seed, level);
    if (level == CompatibilityLevel::pico8) {
        machine.cartridge_ = std::make_unique<Cartridge>(cartridge);
        moment.rom = cartridge.memory;
        moment.state.rom = &moment.rom;
        moment.state.frame_budget = instruction_budget;
    }
    if (auto opened = machine.open_lua(); !opened) return std::unexpected(opened.error());
    if (auto started = machine.start_program(cartridge); !started) return std::unexpected(started.error());
    return machine;
}

Result<void> Pico8Machine::open_lua() {
    memory_->limit = SIZE_MAX;
    lua_State* L = lua_newstate(limited_allocate, memory_.get());
    if (L == nullptr) return fail("cannot construct sandboxed PICO-8 Lua state: not enough memory");
    moment_->lua = L;
    // The collector takes its first step here, as it always has in this
    // machine: its pace, and with it every address a cartridge can see,
    // follows from where the steps fall.
    lua_pushliteral(L, "__index");  // interned already: allocates nothing
    lua_pop(L, 1);
    // The main thread's extra space starts undefined: attach before anything runs.
    attach_budget(L, &moment_->budget);

    if (auto opened = open_sandboxed_libraries(L); !opened) return opened;
    memory_->limit = kLuaMemoryLimit;
    if (auto removed = remove_unsafe_globals(L); !removed) return removed;
    if (auto installed = install_api(L, &moment_->state, level_); !installed) return installed;
    if (auto prepared = prepare_dialect(L, &moment_->state, level_); !prepared) return prepared;

    moment_->budget.remaining = instruction_budget_;
    install_count_hook(L);
    if (level_ != CompatibilityLevel::pico8) return {};
    if (auto ran = call_protected(L, run_library_prelude, nullptr); !ran) {
        return fail("cannot define the PICO-8 library: " + ran.error().message);
    }
    return {};
}

Result<void> Pico8Machine::start_program(const Cartridge& cartridge) {
    lua_State* L = moment_->lua;
    moment_->budget.remaining = instruction_budget_;
    if (level_ == CompatibilityLevel::headless_subset) {
        if (auto loaded = load_program(L, cartridge, level_); !loaded) return loaded;
        return finish_loading();
    }
    auto thread = start_program_thread(L, program_text(cartridge, level_));
    if (!thread) return fail("PICO-8 Lua load failed: " + message_text(std::move(thread.error().message), level_));
    moment_->program = *thread;
    moment_->program_stage = ProgramStage::chunk;
    moment_->state.program_thread = moment_->program;
    moment_->budget.suspendable = moment_->program;
    return settle(step_program());
}

void Pico8Machine::detect_callback_rate() {
    if (global_is_function(moment_->lua, "_update60")) {
        moment_->callback_hz = 60;
        moment_->state.callback_hz = 60;
    }
}

Result<void> Pico8Machine::finish_loading() {
    detect_callback_rate();
    moment_->budget.remaining = instruction_budget_;
    return call_callback("_init");
}

void Pico8Machine::end_program() {
    release_program_thread(moment_->lua);
    moment_->program = nullptr;
    moment_->state.program_thread = nullptr;
    moment_->budget.suspendable = nullptr;
}

Result<void> Pico8Machine::step_program() {
    while (true) {
        const bool in_chunk = moment_->program_stage == ProgramStage::chunk;
        auto step = resume_program_thread(moment_->lua, moment_->program);
        if (!step) {
            end_program();
            const char* prefix = in_chunk ? "PICO-8 Lua load failed: " : "PICO-8 _init failed: ";
            return fail(prefix + message_text(std::move(step.error().message), level_));
        }
        if (!*step || moment_->state.run_request != RunRequest::none) return {};  // at a flip, or asked to end
        if (!in_chunk) break;
        // The chunk returned: _init runs in the same coroutine, so that a
        // flip() in it also ends a frame.
        detect_callback_rate();
        if (!continue_program_thread_with(moment_->lua, moment_->program, "_init")) break;
        moment_->program_stage = ProgramStage::init;
        moment_->budget.remaining = instruction_budget_;
    }
    end_program();
    return {};
}

Result<void> Pico8Machine::call_callback(const char* name) {
    if (auto called = call_protected(moment_->lua, call_global_if_function, const_cast<char*>(name)); !called) {
        return fail(std::string("PICO-8 ") + name +
                    " failed: " + message_text(std::move(called.error().message), level_));
    }
    return {};
}

Result<void> Pico8Machine::run_frame() {
    if (level_ == CompatibilityLevel::pico8) return run_pico8_frame();
    moment_->budget.remaining = instruction_budget_;
    if (auto updated = call_callback(moment_->callback_hz == 60 ? "_update60" : "_update"); !updated) return updated;
    if (auto drawn = call_callback("_draw"); !drawn) return drawn;
    moment_->state.previous_input_mask = moment_->state.input_mask;
    if (moment_->state.frame != std::numeric_limits<uint64_t>::max()) ++moment_->state.frame;
    return {};
}

Result<void> Pico8Machine::run_callbacks() {
    if (moment_->callback_stage == CallbackStage::idle) {
        capture_display(moment_->state.ram, moment_->shown);
        moment_->callback_stage = CallbackStage::update;
        moment_->budget.remaining = instruction_budget_;
    }
    if (moment_->callback_stage == CallbackStage::update) {
        if (auto updated = resume_callback(moment_->callback_hz == 60 ? "_update60" : "_update"); !updated)
            return updated;
        if (moment_->callback_stage == CallbackStage::update) return {};  // goes on in the next frame
        if (moment_->state.run_request != RunRequest::none) {
            moment_->callback_stage = CallbackStage::idle;
            return {};
        }
    }
    auto drawn = resume_callback("_draw");
    if (drawn && moment_->callback_stage == CallbackStage::draw) return {};
    moment_->callback_stage = CallbackStage::idle;
    return drawn;
}

// Runs the callback of the current stage on, from its start unless it is
// suspended, and moves to the next stage when it returns (or when its global
// holds no function).
Result<void> Pico8Machine::resume_callback(const char* name) {
    lua_State* L = moment_->lua;
    if (moment_->callbacks == nullptr) {
        auto thread = start_callback_thread(L);
        if (!thread) return fail(std::string("PICO-8 ") + name + " failed: " + thread.error().message);
        moment_->callbacks = *thread;
    }
    const auto next = moment_->callback_stage == CallbackStage::update ? CallbackStage::draw : CallbackStage::idle;
    if (!thread_suspended(moment_->callbacks) && !continue_program_thread_with(L, moment_->callbacks, name)) {
        moment_->callback_stage = next;
        return {};
    }
    moment_->budget.suspendable = moment_->callbacks;
    moment_->budget.suspended = false;
    auto step = resume_program_thread(L, moment_->callbacks);
    moment_->budget.suspendable = nullptr;
    if (step && !*step && !moment_->budget.suspended && moment_->state.run_request == RunRequest::none) {
        step = fail("attempt to yield from outside a coroutine");
    }
    if (!step) {
        end_callbacks();
        return fail(std::string("PICO-8 ") + name +
                    " failed: " + message_text(std::move(step.error().message), level_));
    }
    if (*step) moment_->callback_stage = next;
    return {};
}

void Pico8Machine::end_callbacks() {
    release_callback_thread(moment_->lua);
    moment_->callbacks = nullptr;
    moment_->callback_stage = CallbackStage::idle;
}

Result<void> Pico8Machine::run_pico8_frame() {
    if (moment_->exited) return {};
    if (moment_->state.run_request == RunRequest::restart) {
        if (auto restarted = restart(); !restarted) return restarted;
    }
    count_held_buttons(moment_->state);
    moment_->budget.remaining = instruction_budget_;
    Result<void> outcome;
    if (moment_->program != nullptr) {
        outcome = step_program();
        // When the program ends in this frame, the callbacks take over in it.
        if (outcome && moment_->program == nullptr && moment_->state.run_request == RunRequest::none)
            outcome = run_callbacks();
        if (!outcome) outcome = fail(rename_program_failure(std::move(outcome.error().message)));
    } else {
        outcome = run_callbacks();
    }
    // A cycle ended by stop(), run() or load() shows what it drew.
    if (moment_->state.run_request != RunRequest::none && moment_->callback_stage != CallbackStage::idle)
        end_callbacks();
    if (auto settled = settle(std::move(outcome)); !settled) return settled;
    moment_->state.previous_input_mask = moment_->state.input_mask;
    if (moment_->state.frame != std::numeric_limits<uint64_t>::max()) ++moment_->state.frame;
    return {};
}

Result<void> Pico8Machine::settle(Result<void> outcome) {
    switch (moment_->state.run_request) {
        case RunRequest::none: return outcome;
        case RunRequest::stop: moment_->exited = true; return {};
        case RunRequest::fail: return fail(moment_->state.run_request_text);
        case RunRequest::restart:
            if (restarting_) return {};  // run() as the new program starts: acted on at the next frame
            return restart();
    }
    return outcome;
}

Result<void> Pico8Machine::restart() {
    moment_->state.run_request = RunRequest::none;
    moment_->program = nullptr;
    moment_->state.program_thread = nullptr;
    moment_->budget.suspendable = nullptr;
    moment_->callbacks = nullptr;
    moment_->callback_stage = CallbackStage::idle;
    close_lua();
    MemoryImage& ram = moment_->state.ram;
    std::array<uint8_t, kCartridgeDataBytes> data;
    std::memcpy(data.data(), ram.data() + kCartridgeDataAddress, data.size());
    ram = moment_->rom;
    std::memcpy(ram.data() + kCartridgeDataAddress, data.data(), data.size());
    reset_draw_memory(ram);
    reset_hardware_memory(ram);
    moment_->state.cartdata_from_earlier_run = !moment_->state.cartdata_id.empty();
    moment_->state.menu_items.clear();
    moment_->callback_hz = 30;
    moment_->state.callback_hz = 30;
    restarting_ = true;
    Result<void> started = open_lua();
    if (started) started = start_program(*cartridge_);
    restarting_ = false;
    return started;
}

void Pico8Machine::set_input_mask(uint16_t mask) { moment_->state.input_mask = mask; }

uint64_t Pico8Machine::frame_counter() const { return moment_->state.frame; }

namespace {

// Level 1 keeps its draw state in memory: the snapshot's members are read
// from there so the two never disagree.
void read_draw_memory(MachineState& state) {
    const MemoryImage& ram = state.ram;
    for (size_t c = 0; c < 16; ++c) {
        state.draw_palette[c] = ram[kDrawPaletteAddress + c] & 0x0F;
        state.transparent[c] = (ram[kDrawPaletteAddress + c] & kTransparentBit) != 0;
        state.display_palette[c] = ram[kDisplayPaletteAddress + c];
    }
    state.clip = ClipRect{.x = ram[kClipAddress],
                          .y = ram[kClipAddress + 1],
                          .width = ram[kClipAddress + 2] - ram[kClipAddress],
                          .height = ram[kClipAddress + 3] - ram[kClipAddress + 1]};
    state.camera_x = read_i16(ram, kCameraXAddress);
    state.camera_y = read_i16(ram, kCameraYAddress);
    state.draw_color = ram[kPenColourAddress];
}

}  // namespace

MachineState Pico8Machine::read_state() const {
    MachineState state = moment_->state;
    if (level_ == CompatibilityLevel::pico8) read_draw_memory(state);
    return state;
}

Pico8Machine::CallCounters Pico8Machine::call_counters() const {
    return {moment_->state.draw_calls, moment_->state.audio_calls};
}

void Pico8Machine::read_frame(FramePixels out) const {
    if (level_ != CompatibilityLevel::pico8) {
        render_frame(moment_->state.ram.data() + kScreenAddress, moment_->state.display_palette.data(), 0, out);
    } else if (shows_earlier_frame()) {
        render_frame(moment_->shown, out);
    } else {
        render_frame(moment_->state.ram, out);
    }
}

std::vector<uint8_t> Pico8Machine::frame_palette_indices() const {
    std::vector<uint8_t> pixels(kScreenPixels);
    read_frame(FramePixels(pixels.data(), kScreenPixels));
    return pixels;
}

}  // namespace quorlet::machine
