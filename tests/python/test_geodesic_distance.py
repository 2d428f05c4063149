"""geodesic_distance against scikit-image's minimum-cost paths, argument handling and errors."""

import resource
import subprocess
import sys

import numpy as np
import pytest
from skimage.graph import MCP_Geometric

import tortuosity


def random_phase(shape, porosity, seed):
    rng = np.random.default_rng(seed)
    return rng.random(shape) < porosity


def mcp_distance(phase, starts, spacing):
    """Shortest path lengths by scikit-image. A step there costs its length times the mean of
    the costs of its two voxels: cost 1 in the phase gives the plain length, and an infinite
    cost outside it makes those voxels impassable and leaves them at inf."""
    costs = np.where(phase, 1.0, np.inf)
    mcp = MCP_Geometric(costs, fully_connected=True, sampling=tuple(spacing))
    distances, _ = mcp.find_costs([tuple(int(c) for c in s) for s in starts])
    return distances


def phase_seeds(phase, count, seed):
    rng = np.random.default_rng(seed)
    inside = np.argwhere(phase)
    return inside[rng.choice(len(inside), size=count, replace=False)]


# Both compute the least fixed point of d(v) = min over neighbours of fl(d(u) + step length),
# the sums added from the seed on, so the maps agree bit for bit. The step lengths must be the
# same doubles: scikit-image sums the squared offsets from z to x, so the spacings are chosen
# (powers of two, or equal) such that no order of the three additions rounds differently.
@pytest.mark.parametrize(
    "shape, spacing, seeds",
    [
        ((12, 13, 14), (1, 1, 1), 1),
        ((9, 17, 11), (1, 1, 1), 4),
        ((10, 10, 10), (2.0, 0.5, 1.0), 3),
        ((8, 15, 12), (0.3, 0.3, 0.3), 2),
        ((1, 20, 25), (1, 1, 1), 2),
        ((31, 27), (1, 1), 1),
        ((24, 30), (0.5, 2.0), 5),
    ],
)
@pytest.mark.parametrize("volume_seed", [1, 2, 3])
def test_equals_minimum_cost_paths(shape, spacing, seeds, volume_seed):
    phase = random_phase(shape, 0.65, volume_seed)
    starts = phase_seeds(phase, seeds, volume_seed)
    ours = tortuosity.geodesic_distance(phase, starts, spacing=spacing, threads=2)
    expected = mcp_distance(phase, starts, spacing)
    assert ours.dtype == np.float64 and ours.shape == phase.shape
    np.testing.assert_array_equal(ours, expected)
    assert np.isinf(ours[~phase]).all()
    assert (ours[tuple(starts.T)] == 0).all()


def test_uneven_spacing_within_rounding_of_minimum_cost_paths():
    # With spacings such as 0.7, 1.3, 1.1 the two libraries may round a step length (the sum
    # of three squares) differently in the last bit; the maps then differ by that much times
    # the number of steps, never by more.
    phase = random_phase((11, 12, 13), 0.7, 5)
    starts = phase_seeds(phase, 2, 5)
    spacing = (0.7, 1.3, 1.1)
    ours = tortuosity.geodesic_distance(phase, starts, spacing=spacing)
    expected = mcp_distance(phase, starts, spacing)
    assert (np.isinf(ours) == np.isinf(expected)).all()
    finite = np.isfinite(expected)
    np.testing.assert_allclose(ours[finite], expected[finite], rtol=1e-13, atol=0)


def test_same_bits_whatever_the_thread_count():
    phase = random_phase((40, 41, 42), 0.6, 9)
    starts = phase_seeds(phase, 3, 9)
    one = tortuosity.geodesic_distance(phase, starts, threads=1)
    two = tortuosity.geodesic_distance(phase, starts, threads=2)
    assert one.tobytes() == two.tobytes()


def test_thread_count_beyond_the_machine_is_capped_with_a_warning():
    phase = random_phase((9, 10, 11), 0.7, 3)
    one = tortuosity.geodesic_distance(phase, [(0, 0, 0)], threads=1)
    with pytest.warns(RuntimeWarning, match="threads=1000 is more than this machine can use"):
        many = tortuosity.geodesic_distance(phase, [(0, 0, 0)], threads=1000)
    assert many.tobytes() == one.tobytes()


