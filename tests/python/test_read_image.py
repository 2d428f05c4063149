"""read_image: every format into a numpy array in [z, y, x] order, with the voxel size the file
states in the same order."""

import os
import struct
import subprocess

import numpy as np
import pytest

import tortuosity


def tiff_bytes(pages, description=None, resolution=None, unit=1):
    """A little-endian, uncompressed, 8-bit TIFF of the 2D uint8 arrays `pages`; `description`
    (text, or bytes as they are) and `resolution` (pixels per unit along x and y, ResolutionUnit
    `unit`: 1 none, 2 inch, 3 centimetre) go with the first page."""
    height, width = pages[0].shape
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    for index, page in enumerate(pages):
        extra = bytearray()  # values too long for an entry: description and rationals
        entries = []
        ifd_at = len(out)

        def later(data):
            return len(extra), data

        first = index == 0
        tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
                (262, 3, 1, 1)]
        if first and description is not None:
            text = description if isinstance(description, bytes) else description.encode()
            tags.append((270, 2, len(text) + 1, later(text + b"\0")))
            extra += text + b"\0"
        tags += [(273, 4, 1, None), (277, 3, 1, 1), (278, 4, 1, height),
                 (279, 4, 1, page.size)]
        if first and resolution is not None:
            for tag, value in ((282, resolution[0]), (283, resolution[1])):
                tags.append((tag, 5, 1, later(struct.pack("<II", int(value * 1000), 1000))))
                extra += struct.pack("<II", int(value * 1000), 1000)
            tags.append((296, 3, 1, unit))
        count = len(tags)
        ifd_size = 2 + 12 * count + 4
        extra_at = ifd_at + ifd_size
        data_at = extra_at + len(extra)
        next_at = data_at + page.size if index + 1 < len(pages) else 0
        for tag, kind, n, value in tags:
            if tag == 273:
                value = data_at
            if isinstance(value, tuple):
                entries.append(struct.pack("<HHII", tag, kind, n, extra_at + value[0]))
            elif kind == 3:
                entries.append(struct.pack("<HHIHH", tag, kind, n, value, 0))
            else:
                entries.append(struct.pack("<HHII", tag, kind, n, value))
        out += struct.pack("<H", count) + b"".join(entries) + struct.pack("<I", next_at)
        out += extra + np.ascontiguousarray(page, np.uint8).tobytes()
    return bytes(out)


def npy(header, data=b""):
    """A version 1 NumPy file with the dictionary text `header`, as numpy pads it."""
    text = header.encode()
    text += b" " * ((-(10 + len(text) + 1)) % 64) + b"\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(text)) + text + data


def layers(shape):
    """uint8 volume whose voxel value encodes its index, to catch any reordering."""
    return (np.arange(np.prod(shape)) % 251).astype(np.uint8).reshape(shape)


def test_imagej_stack_gives_samples_and_spacing_in_numpy_order(tmp_path):
    volume = layers((3, 4, 5))
    path = tmp_path / "stack.tif"
    path.write_bytes(tiff_bytes(list(volume), "ImageJ=1.54f\nimages=3\nslices=3\n"
                                "unit=micron\nspacing=2.5\nloop=false\n", (2.0, 4.0)))
    array, info = tortuosity.read_image(path)
    assert array.dtype == np.uint8 and array.shape == (3, 4, 5)
    assert np.array_equal(array, volume)
    assert info == {"format": "TIFF", "spacing": (2.5, 0.25, 0.5), "unit": "um",
                    "spacing_source": "ImageJ calibration", "spacing_note": None}


def test_folder_of_slices_in_natural_order(tmp_path):
    volume = layers((11, 2, 3))
    folder = tmp_path / "slices"
    folder.mkdir()
    for z in range(11):
        (folder / f"s{z}.tif").write_bytes(tiff_bytes([volume[z]]))
    array, info = tortuosity.read_image(str(folder))
    assert np.array_equal(array, volume)
    assert info == {"format": "folder of TIFF slices", "spacing": None, "unit": "",
                    "spacing_source": "none", "spacing_note": None}


