// Level 0's API functions, each under its PICO-8 name (sfx and music share
// `audio`, time and t share `time`). registry.cpp puts them in level 0's
// table; the file beside each group defines them.
#pragma once

extern "C" {
#include <lua.h>
}

namespace quorlet::machine::level_zero {

// memory.cpp
int peek(lua_State* L);
int peek2(lua_State* L);
int peek4(lua_State* L);
int poke(lua_State* L);
int poke2(lua_State* L);
int poke4(lua_State* L);
int memset(lua_State* L);
int memcpy(lua_State* L);
int sget(lua_State* L);
int sset(lua_State* L);
int mget(lua_State* L);
int mset(lua_State* L);
int fget(lua_State* L);
int fset(lua_State* L);

// graphics.cpp
int cls(lua_State* L);
int pset(lua_State* L);
int pget(lua_State* L);
int rectfill(lua_State* L);
int rect(lua_State* L);
int line(lua_State* L);
int spr(lua_State* L);
int sspr(lua_State* L);

// draw_state.cpp
int color(lua_State* L);
int camera(lua_State* L);
int clip(lua_State* L);
int pal(lua_State* L);
int palt(lua_State* L);
int flip(lua_State* L);

// print.cpp
int print(lua_State* L);

// math.cpp
int srand(lua_State* L);
int rnd(lua_State* L);
int flr(lua_State* L);
int ceil(lua_State* L);
int sqrt(lua_State* L);
int abs(lua_State* L);
int min(lua_State* L);
int max(lua_State* L);
int sgn(lua_State* L);
int sin(lua_State* L);
int cos(lua_State* L);
int atan2(lua_State* L);
int mid(lua_State* L);

// bitwise.cpp
int band(lua_State* L);
int bor(lua_State* L);
int bxor(lua_State* L);
int bnot(lua_State* L);
int shl(lua_State* L);
int shr(lua_State* L);
int lshr(lua_State* L);
int rotl(lua_State* L);
int rotr(lua_State* L);

// table.cpp
int add(lua_State* L);
int deli(lua_State* L);
int count(lua_State* L);

// input.cpp
int btn(lua_State* L);
int btnp(lua_State* L);

// system.cpp
int time(lua_State* L);
int stat(lua_State* L);
int audio(lua_State* L);

}  // namespace quorlet::machine::level_zero
