#include "machine/runtime/program_thread.hpp"

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/runtime/c_locale_scope.hpp"
#include "machine/runtime/protected_call.hpp"
#include "machine/runtime/traceback.hpp"
#include "machine/state/lua_memory.hpp"

namespace quorlet::machine {
namespace {

constexpr char kChunkName[] = "=cartridge";
// Their addresses key the coroutines in the registry.
const char kProgramKey = 0;
const char kCallbackKey = 0;

LuaMemory* memory_of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<LuaMemory*>(ud);
}

struct ThreadCreation {
    const void* key;
    lua_State* thread = nullptr;
};

// Stack: the ThreadCreation, then the coroutine's function if it has one yet.
// The new coroutine inherits the count hook and the budget from the main
// thread.
int create_thread(lua_State* L) {
    auto* creation = static_cast<ThreadCreation*>(lua_touserdata(L, 1));
    const bool has_function = lua_gettop(L) == 2;
    lua_State* thread = lua_newthread(L);
    if (has_function) {
        lua_pushvalue(L, 2);
        lua_xmove(L, thread, 1);
    }
    lua_rawsetp(L, LUA_REGISTRYINDEX, creation->key);
    creation->thread = thread;
    return 0;
}

int release_thread(lua_State* L) {
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, lua_touserdata(L, 1));
    return 0;
}

struct NextFunction {
    lua_State* thread;
    const char* name;
    bool found;
};

int move_global_function(lua_State* L) {
    auto* next = static_cast<NextFunction*>(lua_touserdata(L, 1));
    if (lua_getglobal(L, next->name) != LUA_TFUNCTION) return 0;
    lua_xmove(L, next->thread, 1);
    next->found = true;
    return 0;
}

struct FailureText {
    lua_State* thread;
    std::string text;
};

// The error on top of the coroutine's stack with the coroutine's traceback,
// rendered as the message handler of protected calls renders errors (a
// non-string error object through its __tostring, else named by type), with
// the same headroom. The object is read on the calling thread, where errors
// are caught.
int render_failure(lua_State* L) {
    auto* failure = static_cast<FailureText*>(lua_touserdata(L, 1));
    memory_of(L)->headroom = kErrorRenderingHeadroom;
    lua_State* thread = failure->thread;
    lua_pushvalue(thread, -1);
    lua_xmove(thread, L, 1);
    const int error = lua_gettop(L);
    const char* message = lua_tostring(L, error);
    if (message == nullptr) {
        if (luaL_callmeta(L, error, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            message = lua_tostring(L, -1);
        } else {
            message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, error));
        }
    }
    push_traceback(L, thread, message, 0);
    failure->text = lua_tostring(L, -1);
    return 0;
}

std::string failure_text(lua_State* L, lua_State* thread, int status, bool limit_refused) {
    if (status == LUA_ERRMEM) {
        std::string text = "not enough memory";
        if (limit_refused) text += " (Lua memory limit of " + std::to_string(kLuaMemoryLimit) + " bytes)";
        return text;
    }
    FailureText failure{thread, {}};
    if (auto rendered = call_protected(L, render_failure, &failure); !rendered) return rendered.error().message;
    return failure.text;
}

}  // namespace

Result<void> push_program_chunk(lua_State* L, std::string_view program) {
    int status = LUA_OK;
    {
        CLocaleScope c_locale;  // numerals are read with the locale's decimal point
        // Text only: a precompiled chunk could bypass every check of the VM.
        status = luaL_loadbufferx(L, program.data(), program.size(), kChunkName, "t");
    }
    if (status != LUA_OK) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "not enough memory";
        lua_pop(L, 1);
        return fail(std::move(message));
    }
    return {};
}

Result<lua_State*> start_program_thread(lua_State* L, std::string_view program) {
    if (auto pushed = push_program_chunk(L, program); !pushed) return std::unexpected(pushed.error());
    ThreadCreation creation{&kProgramKey};
    lua_pushcfunction(L, create_thread);
    lua_pushlightuserdata(L, &creation);
    lua_rotate(L, -3, 2);  // the function, the creation, the chunk
    if (auto created = call_protected(L, 2); !created) return std::unexpected(created.error());
    return creation.thread;
}

Result<lua_State*> start_callback_thread(lua_State* L) {
    ThreadCreation creation{&kCallbackKey};
    if (auto created = call_protected(L, create_thread, &creation); !created) return std::unexpected(created.error());
    return creation.thread;
}

bool thread_suspended(lua_State* thread) { return lua_status(thread) == LUA_YIELD; }

Result<bool> resume_program_thread(lua_State* L, lua_State* thread) {
    LuaMemory* memory = memory_of(L);
    memory->refused = false;
    int results = 0;
    int status = LUA_OK;
    {
        CLocaleScope c_locale;
        status = lua_resume(thread, L, 0, &results);
    }
    if (status == LUA_YIELD) {
        lua_pop(thread, results);
        return false;
    }
    if (status == LUA_OK) return true;
    return fail(failure_text(L, thread, status, memory->refused));
}

bool continue_program_thread_with(lua_State* L, lua_State* thread, const char* name) {
    lua_settop(thread, 0);  // the results of the function that returned
    NextFunction next{thread, name, false};
    return call_protected(L, move_global_function, &next) && next.found;
}

void release_program_thread(lua_State* L) {
    static_cast<void>(call_protected(L, release_thread, const_cast<char*>(&kProgramKey)));
}

void release_callback_thread(lua_State* L) {
    static_cast<void>(call_protected(L, release_thread, const_cast<char*>(&kCallbackKey)));
}

}  // namespace quorlet::machine