def test_threads_refused_by_the_system_raise_runtime_error():
    """Each thread's stack is made 1 GB and the address space 1.5 GB more than the module
    needs: the second worker thread finds no room. The call raises instead of hanging or
    ending the process, and a call on one thread still works."""
    script = (
        "import resource, sys, numpy as np, tortuosity\n"
        "phase = np.ones((8, 8, 8), bool)\n"
        "tortuosity.geodesic_distance(phase, [(0, 0, 0)], threads=1)\n"
        "size = int(open('/proc/self/status').read().split('VmSize:')[1].split()[0]) * 1024\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + (3 << 29), size + (3 << 29)))\n"
        "try:\n"
        "    tortuosity.geodesic_distance(phase, [(0, 0, 0)], threads=4)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
        "    print(tortuosity.geodesic_distance(phase, [(0, 0, 0)], threads=1)[7, 7, 7])\n"
        "    sys.exit(3)\n"
    )

    def huge_stacks():
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, 1 << 30))

    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          preexec_fn=huge_stacks, timeout=120, check=False)
    assert done.returncode == 3, done.stdout + done.stderr
    first, second = done.stdout.splitlines()
    assert first.startswith("cannot start 4 threads, only ")
    assert float(second) == pytest.approx(7 * np.sqrt(3))


def test_unreached_and_outside_voxels_are_infinite():
    phase = np.zeros((5, 5, 9), bool)
    phase[:, :, :4] = True  # reached part
    phase[:, :, 6:] = True  # separated by two empty planes
    distances = tortuosity.geodesic_distance(phase, [(0, 0, 0)])
    assert distances[0, 0, 0] == 0
    assert distances[0, 0, 3] == 3.0
    assert distances[4, 4, 3] == pytest.approx(np.sqrt(2) + 3 * np.sqrt(3), rel=1e-15)
    assert np.isinf(distances[:, :, 4:]).all()


@pytest.mark.parametrize(
    "convert",
    [
        lambda p: p,
        lambda p: p.astype(np.uint8) * 255,
        lambda p: p.astype(np.int32) * 7,
        lambda p: p.astype(np.int64),
        lambda p: p.astype(">i4"),
        lambda p: np.asfortranarray(p),
        lambda p: np.repeat(p, 2, axis=2)[:, :, ::2],
        lambda p: p.tolist(),
    ],
    ids=["bool", "uint8", "int32", "int64", "big-endian", "fortran", "strided", "list"],
)
def test_any_integer_layout_gives_the_same_map(convert):
    phase = random_phase((7, 8, 9), 0.7, 4)
    expected = tortuosity.geodesic_distance(phase, [(3, 3, 3), (0, 0, 0)])
    given = convert(phase.copy())
    before = np.array(given, copy=True)
    np.testing.assert_array_equal(tortuosity.geodesic_distance(given, [(3, 3, 3), (0, 0, 0)]),
                                  expected)
    np.testing.assert_array_equal(np.asarray(given), before)  # the input is left as it was


def test_read_only_phase_is_used_in_place():
    phase = random_phase((6, 6, 6), 0.8, 2)
    phase.flags.writeable = False
    assert np.isfinite(tortuosity.geodesic_distance(phase, (0, 0, 0))[phase]).any()


@pytest.mark.parametrize(
    "seeds",
    [
        (2, 3, 4),
        [(2, 3, 4)],
        np.array([[2, 3, 4]], dtype=np.uint16),
    ],
    ids=["tuple", "list", "array"],
)
def test_seed_forms(seeds):
    phase = np.ones((5, 6, 7), bool)
    mask = np.zeros_like(phase)
    mask[2, 3, 4] = True
    expected = tortuosity.geodesic_distance(phase, mask)
    np.testing.assert_array_equal(tortuosity.geodesic_distance(phase, seeds), expected)
    assert expected[2, 3, 4] == 0 and expected[2, 3, 6] == 2.0


def test_seeds_outside_the_phase_are_ignored():
    phase = np.ones((4, 4, 4), bool)
    phase[0, 0, 0] = False
    assert np.isinf(tortuosity.geodesic_distance(phase, (0, 0, 0))).all()
    assert np.isinf(tortuosity.geodesic_distance(phase, np.zeros((0, 3), int))).all()


