"""The spaces `Pico8Env` declares when Gymnasium is not installed: the few attributes and
methods a training loop uses, named and behaving as Gymnasium's `Discrete`, `Box` and
`MultiDiscrete` do (`shape`, `dtype`, `n`, `low`/`high`, `nvec`, `sample()`,
`contains(x)`, `seed(seed)`, `x in space`)."""

from __future__ import annotations

from typing import Any

import numpy
import numpy.typing


class Space:
    """What every space has: a shape, a dtype and its own seeded generator."""

    def __init__(self, shape: tuple[int, ...], dtype: numpy.typing.DTypeLike, seed: int | None = None) -> None:
        self.shape = shape
        self.dtype = numpy.dtype(dtype)
        self.np_random = numpy.random.default_rng(seed)

    def seed(self, seed: int | None = None) -> list[int | None]:
        """A new generator for sample(), from `seed` or from the operating system."""
        self.np_random = numpy.random.default_rng(seed)
        return [seed]

    def contains(self, x: Any) -> bool:
        raise NotImplementedError

    def __contains__(self, x: Any) -> bool:
        return self.contains(x)


class Discrete(Space):
    """The integers start .. start + n - 1."""

    def __init__(self, n: int, seed: int | None = None, start: int = 0) -> None:
        if n < 1:
            raise ValueError("a discrete space needs at least one value")
        super().__init__((), numpy.int64, seed)
        self.n = numpy.int64(n)
        self.start = numpy.int64(start)

    def sample(self) -> numpy.int64:
        return numpy.int64(self.start + self.np_random.integers(self.n))

    def contains(self, x: Any) -> bool:
        if isinstance(x, (bool, numpy.bool_)):
            return False
        if isinstance(x, numpy.ndarray) and x.shape == () and numpy.issubdtype(x.dtype, numpy.integer):
            x = int(x)
        if not isinstance(x, (int, numpy.integer)):
            return False
        return bool(self.start <= x < self.start + self.n)

    def __repr__(self) -> str:
        return f"Discrete({self.n})" if self.start == 0 else f"Discrete({self.n}, start={self.start})"


class Box(Space):
    """Arrays of one shape whose every element lies within low .. high."""

    def __init__(self, low: float, high: float, shape: tuple[int, ...], dtype: numpy.typing.DTypeLike,
                 seed: int | None = None) -> None:
        super().__init__(tuple(shape), dtype, seed)
        self.low = numpy.full(self.shape, low, dtype=self.dtype)
        self.high = numpy.full(self.shape, high, dtype=self.dtype)

    def sample(self) -> numpy.typing.NDArray[Any]:
        if numpy.issubdtype(self.dtype, numpy.integer):
            drawn: numpy.typing.NDArray[Any] = self.np_random.integers(self.low, self.high, endpoint=True, dtype=numpy.int64)
        else:
            drawn = self.np_random.uniform(self.low, self.high)
        return drawn.astype(self.dtype)

    def contains(self, x: Any) -> bool:
        if not isinstance(x, numpy.ndarray) or x.shape != self.shape or x.dtype != self.dtype:
            return False
        return bool(numpy.all(x >= self.low) and numpy.all(x <= self.high))

    def __repr__(self) -> str:
        return f"Box({self.low.flat[0]}, {self.high.flat[0]}, {self.shape}, {self.dtype})"


class MultiDiscrete(Space):
    """One discrete value per element: element i lies in 0 .. nvec[i] - 1."""

    def __init__(self, nvec: list[int], seed: int | None = None) -> None:
        self.nvec = numpy.asarray(nvec, dtype=numpy.int64)
        super().__init__(self.nvec.shape, numpy.int64, seed)

    def sample(self) -> numpy.typing.NDArray[numpy.int64]:
        return self.np_random.integers(self.nvec)

    def contains(self, x: Any) -> bool:
        x = numpy.asarray(x)
        if x.shape != self.shape or not numpy.issubdtype(x.dtype, numpy.integer):
            return False
        return bool(numpy.all(x >= 0) and numpy.all(x < self.nvec))

    def __repr__(self) -> str:
        return f"MultiDiscrete({self.nvec.tolist()})"
