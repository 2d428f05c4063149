"""tortuosity.report: the run's files read as the tool and the host write them, and the page."""

import base64
import json
import math
import os
import re
import struct
import subprocess
import sys

import numpy as np
import pytest

import tortuosity
from tortuosity import report

PARAMETERS = """<?xml version="1.0" encoding="UTF-8"?>
<Parameters>
  <IN Value="sample.fda"/><FileName Value="sample"/><IN2 Value="points.txt"/>
  <img Value="false"/><distTorPair Value="true"/>
  <Export Value="report.txt"/><OUT Value="map.fda"/><OUTPREV Value="preview.fda"/>
</Parameters>
"""

# Three points; written by a run under a comma-decimal locale, lines ended by CR LF.
REPORT_LINES = [
    "File name: sample",
    "Resizing:",
    "min X;Y;Z = 1;2;0",
    "max X;Y;Z = 6;5;3",
    "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean distance; "
    "morphological tortuosity",
    "0;0;0;5;0;0;5,5;5;1,1",
    "0;0;0;0;3;3;4,24264068711928;4,24264068711928;1",
    "5;0;0;0;3;3;7;6,557438524302;1,06748078778906",
    "0/3 points out",
    "M-coefficients:",
    "1,05",
    "1,08333333333333",
    "1,03374039389453",
    "M-scalar = 1,05",
    "Half length confidence interval = 1E-05",
    "Completed computation (time = 0,25 sec)",
]


def raster_bytes(array):
    """A raster file of the tool, by hand: type code, W, H[, Z], then the samples."""
    codes = {np.dtype(np.uint8): 0, np.dtype(np.int32): 1, np.dtype(np.float32): 2,
             np.dtype(np.float64): 3}
    code = (200 if array.ndim == 2 else 300) + codes[array.dtype]
    header = struct.pack("<%di" % (array.ndim + 1), code, *reversed(array.shape))
    return header + array.astype(array.dtype.newbyteorder("<")).tobytes()


def make_run(folder, lines=REPORT_LINES, planar=False):
    (folder / "tortuosityPAR.xml").write_text(PARAMETERS)
    (folder / "report.txt").write_bytes("".join(line + "\r\n" for line in lines).encode())
    (folder / "points.txt").write_text("1;2;0\n6;2;0\n1;5;3\n")
    shape = (6, 4) if planar else (4, 4, 6)
    mean_map = np.linspace(1.0, 1.2, math.prod(shape)).reshape(shape)
    mean_map.flat[::5] = 0.0
    (folder / "map.fda").write_bytes(raster_bytes(mean_map))
    return folder


def images(page):
    """(width, height) attributes and the PNG's own size of every picture of the page."""
    found = []
    for match in re.finditer(r'<img src="data:image/png;base64,([^"]+)" width="(\d+)" '
                             r'height="(\d+)"', page):
        png = base64.b64decode(match.group(1))
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        found.append(((int(match.group(2)), int(match.group(3))),
                      struct.unpack(">2I", png[16:24])))
    return found


def test_page_of_a_complete_run(tmp_path, capsys):
    make_run(tmp_path)
    assert report.main([str(tmp_path), "-o", str(tmp_path / "out.html")]) == 0
    assert capsys.readouterr().out.strip() == str(tmp_path / "out.html")
    page = (tmp_path / "out.html").read_text(encoding="utf-8")
    # Self-contained: no script, no style sheet or picture fetched from anywhere.
    assert "<script" not in page and "<link" not in page and "url(" not in page
    assert not re.search(r'(src|href)="(?!data:)', page)
    # Histogram, scatter plot, M-coefficients, map slices; each at the size it is drawn.
    pictures = images(page)
    assert len(pictures) == 4 and page.count("<img") == 4
    for declared, actual in pictures:
        assert declared == actual
    assert "missing" not in page.replace(".missing", "")
    # The summary, with the comma numbers read as numbers.
    for text in ["sample", "from 1;2;0 to 6;5;3", "<th>starting points</th><td>3</td>",
                 "<th>M-scalar</th><td>1.05</td>", "0.25 s", "± 1e-05", "(6 x 4 x 4 voxels"]:
        assert text in page, text


def test_reading_the_report_under_a_comma_locale(tmp_path):
    make_run(tmp_path)
    r = report.read_run_report(tmp_path / "report.txt")
    assert r["file_name"] == "sample"
    assert r["crop_min"] == (1, 2, 0) and r["crop_max"] == (6, 5, 3)
    assert r["pairs"].shape == (3, 9)
    assert r["pairs"][0].tolist() == [0, 0, 0, 5, 0, 0, 5.5, 5, 1.1]
    assert r["coefficients"].tolist() == [1.05, 1.08333333333333, 1.03374039389453]
    assert (r["points_out"], r["points"]) == (0, 3)
    assert (r["m_scalar"], r["half_length"], r["seconds"]) == (1.05, 1e-05, 0.25)


@pytest.mark.parametrize("text, value", [
    ("1.05", 1.05), ("1,05", 1.05), ("2", 2.0), ("1E-05", 1e-05), ("1,5E+15", 1.5e15),
    ("-0,25", -0.25),
])
def test_numbers_in_either_decimal_separator(text, value):
    assert report._number(text) == value


