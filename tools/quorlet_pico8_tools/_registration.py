"""Registration of `Pico8Env` with Gymnasium, when Gymnasium is importable."""

from __future__ import annotations

ENV_ID = "quorlet/Pico8-v0"
ENTRY_POINT = "quorlet_pico8_tools.env:Pico8Env"


def register_environment() -> bool:
    """Registers ENV_ID once; False when Gymnasium is not installed. The entry point is a
    name, so the console loads only when an environment is made."""
    try:
        import gymnasium
    except ImportError:
        return False
    if ENV_ID not in gymnasium.registry:
        gymnasium.register(id=ENV_ID, entry_point=ENTRY_POINT)
    return True