def test_npy_metaimage_and_raw(tmp_path):
    volume = layers((2, 3, 4)).astype(np.int16) - 100
    np.save(tmp_path / "a.npy", volume)
    array, info = tortuosity.read_image(tmp_path / "a.npy")
    assert array.dtype == np.int32 and np.array_equal(array, volume)
    assert info["spacing"] is None

    header = ("ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementSpacing = 0.5 0.25 2\n"
              "ElementType = MET_SHORT\nElementDataFile = LOCAL\n")
    (tmp_path / "a.mha").write_bytes(header.encode() + volume.astype("<i2").tobytes())
    array, info = tortuosity.read_image(tmp_path / "a.mha")
    assert np.array_equal(array, volume)
    assert info == {"format": "MetaImage", "spacing": (2.0, 0.25, 0.5), "unit": "",
                    "spacing_source": "MetaImage ElementSpacing", "spacing_note": None}

    (tmp_path / "a.bin").write_bytes(volume.astype(np.float32).tobytes())
    array, _ = tortuosity.read_image(tmp_path / "a.bin", shape=(2, 3, 4), dtype=np.float32)
    assert array.dtype == np.float32 and np.array_equal(array, volume)
    plane, _ = tortuosity.read_image(tmp_path / "a.bin", shape=(6, 4), dtype="float32")
    assert plane.shape == (6, 4)


@pytest.mark.parametrize("resolution, unit, spacing, source, note", [
    ((72, 72), 2, None, "none",
     "a resolution of 72 dots per inch, a screen default, not a voxel size"),
    ((300, 300), 2, None, "none",
     "a resolution of 300 dots per inch, a print setting, not a voxel size"),
    ((2000, 1000), 3, (10.0, 5.0), "TIFF resolution", None),
    ((2000, 2000), 1, None, "none",
     "a resolution of 2000 pixels per unit with no unit named, not a voxel size"),
], ids=["72-dpi", "300-dpi", "per-centimetre", "no-unit"])
def test_resolution_tags_give_a_voxel_size_only_in_centimetres(tmp_path, resolution, unit,
                                                                 spacing, source, note):
    path = tmp_path / "plane.tif"
    path.write_bytes(tiff_bytes([layers((2, 3))], None, resolution, unit))
    _, info = tortuosity.read_image(path)
    assert info["spacing"] == spacing and info["spacing_source"] == source
    assert info["spacing_note"] == note
    assert info["unit"] == ("um" if spacing else "")


@pytest.mark.parametrize("dtype", [">u2", "<u2", ">i4", ">f4", "<f8"])
def test_raw_samples_in_the_byte_order_of_the_dtype(tmp_path, dtype):
    # Every sample's two low bytes differ, so that a swap shows.
    native = np.dtype(dtype).newbyteorder("=")
    volume = (layers((2, 3, 4)).astype(np.int32) * 256 + 7).astype(native)
    (tmp_path / "s.raw").write_bytes(volume.astype(dtype).tobytes())
    array, _ = tortuosity.read_image(tmp_path / "s.raw", shape=(2, 3, 4), dtype=dtype)
    assert array.dtype.isnative and np.array_equal(array, volume)


def test_imagej_unit_in_latin1_reads_as_micrometres(tmp_path):
    path = tmp_path / "latin1.tif"
    path.write_bytes(tiff_bytes([layers((4, 5))], b"ImageJ=1.54f\nunit=\xb5m\nspacing=3\n",
                                (2.0, 2.0)))
    _, info = tortuosity.read_image(path)
    assert info["spacing"] == (0.5, 0.5) and info["unit"] == "um"


def test_refusal_quoting_bytes_that_are_not_utf8_names_the_file(tmp_path):
    path = tmp_path / "odd.mha"
    path.write_bytes(b"ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_\xb5\n"
                     b"ElementDataFile = LOCAL\n" + bytes(4))
    with pytest.raises(OSError) as caught:
        tortuosity.read_image(path)
    assert str(path) in str(caught.value) and "MET_\\xb5" in str(caught.value)


@pytest.mark.parametrize("make, kind", [
    (lambda p: p.symlink_to("gone.tif"), "a dangling symbolic link"),
    (lambda p: os.mkfifo(p), "a FIFO"),
    (lambda p: p.mkdir(), "a folder"),
])
def test_entry_named_like_a_slice_that_is_no_file_refuses_the_folder(tmp_path, make, kind):
    folder = tmp_path / "slices"
    folder.mkdir()
    for z in range(2):
        (folder / f"s{z}.tif").write_bytes(tiff_bytes([layers((2, 3))]))
    make(folder / "s2.tif")
    with pytest.raises(OSError, match=f"'s2.tif' is named like a slice but is {kind}") as caught:
        tortuosity.read_image(folder)
    assert str(folder) in str(caught.value)


