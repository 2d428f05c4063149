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


def make_run(folder, lines=REPORT_LINES, planar=False, intensities=(0, 255)):
    (folder / "tortuosityPAR.xml").write_text(PARAMETERS)
    # The input (8 x 6 x 4 around the crop box) and the preview of the plane z = 0.
    sample = np.resize(np.array(intensities, dtype=np.uint8), (4, 6, 8))
    (folder / "sample.fda").write_bytes(raster_bytes(sample))
    preview = np.full((4, 6), 1.25)
    preview[0, :3] = 0.98
    preview[1, 0] = 0.99
    (folder / "preview.fda").write_bytes(raster_bytes(preview))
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
    # Histogram, scatter plot, M-coefficients, map slices, preview; each at the size it is
    # drawn.
    pictures = images(page)
    assert len(pictures) == 5 and page.count("<img") == 5
    for declared, actual in pictures:
        assert declared == actual
    assert "missing" not in page.replace(".missing", "")
    # The summary, with the comma numbers read as numbers.
    for text in ["sample", "from 1;2;0 to 6;5;3", "<th>starting points</th><td>3</td>",
                 "<th>M-scalar</th><td>1.05</td>", "0.25 s", "± 1e-05", "(6 x 4 x 4 voxels"]:
        assert text in page, text
    # Captions state what this run shows, and name the reference for what it is: two
    # intensities, so the obstacle-free chamfer distance.
    assert "levels off" not in page
    assert "Each pair's tortuosity against its obstacle-free chamfer distance" in page
    assert "Median 1.067, from 1 to 1.1." in page
    assert "the plane z = 0 of the crop box" in page
    assert "3 voxels are outside the phase (stored as 0.98), 1 in the phase but not reached" in page


def test_reference_in_the_mask_and_unknown(tmp_path):
    make_run(tmp_path, intensities=(0, 128, 255))
    assert report.main([str(tmp_path), "-o", str(tmp_path / "r.html")]) == 0
    page = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "tortuosity against its geodesic distance in the mask" in page
    (tmp_path / "sample.fda").unlink()
    assert report.main([str(tmp_path), "-o", str(tmp_path / "r.html")]) == 0
    page = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "files at hand do not tell which" in page


def rendered_colour(figure, axes, column, row):
    """The RGB colour drawn at the centre of voxel (column, row) of an image in `axes`."""
    figure.canvas.draw()
    pixels = np.asarray(figure.canvas.buffer_rgba())
    x, y = axes.transData.transform((column, row))
    return tuple(int(v) for v in pixels[int(round(pixels.shape[0] - y)), int(round(x)), :3])


def test_marks_are_drawn_in_their_own_colours_never_in_the_colour_map():
    from matplotlib.colors import to_rgba

    plt = report._matplotlib()
    values = np.array([[0.98, 0.99, 1.0, 1.5, 0.0]])
    marks = {"outside the phase": values == 0.98, "phase, not reached": values == 0.99,
             "no value": values == 0.0}
    figure, axes = plt.subplots(figsize=(5, 1), dpi=100)
    report._draw_plane(axes, values, marks, *report._value_range([(values, marks)]))
    viridis = [tuple(int(round(255 * c)) for c in plt.get_cmap("viridis")(t)[:3])
               for t in np.linspace(0, 1, 256)]
    for column, name in ((0, "outside the phase"), (1, "phase, not reached"), (4, "no value")):
        drawn = rendered_colour(figure, axes, column, 0)
        assert drawn == tuple(int(round(255 * c)) for c in to_rgba(report._MARKS[name])[:3])
        assert min(sum(abs(a - b) for a, b in zip(drawn, v)) for v in viridis) > 60
    # The two values span the colour map: 1 at its dark end, 1.5 at its bright end.
    for column, end in ((2, viridis[0]), (3, viridis[-1])):
        assert max(abs(a - b) for a, b in zip(rendered_colour(figure, axes, column, 0), end)) <= 1
    plt.close(figure)


