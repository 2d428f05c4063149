"""read_raster / write_raster: the bytes of the tool's raster files and their failures."""

import os
import stat
import struct
import subprocess
import sys

import numpy as np
import pytest

import tortuosity


@pytest.mark.parametrize("dtype, code", [(np.uint8, 0), (np.int32, 1), (np.float32, 2),
                                         (np.float64, 3)])
@pytest.mark.parametrize("shape", [(3, 4), (2, 3, 4)])
def test_round_trip_keeps_type_shape_and_bits(tmp_path, dtype, code, shape):
    rng = np.random.default_rng(1)
    array = (rng.random(shape) * 200 - (0 if dtype == np.uint8 else 100)).astype(dtype)
    if dtype == np.float64:
        array.flat[:3] = [-0.0, np.inf, np.nan]
    path = tmp_path / "r.fda"
    tortuosity.write_raster(path, array)
    back = tortuosity.read_raster(path)
    assert back.dtype == dtype and back.shape == shape
    assert back.tobytes() == array.tobytes()
    data = path.read_bytes()
    header = struct.unpack("<%di" % (len(shape) + 1), data[:4 * (len(shape) + 1)])
    assert header == ((200 if len(shape) == 2 else 300) + code,) + tuple(reversed(shape))
    assert len(data) == 4 * (len(shape) + 1) + array.nbytes


def test_two_dimensional_bytes_row_by_row(tmp_path):
    path = tmp_path / "small.fda"
    tortuosity.write_raster(str(path), np.arange(12, dtype=np.uint8).reshape(3, 4))
    assert path.read_bytes() == struct.pack("<3i", 200, 4, 3) + bytes(range(12))


def test_bool_and_foreign_layouts_are_written_as_samples(tmp_path):
    phase = np.zeros((2, 3, 4), bool)
    phase[1, 2, 3] = True
    tortuosity.write_raster(tmp_path / "p.fda", np.asfortranarray(phase))
    back = tortuosity.read_raster(tmp_path / "p.fda")
    assert back.dtype == np.uint8 and back[1, 2, 3] == 255 and back.sum() == 255
    big = np.arange(6, dtype=">i4").reshape(2, 3)
    tortuosity.write_raster(tmp_path / "b.fda", big)
    np.testing.assert_array_equal(tortuosity.read_raster(tmp_path / "b.fda"), big)


def test_existing_file_replaced_only_when_asked(tmp_path):
    path = tmp_path / "r.fda"
    path.write_bytes(b"keep")
    with pytest.raises(FileExistsError, match="overwrite=True"):
        tortuosity.write_raster(path, np.zeros((2, 2, 2), np.uint8))
    assert path.read_bytes() == b"keep"
    tortuosity.write_raster(path, np.ones((2, 2, 2), np.uint8), overwrite=True)
    assert tortuosity.read_raster(path).sum() == 8


def _fifo(path):
    os.mkfifo(path)


def _device(path):
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))


def _link(path):
    (path.parent / "target.fda").write_bytes(b"target")
    os.symlink(path.parent / "target.fda", path)


def _folder(path):
    path.mkdir()


@pytest.mark.parametrize("make, kind", [(_fifo, "a FIFO"), (_device, "a device"),
                                        (_link, "a symbolic link"), (_folder, "a folder")],
                         ids=["fifo", "device", "link", "folder"])
def test_only_regular_files_are_replaced(tmp_path, make, kind):
    """As on the command line: what is not a regular file stays, even with overwrite=True."""
    path = tmp_path / "r.fda"
    try:
        make(path)
    except PermissionError:
        pytest.skip(f"cannot make {kind} here")
    before = os.lstat(path)
    with pytest.raises(OSError, match=f"'{path}': {kind} stands at that name"):
        tortuosity.write_raster(path, np.zeros((2, 2), np.uint8), overwrite=True)
    after = os.lstat(path)
    assert (after.st_mode, after.st_ino) == (before.st_mode, before.st_ino)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["r.fda"] + (["target.fda"] if make is _link else []))
    if make is _link:
        assert (tmp_path / "target.fda").read_bytes() == b"target"


def test_failed_write_leaves_the_earlier_file_whole(tmp_path):
    """Complete or nothing: a file that cannot be written whole leaves the earlier one as it
    was and no temporary file (the file size limit stands for a full disk)."""
    path = tmp_path / "r.fda"
    path.write_bytes(b"earlier")
    script = (
        "import resource, signal, sys, numpy as np, tortuosity\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
        "try:\n"
        "    tortuosity.write_raster(sys.argv[1], np.zeros((64, 64, 64)), overwrite=True)\n"
        "except OSError as e:\n"
        "    print(e)\n"
        "    sys.exit(3)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, check=False)
    assert done.returncode == 3, done.stderr
    assert "File too large" in done.stdout
    assert path.read_bytes() == b"earlier"
    assert [p.name for p in tmp_path.iterdir()] == ["r.fda"]


def test_colour_file_reads_as_grey_mean(tmp_path):
    path = tmp_path / "colour.fda"
    planes = bytes([255, 0]) + bytes([255, 9]) + bytes([254, 3])
    path.write_bytes(struct.pack("<3i", 210, 2, 1) + planes)
    np.testing.assert_array_equal(tortuosity.read_raster(path), [[254, 4]])


@pytest.mark.parametrize(
    "content, error, message",
    [
        (None, FileNotFoundError, "no raster file"),
        (b"abc", ValueError, "type code 0"),
        (struct.pack("<4i", 304, 1, 1, 1) + bytes(16), ValueError, "type code 304"),
        (b"text file\n", ValueError, "not a raster file"),
        (struct.pack("<4i", 300, 2, 2, 2) + bytes(7), OSError, "truncated"),
    ],
    ids=["missing", "short", "complex", "text", "truncated"],
)
def test_unreadable_files_raise(tmp_path, content, error, message):
    path = tmp_path / "bad.fda"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        tortuosity.read_raster(path)


@pytest.mark.parametrize(
    "array, message",
    [
        (np.zeros(4, np.uint8), "2D or 3D"),
        (np.zeros((2, 2, 2, 2), np.uint8), "2D or 3D"),
        (np.zeros((2, 2), np.int64), "got int64"),
        (np.zeros((2, 2), np.complex128), "got complex128"),
        (np.zeros((0, 3), np.uint8), r"the array \(0, 3\) holds no sample"),
        (np.zeros((2, 0, 3), bool), r"the array \(2, 0, 3\) holds no sample"),
    ],
)
def test_unwritable_arrays_raise(tmp_path, array, message):
    with pytest.raises(ValueError, match=message):
        tortuosity.write_raster(tmp_path / "x.fda", array)
    assert not (tmp_path / "x.fda").exists()


def test_unwritable_path_raises(tmp_path):
    with pytest.raises(OSError, match="cannot write"):
        tortuosity.write_raster(tmp_path / "no" / "such" / "dir.fda", np.zeros((2, 2), np.uint8))


@pytest.mark.parametrize("folder", ["/dev", "/proc"])
def test_folders_of_devices_or_system_entries_are_refused(folder):
    path = f"{folder}/tortuosity-python-probe-{os.getpid()}.fda"
    with pytest.raises(OSError, match="folder of devices or of the system's entries"):
        tortuosity.write_raster(path, np.zeros((2, 2), np.uint8))
    assert not os.path.lexists(path)
