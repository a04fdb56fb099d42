// Real-valued functions and the seeded random generator. Everything works on
// 64-bit floats and returns Lua floats, integral values included (flr(2) is 2.0).
#include <bit>
#include <cmath>
#include <cstdint>

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"
#include "machine/api/random.hpp"

namespace quorlet::machine {
namespace {

constexpr double kTurn = 6.283185307179586;  // radians per turn

// One real argument in, one float out; the conversion raises before anything else.
template <double (*F)(double)>
int real_unary(lua_State* L) {
    lua_pushnumber(L, F(arg_real(L, 1)));
    return 1;
}

double floor_of(double x) { return std::floor(x); }
double ceil_of(double x) { return std::ceil(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double abs_of(double x) { return std::fabs(x); }
double sign_of(double x) { return x < 0 ? -1.0 : 1.0; }
// Screen y grows downward, so the sine is mirrored.
double turn_sin(double x) { return std::sin(-(x * kTurn)); }
double turn_cos(double x) { return std::cos(x * kTurn); }

// A NaN on one side yields the other; equal values yield b.
double min_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

double max_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a > b ? a : b;
}

template <double (*F)(double, double)>
int real_binary(lua_State* L) {
    double a = arg_real(L, 1);
    double b = arg_real(L, 2);
    lua_pushnumber(L, F(a, b));
    return 1;
}

// Angle of (dx, dy) in turns, clockwise on screen, in [0, 1) except that the
// positive x axis gives -0.0.
double turn_atan2(double dx, double dy) {
    double r = std::fmod(std::atan2(dx, dy) / -kTurn, 1.0);
    return r < 0 ? r + 1.0 : r;
}

// Sort key of the IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int64_t total_order_key(double v) {
    int64_t bits = std::bit_cast<int64_t>(v);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

double median_of(double x, double y, double z) {
    bool y_wins = total_order_key(y) >= total_order_key(x);
    double hi = y_wins ? y : x;
    double lo = y_wins ? x : y;
    if (total_order_key(z) >= total_order_key(hi)) return hi;
    if (total_order_key(z) < total_order_key(lo)) return lo;
    return z;
}

}  // namespace

namespace level_zero {

int srand(lua_State* L) {
    uint64_t seed = arg_missing(L, 1) ? reseeded_state() : reseeded_state(arg_real(L, 1));
    api_state(L).rng_state = seed;
    return 0;
}

int rnd(lua_State* L) {
    double scale = arg_missing(L, 1) ? 1.0 : arg_real(L, 1);
    double fraction = next_random_fraction(api_state(L).rng_state);
    lua_pushnumber(L, scale * fraction);
    return 1;
}

int flr(lua_State* L) { return real_unary<floor_of>(L); }

int ceil(lua_State* L) { return real_unary<ceil_of>(L); }

int sqrt(lua_State* L) { return real_unary<sqrt_of>(L); }

int abs(lua_State* L) { return real_unary<abs_of>(L); }

int min(lua_State* L) { return real_binary<min_of>(L); }

int max(lua_State* L) { return real_binary<max_of>(L); }

int sgn(lua_State* L) { return real_unary<sign_of>(L); }

int sin(lua_State* L) { return real_unary<turn_sin>(L); }

int cos(lua_State* L) { return real_unary<turn_cos>(L); }

int atan2(lua_State* L) { return real_binary<turn_atan2>(L); }

int mid(lua_State* L) {
    double x = arg_real(L, 1);
    double y = arg_real(L, 2);
    double z = arg_real(L, 3);
    lua_pushnumber(L, median_of(x, y, z));
    return 1;
}

}  // namespace level_zero

}  // namespace quorlet::machine
