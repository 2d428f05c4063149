#!/usr/bin/env python3
"""Cost of the face-to-face mode against one point of the point run, measured side by side on
the same synthetic porous volume (400^3 by default), with the memory of the face mode per voxel.

The cost of one point is the difference of the run times (the report's "Completed computation"
line, loading included) of a run with 3 points and a run with 1 point, divided by 2, so that
loading and the per-run tables cancel out. The face mode's cost is its "seconds" (loading and
both maps) and its wall time, with all threads and with one.

Usage: bench/faces_ratio.py [BUILD_DIR] [--size N] [--threads N]
BUILD_DIR holds app/tortuosity and tools/fda (default build/release).
"""
import argparse
import json
import os
import re
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build/release")
parser.add_argument("--size", type=int, default=400)
parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
args = parser.parse_args()
tool = os.path.abspath(os.path.join(args.build, "app", "tortuosity"))
fda = os.path.abspath(os.path.join(args.build, "tools", "fda"))
n = args.size

PARAMETERS = """<Parameters>
  <IN Value="sample.fda"/><FileName Value="bench"/><IN2 Value="{points}"/>
  <Plan3D Value="0"/><Axe3D Value="0"/><img Value="false"/><center Value="false"/>
  <proj Value="false"/><distTorPair Value="true"/><savePerPts Value="false"/>
  <Tor3DMapS Value="false"/><FileDirSave Value="./"/><path Value="false"/>
  <OUTPREV Value="preview.fda"/><Export Value="report.txt"/><OUT Value="map.fda"/>
</Parameters>
"""


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def point_run_seconds(work, count):
    points = f"points{count}.txt"
    run([fda, "points", "sample.fda", points, "--count", str(count), "--seed", "1", "--force"],
        work)
    with open(os.path.join(work, "run.xml"), "w") as f:
        f.write(PARAMETERS.format(points=points))
    run([tool, "--params", "run.xml", "--threads", str(args.threads)], work)
    with open(os.path.join(work, "report.txt")) as f:
        report = f.read()
    return float(re.search(r"time = ([0-9.]+) sec", report).group(1))


def faces(work, threads):
    start = time.perf_counter()
    timed = subprocess.run(["/usr/bin/time", "-f", "%M", tool, "faces", "sample.fda", "--axis",
                            "z", "--threads", str(threads), "--force"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    max_rss_kib = int(timed.stderr.strip().splitlines()[-1])
    with open(os.path.join(work, "sample_faces_z.json")) as f:
        summary = json.load(f)
    return summary["seconds"], wall, max_rss_kib


with tempfile.TemporaryDirectory(dir=os.path.abspath(args.build)) as work:
    run([fda, "synth", "sample.fda", "--size", f"{n}x{n}x{n}", "--porosity", "0.45", "--radius",
         "4", "--seed", "7"], work)
    faces_all, wall_all, rss = faces(work, args.threads)
    faces_one, wall_one, _ = faces(work, 1)
    one = point_run_seconds(work, 1)
    three = point_run_seconds(work, 3)
    per_point = (three - one) / 2

voxels = n ** 3
print(f"volume {n}^3, porosity 0.45, axis z; point run and faces with {args.threads} threads")
print(f"point run: 1 point {one:.2f} s, 3 points {three:.2f} s, one point {per_point:.2f} s")
print(f"faces, {args.threads} threads: {faces_all:.2f} s (wall {wall_all:.2f} s), "
      f"{faces_all / per_point:.2f} point costs")
print(f"faces, 1 thread: {faces_one:.2f} s (wall {wall_one:.2f} s), "
      f"{faces_one / per_point:.2f} point costs")
print(f"faces memory: {rss / 1024:.0f} MiB peak, {rss * 1024 / voxels:.1f} bytes per voxel")
