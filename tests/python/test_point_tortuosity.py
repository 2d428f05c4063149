"""point_tortuosity: the command's report and final map, a straight channel, interrupts, errors."""

import os
import pathlib
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import tortuosity

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

PARAMETERS = """<?xml version="1.0" encoding="UTF-8"?>
<Parameters>
  <IN Value="{image}"/>
  <FileName Value="run"/>
  <IN2 Value="points.txt"/>
  <Plan3D Value="0"/>
  <Axe3D Value="0"/>
  <img Value="false"/>
  <center Value="false"/>
  <proj Value="false"/>
  <distTorPair Value="true"/>
  <savePerPts Value="false"/>
  <Tor3DMapS Value="false"/>
  <FileDirSave Value="./"/>
  <path Value="false"/>
  <OUTPREV Value="preview.fda"/>
  <Export Value="report.txt"/>
  <OUT Value="tortuosity_map.fda"/>
  {spacing}
</Parameters>
"""


def command(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} (a built command) is not set")
    return path


def run_command(folder, parameters="tortuosityPAR.xml"):
    """Runs the command in `folder`; returns its report as a list of lines."""
    subprocess.run([command("TORT_EXECUTABLE"), "--params", parameters, "--threads", "2"],
                   cwd=folder, check=True, capture_output=True, env=dict(os.environ, LC_ALL="C"))
    return (folder / "report.txt").read_text().splitlines()


def reported(value):
    """A number as the report writes it: rounded to 15 significant digits."""
    return float(f"{value:.14e}")


def check_against_report(results, lines, final_map, box):
    pairs = [line.split(";") for line in lines if line.count(";") == 8 and line[0].isdigit()]
    n = len(results.points)
    assert len(pairs) == n * (n - 1) // 2
    k = 0
    for i in range(n):
        for j in range(i + 1, n):
            g, e, t = (float(v) for v in pairs[k][6:])
            assert (g, e, t) == (reported(results.geodesic[i, j]),
                                 reported(results.reference[i, j]),
                                 reported(results.tortuosity[i, j])), (i, j)
            k += 1
    first = lines.index("M-coefficients:") + 1
    assert [float(v) for v in lines[first:first + n]] == [reported(m)
                                                          for m in results.m_coefficients]
    assert f"{results.points_out}/{n} points out" in lines
    values = dict(line.split(" = ") for line in lines if " = " in line and ";" not in line)
    assert float(values["M-scalar"]) == reported(results.m_scalar)
    assert float(values["Half length confidence interval"]) == reported(
        results.confidence_half_length)
    # The final map holds the mean map of the phase's box, bit for bit.
    np.testing.assert_array_equal(final_map, results.mean_map[box])


def box_of(lines):
    low = [int(v) for v in next(l for l in lines if l.startswith("min X")).split(" = ")[1].split(";")]
    high = [int(v) for v in next(l for l in lines if l.startswith("max X")).split(" = ")[1].split(";")]
    return tuple(slice(lo, hi + 1) for lo, hi in zip(low[::-1], high[::-1]))


def test_bundled_example_equals_the_command(tmp_path):
    folder = tmp_path / "example"
    subprocess.run([str(EXAMPLES / "prepare"), str(folder), command("TORT_EXECUTABLE"),
                    command("TORT_FDA")], check=True, capture_output=True)
    lines = run_command(folder)
    image = tortuosity.read_raster(folder / "sample.fda")
    assert len(np.unique(image)) == 2  # no mask: the phase is every nonzero voxel
    points = [tuple(int(c) for c in line.split(";"))[::-1]
              for line in (folder / "points.txt").read_text().split()]

    results = tortuosity.point_tortuosity(image != 0, points, threads=1)
    final_map = tortuosity.read_raster(folder / "tortuosity_map.fda")
    check_against_report(results, lines, final_map, box_of(lines))
    assert reported(results.m_scalar) == 1.04527086695713  # the demo's figure
    again = tortuosity.point_tortuosity(image.astype(np.int32), points, threads=2)
    assert again.mean_map.tobytes() == results.mean_map.tobytes()
    assert again.geodesic.tobytes() == results.geodesic.tobytes()


