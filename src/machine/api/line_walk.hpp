// Bresenham's walk from (x0, y0) to (x1, y1), both ends visited, clipped to a
// plot window before it walks: the steps whose points land inside the window
// form one run, found by bisection, and only that run is walked, so a line
// with far-off ends costs no more than one across the screen. line at both
// levels, level 0's rect and level 1's tline walk this way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "machine/api/surface.hpp"

namespace quorlet::machine {

// Callers clamp their ends to +-65536 (tline to +-32768), beyond any screen a
// camera can reach, so a walk takes at most 262145 steps.
inline constexpr int64_t kLineCoordinateLimit = 65536;
inline constexpr int kLineMaxSteps = 262145;

inline int64_t clamp_line_coordinate(int64_t v, int64_t limit = kLineCoordinateLimit) {
    return std::clamp(v, -limit, limit);
}

// The walk visits max(dx, dy) + 1 points, one per step along the major axis:
// after k steps the minor axis has moved #{m >= 0 : (2m + 1) * major <= 2k *
// minor} times, and the error term is determined by the two offsets. Since x
// and y only ever move one way, the points inside the window form one run of
// steps.
class LineWalk {
public:
    LineWalk(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
        : x0_(x0),
          y0_(y0),
          x1_(x1),
          y1_(y1),
          dx_(std::abs(x1 - x0)),
          dy_(std::abs(y1 - y0)),
          step_x_(x0 < x1 ? 1 : -1),
          step_y_(y0 < y1 ? 1 : -1) {}

    int64_t steps() const { return std::max(dx_, dy_); }

    struct Offsets {
        int64_t i, j;  // moves along x and along y
    };
    Offsets after(int64_t k) const {
        const bool x_major = dx_ >= dy_;
        const int64_t major = x_major ? dx_ : dy_, minor = x_major ? dy_ : dx_;
        const int64_t v = 2 * k * minor - major;
        const int64_t m = major == 0 || v < 0 ? 0 : v / (2 * major) + 1;
        return x_major ? Offsets{k, m} : Offsets{m, k};
    }
    int64_t x(const Offsets& o) const { return x0_ + step_x_ * o.i; }
    int64_t y(const Offsets& o) const { return y0_ + step_y_ * o.j; }

    // Calls visit(k, x, y) for steps first..last (inclusive) of the walk.
    template <class Visit>
    void visit_steps(int64_t first, int64_t last, Visit&& visit) const {
        const Offsets o = after(first);
        int64_t x = this->x(o), y = this->y(o);
        int64_t err = dx_ - dy_ - o.i * dy_ + o.j * dx_;
        for (int64_t k = first, n = 0; n < kLineMaxSteps; ++k, ++n) {
            visit(k, x, y);
            if (k == last || (x == x1_ && y == y1_)) break;
            const int64_t e2 = 2 * err;
            if (e2 >= -dy_) err -= dy_, x += step_x_;
            if (e2 <= dx_) err += dx_, y += step_y_;
        }
    }

    // Whether step k lies short of the window along either axis, in the
    // direction of travel (false from some step on), or beyond it (true from
    // some step on).
    bool short_of(const PlotWindow& w, int64_t k) const {
        const Offsets o = after(k);
        const int64_t sx = x(o) - w.camera_x, sy = y(o) - w.camera_y;
        return (step_x_ > 0 ? sx < w.left : sx >= w.right) || (step_y_ > 0 ? sy < w.top : sy >= w.bottom);
    }
    bool beyond(const PlotWindow& w, int64_t k) const {
        const Offsets o = after(k);
        const int64_t sx = x(o) - w.camera_x, sy = y(o) - w.camera_y;
        return (step_x_ > 0 ? sx >= w.right : sx < w.left) || (step_y_ > 0 ? sy >= w.bottom : sy < w.top);
    }

private:
    int64_t x0_, y0_, x1_, y1_, dx_, dy_, step_x_, step_y_;
};

// The first k in [low, high] where `holds` becomes true (it holds from there
// on), or high + 1.
template <class Predicate>
int64_t first_step_where(int64_t low, int64_t high, Predicate holds) {
    while (low <= high) {
        const int64_t mid = low + (high - low) / 2;
        if (holds(mid)) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

// Calls visit(k, x, y) for every step k of the walk between world points
// (x0, y0) and (x1, y1), already clamped, that lands inside the window, in
// the order of the walk.
template <class Visit>
void walk_line_in_window(const PlotWindow& w, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit&& visit) {
    if (w.left >= w.right || w.top >= w.bottom) return;
    const LineWalk walk(x0, y0, x1, y1);
    const int64_t steps = walk.steps();
    const int64_t first = first_step_where(0, steps, [&](int64_t k) { return !walk.short_of(w, k); });
    if (first > steps) return;
    const int64_t last = first_step_where(first, steps, [&](int64_t k) { return walk.beyond(w, k); }) - 1;
    if (last < first) return;
    walk.visit_steps(first, last, visit);
}

}  // namespace quorlet::machine
