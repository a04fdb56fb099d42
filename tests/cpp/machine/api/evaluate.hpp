// One expression evaluated through the API harness: its Lua type and value, or
// the error it raised. Floats compare bit for bit so signed zeros count.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.hpp"

namespace quorlet::machine::testing {

struct Evaluated {
    std::string error;  // empty on success
    std::string type;   // "integer", "float", "boolean", "nil", "string", ...
    double number = 0;
    lua_Integer integer = 0;
    bool boolean = false;
};

inline Evaluated evaluate(ApiHarness& h, std::string_view expression) {
    Evaluated out;
    out.error = h.run("r = " + std::string(expression));
    if (!out.error.empty()) return out;
    out.type = h.type_of("r");
    if (out.type == "number") out.type = h.is_integer("r") ? "integer" : "float";
    out.number = h.number("r");
    out.integer = h.integer("r");
    out.boolean = h.boolean("r");
    return out;
}

// Same double, signed zeros apart; any NaN matches any NaN.
inline bool same_float(double got, double want) {
    if (std::isnan(want)) return std::isnan(got);
    return std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want);
}

}  // namespace quorlet::machine::testing
