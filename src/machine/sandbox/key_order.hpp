// The order in which next and pairs visit a table's keys, the same in every
// run: positive integers ascending (so an array's part comes first, as in
// Lua), then the other integers ascending, floats ascending, strings bytewise,
// false before true, library functions by number, and other objects by their
// offset in the arena.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace quorlet::machine {

enum class KeyKind : uint8_t {
    kPositiveInteger,
    kOtherInteger,
    kFloat,
    kString,
    kBoolean,
    kBuiltin,
    kObject,
};

// Where a key falls in the order: sixteen bytes, as a sort may hold one per
// key of a large table. For a string, `value` is the address of its bytes,
// which must stay alive (as a key of the table being walked) while the rank is
// used; Lua strings are far shorter than 4 GiB here.
struct KeyRank {
    uint64_t value;
    uint32_t length;
    KeyKind kind;

    const char* text() const { return reinterpret_cast<const char*>(static_cast<uintptr_t>(value)); }
};

// The rank of the (non-nil) value at `index`.
KeyRank rank_key(lua_State* L, int index);

inline bool ranks_before(const KeyRank& a, const KeyRank& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind != KeyKind::kString) return a.value < b.value;
    uint32_t common = a.length < b.length ? a.length : b.length;
    int order = __builtin_memcmp(a.text(), b.text(), common);
    return order != 0 ? order < 0 : a.length < b.length;
}

}  // namespace quorlet::machine
