#include "machine/api/registry.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "machine/api/groups.hpp"

namespace quorlet::machine {
namespace {

constexpr std::array<const char*, 61> kInstallOrder = {
    "cls",   "pset", "pget",  "rectfill", "rect",  "line", "color", "camera", "clip",
    "peek",  "peek2", "peek4", "poke",    "poke2", "poke4", "memset", "memcpy", "sget",
    "sset",  "mget", "mset",  "fget",     "fset",  "spr",  "sspr",  "btn",    "btnp",
    "time",  "t",    "stat",  "srand",    "rnd",   "flr",  "ceil",  "sqrt",   "abs",
    "min",   "max",  "sgn",   "sin",      "cos",   "atan2", "mid",  "band",   "bor",
    "bxor",  "bnot", "shl",   "shr",      "lshr",  "rotl", "rotr",  "add",    "deli",
    "count", "flip", "pal",   "palt",     "sfx",   "music", "print"};

const ApiFunction* find(const char* name) {
    for (auto group : {memory_api(), graphics_api(), draw_state_api(), print_api(), math_api(),
                       bitwise_api(), table_api(), input_api(), system_api()}) {
        for (const ApiFunction& f : group) {
            if (std::strcmp(f.name, name) == 0) return &f;
        }
    }
    return nullptr;
}

std::vector<ApiFunction> build_table() {
    std::vector<ApiFunction> table;
    for (const char* name : kInstallOrder) {
        if (const ApiFunction* f = find(name)) table.push_back(*f);
    }
    return table;
}

}  // namespace

std::span<const ApiFunction> api_functions() {
    static const std::vector<ApiFunction> table = build_table();
    return table;
}

}  // namespace quorlet::machine