def test_distance_from_the_inlet_keeps_its_zeros_on_the_inlet():
    # 2D, inlet along x: column 0 is the inlet; (row 1, column 0) is solid; (row 0, column 2)
    # is phase the inlet does not reach.
    phase = np.array([[True, True, True], [False, True, True]])
    din = np.array([[0.0, 1.0, 0.0], [0.0, 1.0, 2.0]])
    marks = report._face_marks("_din", din, phase, "x")
    assert marks["outside the phase"].tolist() == [[False, False, False], [True, False, False]]
    assert marks["phase, not reached"].tolist() == [[False, False, True], [False, False, False]]
    # The inlet voxel at distance 0 is a value: no mark covers it.
    assert not report._marked(marks)[0, 0]
    # Without the phase, a zero cannot be told from the solid: every zero has no value.
    assert report._face_marks("_din", din, None, "x")["no value"][0, 0]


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
    assert len(images(page)) == 3  # the pairs that are there and the preview
    # No report at all, and a map that is not a raster file.
    (tmp_path / "report.txt").unlink()
    (tmp_path / "map.fda").write_bytes(b"\x01\x02")
    assert report.main([str(tmp_path), "-o", str(out)]) == 0
    page = out.read_text(encoding="utf-8")
    assert re.search(r"Run report .*report\.txt</code> does not exist", page)
    assert "cannot be read: too short for a raster file header" in page
    # Only the preview, whose plane the missing report cannot tell.
    assert len(images(page)) == 1 and "Which plane it shows cannot be told" in page


def test_planar_run_and_points_from_the_point_file(tmp_path):
    # Without the pair table, the points come from the point file, moved by the crop offset.
    lines = [line for line in REPORT_LINES if line.count(";") != 8 and "(x_n" not in line]
    make_run(tmp_path, lines, planar=True)
    assert report.main([str(tmp_path), "-o", str(tmp_path / "r.html")]) == 0
    page = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "distTorPair" in page and "(4 x 6 voxels" in page
    assert "Starting points from the point file" in page
    assert len(images(page)) == 3  # M-coefficients, the map and the preview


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
    (tmp_path / "s_faces_z_din.fda").write_bytes(
        raster_bytes(np.linspace(0.0, 2.0, 96).reshape(4, 4, 6)))
    # No parameter file: the face summaries alone; their figures also as files.
    assert report.main([str(tmp_path), "--figures", str(tmp_path / "figures")]) == 0
    assert sorted(p.name for p in (tmp_path / "figures").iterdir()) == [
        "s_faces_z_map.png", "s_faces_z_outlet_tortuosities.png"]
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "No point run shown: the folder holds no parameter file" in page
    assert "does not percolate along x" in page
    assert "mean 1.2, median 1.1, std 0.1, min 1, max 1.6" in page
    assert re.search(r"Face-to-face per-voxel map: .*s_faces_x_map\.fda</code> does not exist",
                     page)
    # d_in is not drawn while its input is missing: its inlet zeros would look like the solid.
    assert re.search(r"s_faces_z_din\.fda</code>\) is not drawn.*s\.fda</code> is not found",
                     page)
    pictures = images(page)
    assert len(pictures) == 2  # outlet histogram and map slice along z
    assert all(declared == actual for declared, actual in pictures)
    # One table of the axes, 4 significant digits; the length in voxel size units.
    assert "<h2>Face to face: s.fda</h2>" in page
    rows = re.findall(r"<tr><td>([xyz])</td><td>([^<]*)</td><td>(yes|no)</td><td>([^<]*)</td>",
                      page)
    unknown = "7.5 (in the units of the voxel size, not given)"
    # "voxel" says that lengths count voxels: no unit for a scale bar.
    assert report._unit_of({"unit": "voxel"}) is None and report._unit_of({"unit": "um"}) == "µm"
    assert rows == [("x", unknown, "no", "none"), ("z", unknown, "yes", "1.2")]
    assert "7.5 (in the units of the voxel size, not given)" in page

    # With the input, a unit and a parameter file of another name, d_in is drawn with a scale
    # bar and the point run is found.
    (tmp_path / "s.fda").write_bytes(raster_bytes(np.resize(np.array([0, 9], np.uint8),
                                                            (4, 4, 6))))
    for summary in (z, x):
        summary["unit"] = "um"
        (tmp_path / f"s_faces_{summary['axis']}.json").write_text(json.dumps(summary))
    make_run(tmp_path)
    (tmp_path / "tortuosityPAR.xml").rename(tmp_path / "run.xml")
    assert report.main([str(tmp_path)]) == 0
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "the point run is read from <code>run.xml</code>" in page
    assert "d_in, the geodesic distance from the inlet face in the phase (in µm)" in page
    assert "<td>7.5 µm</td>" in page
    # A run that chose its phase by another rule (--phase V) has another phase voxel count:
    # d_in is then not drawn rather than drawn with a wrong phase.
    json_path = str(tmp_path / "s_faces_z.json")
    assert report._face_phase(dict(z, phase_voxels=48), json_path)[0].sum() == 48
    phase, why = report._face_phase(dict(z, phase_voxels=20), json_path)
    assert phase is None and "is not the run's (20 voxels" in why