@pytest.mark.parametrize("text", ["NaN", "nan", "-1.#IND", "n. def."])
def test_not_a_number_in_the_locales_words(text):
    assert math.isnan(report._number(text))


def test_missing_outputs_are_shown_as_missing(tmp_path):
    # A run stopped in the point loop: the report ends after the pair table and no map.
    make_run(tmp_path, REPORT_LINES[:7])
    (tmp_path / "map.fda").unlink()
    out = tmp_path / "r.html"
    assert report.main([str(tmp_path / "tortuosityPAR.xml"), "-o", str(out)]) == 0
    page = out.read_text(encoding="utf-8")
    assert "ends before the last line" in page
    assert "No M-coefficients" in page
    assert re.search(r"Final map .*map\.fda</code> does not exist", page)
    assert len(images(page)) == 2  # the pairs that are there
    # No report at all, and a map that is not a raster file.
    (tmp_path / "report.txt").unlink()
    (tmp_path / "map.fda").write_bytes(b"\x01\x02")
    assert report.main([str(tmp_path), "-o", str(out)]) == 0
    page = out.read_text(encoding="utf-8")
    assert re.search(r"Run report .*report\.txt</code> does not exist", page)
    assert "cannot be read: too short for a raster file header" in page
    assert images(page) == []


def test_planar_run_and_points_from_the_point_file(tmp_path):
    # Without the pair table, the points come from the point file, moved by the crop offset.
    lines = [line for line in REPORT_LINES if line.count(";") != 8 and "(x_n" not in line]
    make_run(tmp_path, lines, planar=True)
    assert report.main([str(tmp_path), "-o", str(tmp_path / "r.html")]) == 0
    page = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "distTorPair" in page and "(4 x 6 voxels" in page
    assert "Starting points from the point file" in page
    assert len(images(page)) == 2  # M-coefficients and the map


def test_face_to_face_summaries(tmp_path):
    z = {"input": "s.fda", "axis": "z", "spacing": [1, 1, 2.5], "size": [6, 4, 4],
         "length": 7.5, "percolating": True,
         "outlet_tortuosity": {"mean": 1.2, "median": 1.1, "std": 0.1, "min": 1.0, "max": 1.6,
                               "histogram": {"edges": [1.0, 1.2, 1.4, 1.6],
                                             "counts": [5, 2, 1]}},
         "connected_inlet_fraction": 0.75, "percolating_phase_fraction": 0.5, "seconds": 0.01}
    x = dict(z, axis="x", percolating=False, outlet_tortuosity=None)
    (tmp_path / "s_faces_z.json").write_text(json.dumps(z))
    (tmp_path / "s_faces_x.json").write_text(json.dumps(x))
    (tmp_path / "s_faces_z_map.fda").write_bytes(
        raster_bytes(np.linspace(0.0, 2.0, 96).reshape(4, 4, 6)))
    # No parameter file: the face summaries alone; their figures also as files.
    assert report.main([str(tmp_path), "--figures", str(tmp_path / "figures")]) == 0
    assert sorted(p.name for p in (tmp_path / "figures").iterdir()) == [
        "s_faces_z_map.png", "s_faces_z_outlet_tortuosities.png"]
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "does not percolate along x" in page
    assert "mean 1.2, median 1.1, std 0.1, min 1, max 1.6" in page
    assert re.search(r"Face-to-face map: .*s_faces_x_map\.fda</code> does not exist", page)
    pictures = images(page)
    assert len(pictures) == 2  # outlet histogram and map slice along z
    assert all(declared == actual for declared, actual in pictures)


def test_nothing_to_report(tmp_path, capsys):
    assert report.main([str(tmp_path)]) == 1
    assert "neither a parameter file" in capsys.readouterr().err
    (tmp_path / "aPAR.xml").write_text(PARAMETERS)
    (tmp_path / "bPAR.xml").write_text(PARAMETERS)
    assert report.main([str(tmp_path)]) == 1
    assert "several parameter files (aPAR.xml, bPAR.xml)" in capsys.readouterr().err


@pytest.mark.parametrize("dtype", [np.uint8, np.int32, np.float32, np.float64])
@pytest.mark.parametrize("shape", [(3, 5), (2, 3, 5)])
def test_pure_raster_reader_agrees_with_the_module(tmp_path, dtype, shape):
    array = (np.arange(math.prod(shape)) * 7 % 11).astype(dtype).reshape(shape)
    path = tmp_path / "r.fda"
    tortuosity.write_raster(path, array)
    pure = report.read_raster_file(path)
    assert pure.dtype == array.dtype and pure.shape == shape
    assert np.array_equal(pure, tortuosity.read_raster(path))
    path.write_bytes(path.read_bytes()[:-1])
    with pytest.raises(ValueError, match="the header announces"):
        report.read_raster_file(path)


def test_runs_from_the_sources_without_the_compiled_module(tmp_path):
    sources = os.path.join(os.path.dirname(__file__), "..", "..", "python")
    make_run(tmp_path)
    done = subprocess.run([sys.executable, "-m", "tortuosity.report", str(tmp_path)],
                          env=dict(os.environ, PYTHONPATH=sources), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(tmp_path / "report.html")
    assert len(images((tmp_path / "report.html").read_text(encoding="utf-8"))) == 4
