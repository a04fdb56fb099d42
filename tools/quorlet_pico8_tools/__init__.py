"""The `quorlet-pico8` command and the Python helpers behind it.

`run` executes one cartridge and renders its frames, `inspect` reads a published run
directory without the extension module, `batch` sweeps cartridges and seeds over a Dask
cluster, `verify` re-executes a published run and compares it byte for byte and `worker`
starts Dask workers in this environment. `console.Console` steps a machine from Python and
`env.Pico8Env` makes it an environment; when Gymnasium is importable, importing this
package registers it as "quorlet/Pico8-v0" (`gymnasium.make("quorlet/Pico8-v0",
cartridge="game.p8")`).
"""

from ._registration import register_environment

__all__ = ["cli"]

register_environment()