def test_folder_of_tortuosity_points(tmp_path):
    # tortuosity points writes report.txt, results.json and mean_map.fda into its --out
    # folder, without a parameter file; the input is named as given, from the folder above.
    make_run(tmp_path)
    out = tmp_path / "sample_points"
    out.mkdir()
    (tmp_path / "report.txt").rename(out / "report.txt")
    (tmp_path / "map.fda").rename(out / "mean_map.fda")
    (tmp_path / "tortuosityPAR.xml").unlink()
    results = {"input": "sample.fda", "phase": None, "points": 3, "m_scalar": 1.05}
    (out / "results.json").write_text(json.dumps(results))
    assert report.main([str(out)]) == 0
    page = (out / "report.html").read_text(encoding="utf-8")
    assert "No point run shown" not in page and "Preview slice" not in page
    assert "<th>starting points</th><td>3</td>" in page
    assert "against its obstacle-free chamfer distance" in page
    assert len(images(page)) == 4
    # With --phase V the input's intensities do not tell whether a mask bounded the reference.
    (out / "results.json").write_text(json.dumps(dict(results, phase=1)))
    assert report.main([str(out)]) == 0
    assert "files at hand do not tell which" in (out / "report.html").read_text(encoding="utf-8")


def points_folder(tmp_path, results):
    """The folder tortuosity points writes, its results.json holding `results` besides the
    keys every version writes."""
    make_run(tmp_path)
    out = tmp_path / "sample_points"
    out.mkdir()
    (tmp_path / "report.txt").rename(out / "report.txt")
    (tmp_path / "map.fda").rename(out / "mean_map.fda")
    (tmp_path / "tortuosityPAR.xml").unlink()
    results = dict({"input": "sample.fda", "phase": None, "points": 3, "m_scalar": 1.05},
                   **results)
    (out / "results.json").write_text(json.dumps(results))
    return out


# Distances in the run's unit, "voxels" only for an uncalibrated image; the phase named in
# headings and captions when the run says it, nothing when it does not; the range to quote.
@pytest.mark.parametrize("results, present, absent", [
    ({"unit": "um", "spacing": [0.5, 0.5, 0.5], "phase_rule": "value 1",
      "voxel_size_source": "file calibration"},
     ["distance between the points (µm)",
      "<h2>Run (phase: value 1)</h2>", "<h2>Pair tortuosities (phase: value 1)</h2>",
      "<th>phase</th><td>value 1</td>", "the pairs join points of the phase of value 1",
      "starting points in the phase of value 1", "of the phase of value 1, three planes",
      "0.5, 0.5, 0.5 (x, y, z) µm, from the file&#x27;s calibration"],
     ["(voxels)", "voxels)"]),
    ({"unit": "voxel", "spacing": [1, 1, 1], "phase_rule": "nonzero voxels",
      "voxel_size_source": "none"},
     ["distance between the points (voxels)",
      "<h2>Run (phase: nonzero voxels)</h2>", "not stated, lengths count voxels"],
     ["µm"]),
    ({"unit": None, "spacing": [2, 2, 2], "voxel_size_source": "--spacing"},
     ["between the points (units of the voxel size)", "2, 2, 2 (x, y, z); no unit given, given "
      "by --spacing", "<h2>Run</h2>"],
     ["(voxels)", "phase:", "phase of"]),
    ({}, ["between the points (voxels)", "<h2>Run</h2>"], ["phase:", "phase of"]),
], ids=["calibrated", "uncalibrated", "size without unit", "older file"])
def test_units_phase_and_range_to_quote_of_a_points_folder(tmp_path, results, present, absent):
    out = points_folder(tmp_path, results)
    assert report.main([str(out)]) == 0
    page = (out / "report.html").read_text(encoding="utf-8")
    # M-scalar ± 2 half lengths, from the report's M-scalar 1.05 and half length 1e-05.
    present = present + ["<th>M-scalar to quote (M-scalar ± 2h)</th><td>1.05 ± 2e-05 (1.04998 "
                         "to 1.05002): 2 half lengths h"]
    for text in present:
        assert text in page, text
    for text in absent:
        assert text not in page, text