@pytest.mark.parametrize(
    "phase, seeds, kwargs, message",
    [
        (np.ones(5, bool), (1,), {}, "2D or 3D"),
        (np.ones((2, 2, 2, 2), bool), (0, 0, 0, 0), {}, "2D or 3D"),
        (np.ones((3, 3, 3)), (0, 0, 0), {}, "bool or integer"),
        (np.ones((0, 3, 3), bool), np.zeros((0, 3), int), {}, "empty"),
        (np.ones((3, 3, 3), bool), (0, 0, 3), {}, r"seed \(0, 0, 3\) lies outside"),
        (np.ones((3, 3, 3), bool), [(0, 0, 0), (-1, 0, 0)], {}, "lies outside"),
        (np.ones((3, 3, 3), bool), (0, 0), {}, "index tuples of 3 values"),
        (np.ones((3, 3, 3), bool), (0.0, 1.0, 2.0), {}, "integers"),
        (np.ones((3, 3, 3), bool), np.ones((3, 3), bool), {}, "phase's shape"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"spacing": (1, 1)}, "3 values"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"spacing": (1, 0, 1)}, "positive"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"spacing": (1, np.nan, 1)}, "positive"),
        # Squares that overflow or vanish once made the step table absurd.
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"spacing": (1e300, 1, 1)}, "1e-100 to 1e100"),
        (np.ones((3, 3), bool), (0, 0), {"spacing": (1e-300, 1e-300)}, "1e-100 to 1e100"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"spacing": 2.0}, "sequence"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"threads": -1}, "threads"),
        (np.ones((3, 3, 3), bool), (0, 0, 0), {"threads": 1.5}, "threads"),
    ],
)
def test_bad_arguments_raise_value_error(phase, seeds, kwargs, message):
    with pytest.raises(ValueError, match=message):
        tortuosity.geodesic_distance(phase, seeds, **kwargs)


def test_two_dimensional_spacing_may_carry_an_unused_z():
    phase = random_phase((15, 16), 0.7, 3)
    starts = phase_seeds(phase, 2, 3)
    np.testing.assert_array_equal(
        tortuosity.geodesic_distance(phase, starts, spacing=(9.0, 0.5, 2.0)),
        tortuosity.geodesic_distance(phase, starts, spacing=(0.5, 2.0)),
    )


# None is the spacing read_image gives for a file that states no voxel size: unit voxels, for
# every function that takes a spacing.
@pytest.mark.parametrize("shape", [(6, 7, 8), (9, 10)])
@pytest.mark.parametrize("call", [
    lambda phase, starts, spacing: [tortuosity.geodesic_distance(phase, starts, spacing=spacing)],
    lambda phase, starts, spacing: [
        getattr(tortuosity.point_tortuosity(phase, starts, spacing=spacing), name)
        for name in ("geodesic", "reference", "mean_map", "m_scalar")],
    lambda phase, starts, spacing: list(tortuosity.face_tortuosity(phase, "y", spacing=spacing)),
], ids=["geodesic_distance", "point_tortuosity", "face_tortuosity"])
def test_spacing_none_means_unit_voxels(call, shape):
    phase = random_phase(shape, 0.7, 5)
    phase[(0,) * len(shape)] = phase[tuple(n - 1 for n in shape)] = True  # the whole box
    starts = phase_seeds(phase, 3, 2)
    unit = call(phase, starts, (1,) * len(shape))
    for got, expected in zip(call(phase, starts, None), unit, strict=True):
        if isinstance(expected, np.ndarray):
            np.testing.assert_array_equal(got, expected)
        else:
            assert got == expected


def test_compiled_module_names_what_it_got():
    # The package hands 2D phases on as 3D ones; the compiled module, called directly, says
    # what it was given instead of only what it wants.
    with pytest.raises(ValueError, match="got 2 dimensions; the functions of the tortuosity"):
        tortuosity._core.geodesic_distance(np.ones((3, 4), np.uint8), np.zeros(1, np.int64),
                                           [1.0, 1.0, 1.0], 1)
