"""Animated GIFs, PNG files and contact sheets of recorded frames.

Every function takes frames as (frame number, 16384 palette-index bytes) pairs in order.
"""

from __future__ import annotations

import math
import pathlib

from PIL import Image, ImageDraw

from .palette import SCREEN_SIZE, frame_image

# (frame number, 16384 palette-index bytes) pairs, in order.
Frames = list[tuple[int, bytes]]


# Browsers play a GIF frame delay under two hundredths as ten hundredths.
MIN_GIF_DELAY = 2


def gif_frame_step(frame_rate: float) -> int:
    """Every how many frames a GIF keeps one, so that no delay is under MIN_GIF_DELAY: 1 up
    to 50 Hz, 2 at 60 Hz."""
    if frame_rate <= 0:
        raise ValueError("the frame rate must be positive")
    return max(1, math.ceil(frame_rate * MIN_GIF_DELAY / 100))


def gif_delays(count: int, frame_rate: float) -> list[int]:
    """Per-frame delays in hundredths of a second whose running total stays within one
    hundredth of the true elapsed time: 3, 3, 4 at 30 Hz, 2, 2, 2 at 50 Hz."""
    if frame_rate <= 0:
        raise ValueError("the frame rate must be positive")
    return [math.floor((i + 1) * 100 / frame_rate) - math.floor(i * 100 / frame_rate) for i in range(count)]


def write_gif(path: str | pathlib.Path, frames: Frames, frame_rate: float, scale: int) -> int:
    """An endlessly looping GIF playing as fast as the cartridge: above 50 Hz it keeps
    every other frame (gif_frame_step), at half the rate. Pillow folds a frame equal to the
    one before into it, adding its delay, so the duration stays right. Returns the number
    of frames kept."""
    if not frames:
        raise ValueError("no frames were captured")
    step = gif_frame_step(frame_rate)
    frames = frames[::step]
    durations = [hundredths * 10 for hundredths in gif_delays(len(frames), frame_rate / step)]
    path = pathlib.Path(path)
    # The frames after the first are drawn as Pillow asks for them, not all at once.
    rest = (frame_image(pixels, scale) for _, pixels in frames[1:])
    frame_image(frames[0][1], scale).save(path, format="GIF", save_all=True, append_images=rest,
                                          duration=durations, loop=0, optimize=False)
    return len(frames)


def write_pngs(directory: str | pathlib.Path, frames: Frames, scale: int) -> list[pathlib.Path]:
    """One PNG per frame, frame-NNNNNN.png by frame number; returns the paths."""
    directory = pathlib.Path(directory)
    directory.mkdir(exist_ok=True)
    paths = []
    for number, pixels in frames:
        path = directory / f"frame-{number:06d}.png"
        frame_image(pixels, scale).save(path, format="PNG")
        paths.append(path)
    return paths


def sheet_frames(frames: Frames, every: int) -> Frames:
    """Every `every`-th frame, starting with the first."""
    return frames[::max(1, every)]


def default_sheet_step(count: int, tiles: int = 16) -> int:
    """The step that puts at most `tiles` frames on a sheet."""
    return max(1, math.ceil(count / tiles))


def label_tile(sheet: Image.Image, text: str, left: int, top: int) -> None:
    """The tile's frame number in its top-left corner, white on a black band that keeps
    it readable over any picture."""
    draw = ImageDraw.Draw(sheet)
    right, bottom = draw.textbbox((left + 2, top + 1), text)[2:]
    draw.rectangle((left, top, right + 2, bottom + 1), fill=(0, 0, 0))
    draw.text((left + 2, top + 1), text, fill=(255, 255, 255))


def write_sheet(path: str | pathlib.Path, frames: Frames, every: int, columns: int, scale: int) -> int:
    """A grid of every n-th frame, left to right then top to bottom, `columns` wide."""
    chosen = sheet_frames(frames, every)
    if not chosen:
        raise ValueError("no frames were captured")
    columns = max(1, min(columns, len(chosen)))
    rows = math.ceil(len(chosen) / columns)
    side = SCREEN_SIZE * scale
    sheet = Image.new("RGB", (columns * side, rows * side))
    for position, (number, pixels) in enumerate(chosen):
        row, column = divmod(position, columns)
        sheet.paste(frame_image(pixels, scale).convert("RGB"), (column * side, row * side))
        label_tile(sheet, f"frame {number}", column * side, row * side)
    sheet.save(pathlib.Path(path), format="PNG")
    return len(chosen)