# A run from a parameter file: its Spacing setting gives a voxel size without a unit.
@pytest.mark.parametrize("setting, present", [
    ("", ["no Spacing setting in the parameter file: lengths count voxels",
          "distance between the points (voxels)"]),
    ('<Spacing Value="0.5,0.5,2"/>', ["0.5, 0.5, 2 (x, y, z); no unit given (the Spacing setting)",
                                     "distance between the points (units of the voxel size)"]),
])
def test_units_of_a_parameter_file_run(tmp_path, setting, present):
    make_run(tmp_path)
    (tmp_path / "tortuosityPAR.xml").write_text(PARAMETERS.replace("</Parameters>",
                                                                   setting + "</Parameters>"))
    assert report.main([str(tmp_path)]) == 0
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    for text in present:
        assert text in page, text


@pytest.mark.parametrize("rule, phase", [
    ("value 0", [1, 0, 0, 0, 0, 0]),
    ("value 256", [0, 0, 0, 0, 1, 0]),  # --phase compares the whole sample
    ("values 1 to 2", [0, 1, 1, 0, 0, 0]),
    ("nonzero voxels", [0, 1, 1, 1, 0, 1]),  # the host rule reads the low 8 bits
    ("values other than 0 and 255", [0, 1, 1, 0, 0, 1]),
    ("value one", None),
    ("the solid", None),
])
def test_phase_by_the_rule_the_run_names(rule, phase):
    volume = np.array([0, 1, 2, 255, 256, 257], dtype=np.int32)
    got = report._phase_by_rule(volume, rule)
    assert (got is None) if phase is None else got.tolist() == [bool(v) for v in phase]


def test_face_summary_of_a_label_image_names_its_phase_and_draws_it(tmp_path):
    # A label image (0, 1, 2) measured with --phase 0: its intensities alone would give the
    # labels 1 and 2 as the phase; the summary's rule gives the right one, so d_in is drawn.
    labels = np.resize(np.array([0, 1, 2], np.uint8), (4, 4, 6))
    (tmp_path / "s.fda").write_bytes(raster_bytes(labels))
    summary = {"input": "s.fda", "axis": "z", "spacing": [0.5, 0.5, 2], "unit": "um",
               "size": [6, 4, 4], "length": 6.0, "percolating": True, "phase_rule": "value 0",
               "phase_voxels": int((labels == 0).sum()), "voxel_size_source": "file calibration",
               "outlet_tortuosity": {"mean": 1.2, "median": 1.1, "std": 0.1, "min": 1.0,
                                     "max": 1.6, "histogram": {"edges": [1.0, 1.3, 1.6],
                                                               "counts": [3, 1]}}}
    din = np.where(labels == 0, np.linspace(0.0, 6.0, 96).reshape(4, 4, 6), 0.0)
    for suffix, values in (("_map", np.where(labels == 0, 1.1, 0.0)), ("_din", din)):
        (tmp_path / f"s_faces_z{suffix}.fda").write_bytes(raster_bytes(values))
    (tmp_path / "s_faces_z.json").write_text(json.dumps(summary))
    assert report.main([str(tmp_path)]) == 0
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    for text in ["<h2>Face to face: s.fda (phase: value 0)</h2>", "<th>phase</th><td>value 0</td>",
                 "d_in the geodesic distance in the phase of value 0 from the whole inlet face",
                 "outlet voxels of the phase of value 0 reached from the inlet",
                 "<td>6 µm</td>", 'alt="d_in (µm);', "The scale bar is in µm."]:
        assert text in page, text
    assert "(voxels)" not in page and "is not drawn" not in page
    # Without its rule (an older summary) the phase of the intensities is not the run's: d_in
    # is left out rather than drawn on the wrong voxels, and the phase is not named.
    del summary["phase_rule"]
    (tmp_path / "s_faces_z.json").write_text(json.dumps(summary))
    assert report.main([str(tmp_path)]) == 0
    page = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "<h2>Face to face: s.fda</h2>" in page and "phase:" not in page
    assert "is not drawn" in page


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
    assert len(images((tmp_path / "report.html").read_text(encoding="utf-8"))) == 5
