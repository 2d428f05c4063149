#!/usr/bin/env python3
"""Cost of the face-to-face mode against one point of the point run, measured side by side on
the same synthetic porous volume (400^3 by default), with the memory of the face mode per voxel.

The cost of one point is the difference of the run times (the report's "Completed computation"
line, loading included) of a run with 3 points and a run with 1 point, divided by 2, so that
loading and the per-run tables cancel out. The face mode's cost is its "seconds" (loading and
both maps, without writing the outputs) and its wall time, with all threads and with one. The
measurements are interleaved and repeated (--rounds); the smallest time of each is kept, the
one least disturbed by other work on the machine. The processor times of the single-threaded
runs are printed too: on a shared machine they move less than wall times.

Usage: bench/faces_ratio.py [BUILD_DIR] [--size N] [--threads N] [--rounds N]
BUILD_DIR holds app/tortuosity and tools/fda (default build/release).
"""
import argparse
import json
import os
import re
import resource
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build/release")
parser.add_argument("--size", type=int, default=400)
parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
parser.add_argument("--rounds", type=int, default=3)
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


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(cmd, cwd):
    """Runs cmd; returns the processor time (user + system) it took."""
    before = cpu_seconds()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return cpu_seconds() - before


def point_run_seconds(work, count):
    points = f"points{count}.txt"
    run([fda, "points", "sample.fda", points, "--count", str(count), "--seed", "1", "--force"],
        work)
    with open(os.path.join(work, "run.xml"), "w") as f:
        f.write(PARAMETERS.format(points=points))
    cpu = run([tool, "--params", "run.xml", "--threads", str(args.threads)], work)
    with open(os.path.join(work, "report.txt")) as f:
        report = f.read()
    return float(re.search(r"time = ([0-9.]+) sec", report).group(1)), cpu


def faces(work, threads):
    start = time.perf_counter()
    before = cpu_seconds()
    timed = subprocess.run(["/usr/bin/time", "-f", "%M", tool, "faces", "sample.fda", "--axis",
                            "z", "--threads", str(threads), "--force"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    cpu = cpu_seconds() - before
    max_rss_kib = int(timed.stderr.strip().splitlines()[-1])
    with open(os.path.join(work, "sample_faces_z.json")) as f:
        summary = json.load(f)
    return summary["seconds"], wall, max_rss_kib, cpu


with tempfile.TemporaryDirectory(dir=os.path.abspath(args.build)) as work:
    run([fda, "synth", "sample.fda", "--size", f"{n}x{n}x{n}", "--porosity", "0.45", "--radius",
         "4", "--seed", "7"], work)
    rounds = []
    for _ in range(args.rounds):
        rounds.append((faces(work, args.threads), faces(work, 1), point_run_seconds(work, 1),
                       point_run_seconds(work, 3)))
    faces_all, wall_all = min(r[0][0] for r in rounds), min(r[0][1] for r in rounds)
    faces_one, wall_one = min(r[1][0] for r in rounds), min(r[1][1] for r in rounds)
    rss = max(r[0][2] for r in rounds)
    cpu_one_thread = min(r[1][3] for r in rounds)
    one = min(r[2][0] for r in rounds)
    three = min(r[3][0] for r in rounds)
    per_point = (three - one) / 2
    cpu_per_point = min((r[3][1] - r[2][1]) / 2 for r in rounds)

voxels = n ** 3
print(f"volume {n}^3, porosity 0.45, axis z; point run with {args.threads} threads; "
      f"smallest of {args.rounds} rounds")
print(f"point run: 1 point {one:.2f} s, 3 points {three:.2f} s, one point {per_point:.2f} s")
print(f"faces, {args.threads} threads: {faces_all:.2f} s (wall {wall_all:.2f} s), "
      f"{faces_all / per_point:.2f} point costs")
print(f"faces, 1 thread: {faces_one:.2f} s (wall {wall_one:.2f} s), "
      f"{faces_one / per_point:.2f} point costs")
print(f"processor time (user + system), less disturbed by other work: one point "
      f"{cpu_per_point:.2f} s, faces on 1 thread {cpu_one_thread:.2f} s (writing the outputs "
      f"included), {cpu_one_thread / cpu_per_point:.2f} point costs")
print(f"faces memory: {rss / 1024:.0f} MiB peak, {rss * 1024 / voxels:.1f} bytes per voxel")