@pytest.mark.parametrize("name, content, error, words", [
    ("none.tif", None, FileNotFoundError, "no such file"),
    ("odd.dat", b"hello", ValueError, "unknown format"),
    ("twice.npy", npy("{'descr': '|u1', 'fortran_order': False, 'shape': (1, 1), "
                      "'shape': (1, 2)}", b"\x01\x02"), OSError, "repeats the key 'shape'"),
    ("empty.npy", npy("{'descr': '|u1', 'fortran_order': False, 'shape': (0, 2)}"), OSError,
     "the image is empty"),
])
def test_refusals_name_the_file_and_reason(tmp_path, name, content, error, words):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=words) as caught:
        tortuosity.read_image(path)
    assert str(path) in str(caught.value)


def test_fda_converts_a_slice_folder_keeping_the_voxel_size(tmp_path):
    fda = os.environ.get("TORT_FDA")
    if not fda:
        pytest.skip("TORT_FDA is not set")
    folder = tmp_path / "slices"
    folder.mkdir()
    volume = layers((3, 4, 5))
    for z in range(3):
        (folder / f"img_{z + 1}.tif").write_bytes(
            tiff_bytes([volume[z]], "ImageJ=1.54f\nunit=nm\nspacing=3\n", (0.5, 0.5)))
    subprocess.run([fda, "convert", str(folder), str(tmp_path / "stack.tif")], check=True,
                   capture_output=True)
    array, info = tortuosity.read_image(tmp_path / "stack.tif")
    assert np.array_equal(array, volume)
    assert info["spacing"] == (3.0, 2.0, 2.0) and info["unit"] == "nm"


# The one check of a voxel size, for sizes files state and sizes given to the functions alike:
# a TIFF is read in voxels with a note naming the field and the value, a MetaImage is refused
# naming them, spacing= raises. No size ever stands in for one that fails.
@pytest.mark.parametrize("value", ["0", "-2", "NaN", "inf", "1e308", "1e-320"])
def test_every_voxel_size_goes_through_one_check(tmp_path, value):
    fault = f"'{value}', not a voxel size from 1e-100 to 1e100"
    path = tmp_path / "stack.tif"
    path.write_bytes(tiff_bytes([layers((2, 3))] * 2,
                                f"ImageJ=1.54f\nimages=2\nslices=2\nunit=um\nspacing={value}\n",
                                (2.0, 2.0)))
    _, info = tortuosity.read_image(path)
    assert info["spacing"] is None and info["spacing_source"] == "none"
    assert info["spacing_note"] == "ImageJ spacing " + fault

    path.write_bytes(tiff_bytes([layers((2, 3))] * 2,
                                '<OME><Image><Pixels SizeZ="2" PhysicalSizeX="0.5" '
                                f'PhysicalSizeZ="{value}"/></Image></OME>'))
    _, info = tortuosity.read_image(path)
    assert info["spacing"] is None and info["spacing_note"] == "OME PhysicalSizeZ " + fault

    mha = tmp_path / "scan.mha"
    mha.write_bytes(b"ObjectType = Image\nNDims = 2\nDimSize = 2 2\n"
                    + f"ElementSpacing = 1 {value}\n".encode()
                    + b"ElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + bytes(4))
    with pytest.raises(OSError) as caught:
        tortuosity.read_image(mha)
    assert str(mha) in str(caught.value) and "ElementSpacing " + fault in str(caught.value)

    with pytest.raises(ValueError, match="1e-100 to 1e100"):
        tortuosity.geodesic_distance(np.ones((3, 3, 3), bool), (0, 0, 0),
                                     spacing=(1.0, 1.0, float(value)))


def test_a_size_in_a_unit_not_known_is_not_used(tmp_path):
    path = tmp_path / "stack.tif"
    path.write_bytes(tiff_bytes([layers((2, 3))] * 2,
                                '<OME><Image><Pixels SizeZ="2" PhysicalSizeX="0.5" '
                                'PhysicalSizeZ="200" PhysicalSizeZUnit="\u00c5"/></Image></OME>'))
    _, info = tortuosity.read_image(path)
    assert info["spacing"] is None
    assert info["spacing_note"] == ("OME PhysicalSizeZUnit '\u00c5', not a length unit known "
                                    "here (nm, um, mm, cm, m, in)")