def two_dimensional_case(rng):
    image = np.where(rng.random((40, 50)) < 0.6, 255, 0).astype(np.uint8)
    image[:, :3] = 0  # the box of the phase starts at x = 3
    image[20, 3:] = 255
    points = [(20, 3), (20, 49), (5, 10), (33, 40)]
    return image, points, None


def masked_case(rng):
    # 0 outside the mask, 255 inside the mask off the phase, 100 on the phase.
    image = np.where(rng.random((14, 16, 18)) < 0.55, 100, 255).astype(np.uint8)
    image[:, :, :2] = 0
    image[:3] = 0
    image[7, 8, 2:] = 100
    points = [(7, 8, 2), (7, 8, 17), (12, 15, 10), (5, 2, 9), (9, 4, 4)]
    image[5, 2, 9] = 255  # inside the mask but off the phase: a point out
    return image, points, "1.0,1.5,2.25"


@pytest.mark.parametrize("case", [two_dimensional_case, masked_case], ids=["2d", "mask+spacing"])
def test_built_volumes_equal_the_command(tmp_path, case):
    image, points, spacing = case(np.random.default_rng(11))
    tortuosity.write_raster(tmp_path / "image.fda", image)
    (tmp_path / "points.txt").write_text(
        "".join(";".join(str(c) for c in p[::-1]) + ("" if image.ndim == 3 else ";0") + "\n"
                for p in points))
    (tmp_path / "par.xml").write_text(PARAMETERS.format(
        image="image.fda", spacing=f'<Spacing Value="{spacing}"/>' if spacing else ""))
    lines = run_command(tmp_path, "par.xml")

    masked = len(np.unique(image)) > 2
    phase = (image != 0) & (image != 255) if masked else image != 0
    zyx = tuple(float(s) for s in spacing.split(","))[::-1] if spacing else (1, 1, 1)
    results = tortuosity.point_tortuosity(phase, points, mask=image != 0 if masked else None,
                                          spacing=zyx, threads=2)
    box = box_of(lines)[3 - image.ndim:]
    check_against_report(results, lines, tortuosity.read_raster(tmp_path / "tortuosity_map.fda"),
                         box)
    in_phase = [bool(phase[p]) for p in points]
    assert list(results.in_phase) == in_phase
    assert results.points_out == in_phase.count(False)


def test_straight_channel():
    phase = np.zeros((5, 6, 30), bool)
    phase[2, 3, 4:26] = True
    channel = phase.copy()
    phase[0, 0, 25] = True  # on its own: no point reaches it
    results = tortuosity.point_tortuosity(phase, [(2, 3, 4), (2, 3, 25), (2, 3, 10), (1, 1, 9)],
                                          spacing=(1, 1, 0.5))
    assert results.points_out == 1 and list(results.in_phase) == [True, True, True, False]
    assert results.geodesic[0, 1] == results.reference[0, 1] == 10.5
    np.testing.assert_array_equal(results.tortuosity[:3, :3], 1 - np.eye(3))
    assert not results.geodesic[3].any() and not results.geodesic[:, 3].any()
    np.testing.assert_array_equal(results.mean_map, np.where(channel, 1.0, 0.0))
    np.testing.assert_array_equal(results.m_coefficients, [1, 1, 1, 0])


