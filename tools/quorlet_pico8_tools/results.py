"""Reading the dictionary execute_prepared returns."""

from __future__ import annotations

from typing import Any

# A dictionary read from JSON (or from the module's result).
Json = dict[str, Any]


def outcome_detail(outcome: Any) -> str:
    """'status' or 'status: first line of its message or reason'."""
    if not isinstance(outcome, dict):
        return str(outcome)
    payload = outcome.get("result") or outcome.get("failure") or outcome.get("details") or {}
    detail = None
    if isinstance(payload, dict):
        detail = payload.get("message") or payload.get("reason")
    elif isinstance(payload, str):
        detail = payload
    status = outcome.get("status", "?")
    if not detail:
        return str(status)
    return f"{status}: {str(detail).strip().splitlines()[0]}"


def common(result: Json) -> Json:
    machine = result["machine_execution"]
    if machine.get("status") == "completed":
        return dict(machine["result"]["common"])
    return {}


def completed(result: Json) -> bool:
    """The machine run completed, the evidence is complete and the sinks took everything."""
    return (result["machine_execution"].get("status") == "completed"
            and result["evidence_fulfillment"].get("status") == "complete"
            and result["python_sink_delivery"].get("status") in ("complete", "not_requested", None))


def published(result: Json) -> bool:
    return bool((result.get("published_run") or {}).get("published"))
