#include "machine/runtime/machine_snapshot.hpp"

#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {

size_t MachineSnapshot::size() const {
    const MachineState& state = moment.state;
    size_t bytes = sizeof(MachineSnapshot) + arena.low.capacity();
    bytes += state.print_log.capacity_bytes();
    for (const std::string& item : state.menu_items) bytes += sizeof(std::string) + item.capacity();
    return bytes + state.run_request_text.capacity() + state.cartdata_id.capacity();
}

void Pico8Machine::capture(MachineSnapshot& snapshot) const {
    snapshot.owner = memory_.get();
    memory_->arena.capture(snapshot.arena);
    snapshot.lua_account = *memory_;
    snapshot.moment = *moment_;
}

Result<void> Pico8Machine::restore(const MachineSnapshot& snapshot) {
    if (snapshot.owner != memory_.get() || !memory_->arena.restore(snapshot.arena)) {
        return fail("a machine snapshot restores only into the machine that made it");
    }
    static_cast<LuaAccount&>(*memory_) = snapshot.lua_account;
    // The arena now holds the snapshot's Lua state, which may not be the one
    // held (run() makes a new one): the moment takes its pointer without
    // closing either, as closing would free blocks of the heap just put back.
    // The state's rom pointer already points at this machine's moment.
    *moment_ = snapshot.moment;
    return {};
}

}  // namespace quorlet::machine