def test_one_voxel_size_gives_the_tortuosities_of_unit_voxels():
    # Measured in voxels and scaled: every tortuosity is the unit run's, bit for bit, and the
    # distances are the unit run's times the size.
    phase = np.random.default_rng(4).random((14, 16, 18)) < 0.7
    inside = np.argwhere(phase)
    points = [tuple(p) for p in inside[:: len(inside) // 6][:6]]
    unit = tortuosity.point_tortuosity(phase, points, threads=2)
    for size in (5.345, 0.1):
        calibrated = tortuosity.point_tortuosity(phase, points, spacing=(size,) * 3, threads=3)
        np.testing.assert_array_equal(calibrated.tortuosity, unit.tortuosity)
        np.testing.assert_array_equal(calibrated.mean_map, unit.mean_map)
        np.testing.assert_array_equal(calibrated.m_coefficients, unit.m_coefficients)
        assert calibrated.m_scalar == unit.m_scalar
        assert calibrated.confidence_half_length == unit.confidence_half_length
        np.testing.assert_array_equal(calibrated.geodesic, size * unit.geodesic)
        np.testing.assert_array_equal(calibrated.reference, size * unit.reference)


@pytest.mark.parametrize("threads", [1, 2])
def test_interrupt_stops_between_points(threads):
    # With points side by side the interrupt is taken after a point of the calling thread.
    phase = np.ones((120, 80, 80), bool)
    points = [(z, 40, 40) for z in range(120)]
    start = time.monotonic()
    tortuosity.point_tortuosity(phase, points[:2], threads=1)
    per_point = (time.monotonic() - start) / 2
    timer = threading.Timer(3 * per_point, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            tortuosity.point_tortuosity(phase, points, threads=threads)
    finally:
        timer.cancel()
    # Raised after about 3 of the 120 points.
    assert time.monotonic() - start < 20 * per_point


PHASE = np.ones((4, 5, 6), bool)


@pytest.mark.parametrize(
    "phase, points, kwargs, message",
    [
        (np.ones((2, 2, 2, 2), bool), [(0, 0, 0)], {}, "2D or 3D"),
        (PHASE.astype(float), [(0, 0, 0)], {}, "bool or integer"),
        (np.zeros((4, 5, 6), bool), [(0, 0, 0)], {}, "no phase voxel"),
        (PHASE, [], {}, "at least one"),
        (PHASE, [(0, 0)], {}, "index tuples of 3"),
        (PHASE, [(0.5, 0, 0)], {}, "integers"),
        (PHASE, [(0, 0, 6)], {}, r"point \(0, 0, 6\) lies outside the phase"),
        (np.pad(PHASE, 1), [(0, 0, 0)], {}, "outside the box of the phase"),
        (PHASE, [(0, 0, 0)], {"mask": np.ones((4, 5), bool)}, "shape of phase"),
        (PHASE, [(0, 0, 0)], {"mask": ~np.pad(np.ones((1, 1, 1), bool), ((0, 3), (0, 4),
                                                                          (0, 5)))},
         "every phase voxel"),
        (PHASE, [(0, 0, 0)], {"spacing": (1, 0, 1)}, "positive"),
        (PHASE, [(0, 0, 0)], {"threads": -1}, "threads"),
    ],
)
def test_errors(phase, points, kwargs, message):
    with pytest.raises(ValueError, match=message):
        tortuosity.point_tortuosity(phase, points, **kwargs)


def test_prepare_phase_cuts_copies_or_keeps_in_place():
    """The phase and the mask are cut to the phase's box by the compiled module: copies when
    the box is smaller, the arrays themselves when it is the whole array; inputs untouched."""
    phase = np.zeros((4, 5, 6), np.uint8)
    phase[1, 2, 3] = phase[2, 3, 1] = 9
    mask = np.ones_like(phase)
    before = phase.copy()
    phase_box, mask_box, low, high = tortuosity._core.prepare_phase(phase, mask)
    assert (low, high) == ((1, 2, 1), (2, 3, 3))
    assert np.array_equal(phase_box, phase[1:3, 2:4, 1:4])
    assert np.array_equal(mask_box, mask[1:3, 2:4, 1:4])
    assert not np.shares_memory(phase_box, phase) and not np.shares_memory(mask_box, mask)
    assert np.array_equal(phase, before)

    whole = np.ones((2, 3, 4), np.uint8)
    kept, no_mask, low, high = tortuosity._core.prepare_phase(whole, None)
    assert kept is whole and no_mask is None and (low, high) == ((0, 0, 0), (1, 2, 3))
    assert tortuosity._core.prepare_phase(np.zeros((2, 2, 2), np.uint8), None) is None
