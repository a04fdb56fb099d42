// Level 1 runs a cartridge's main chunk as a coroutine, so that flip() in
// top-level code (or in functions it calls) can end a frame and the next frame
// can carry on from there.
#pragma once

#include <string_view>

#include "core/encoding/error.hpp"

struct lua_State;

namespace quorlet::machine {

// Reads `program` (text only) as the chunk "=cartridge" and pushes it.
// Failure: the load error's text.
Result<void> push_program_chunk(lua_State* L, std::string_view program);

// Reads `program` as the chunk "=cartridge" and makes the coroutine that will
// run it, kept alive from the registry. Failure: the load error's text.
Result<lua_State*> start_program_thread(lua_State* L, std::string_view program);

// Runs the coroutine's function on until it yields (flip, a yield in top-level
// code, or the count hook when the budget runs out: false) or returns (true).
// Failure: the error's text and the coroutine's traceback; the coroutine
// cannot be resumed again.
Result<bool> resume_program_thread(lua_State* L, lua_State* thread);

// After the coroutine's function returned: makes the global `name` its next
// function when it holds one (true). Reading the global may run a metamethod:
// a failure to read it counts as "not a function".
bool continue_program_thread_with(lua_State* L, lua_State* thread, const char* name);

// Lets the collector have the coroutine.
void release_program_thread(lua_State* L);

// Level 1 runs _update and _draw in a coroutine of their own, so that a
// callback that runs out of a frame's budget goes on in the next frame. Made
// empty, kept alive from the registry until released; each callback is put
// on it with continue_program_thread_with and run with resume_program_thread.
Result<lua_State*> start_callback_thread(lua_State* L);
void release_callback_thread(lua_State* L);

// True while the coroutine is suspended in the middle of its function.
bool thread_suspended(lua_State* thread);

}  // namespace quorlet::machine
