#!/usr/bin/env python3
"""The cost of a point per voxel at 200^3 and 400^3 side by side, and their ratio; one bucket
at a time against several per pass.

Runs BM_PointPerVoxel of tort_benchmarks (one thread, porosity 0.45: the sweep of a point's
geodesic map and its per-voxel sums, maps reused from point to point as in a run) and prints,
per volume, the processor time and the wall time of a point over the voxels of the volume,
then the ratio 400^3 / 200^3. Then BM_BucketPasses: at 200^3, 300^3 and 400^3 the same maps
swept one bucket at a time and several buckets per pass, alternating map by map in one
process, and the median ratio of their processor times. Processor time is the figure to
compare on a shared machine; the load average is printed before the run.

Usage: bench/locality.py [path/to/tort_benchmarks] [extra benchmark options]
"""
import json
import os
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/tort_benchmarks"
extra = sys.argv[2:]
one, five, fifteen = os.getloadavg()
print(f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores")
out = subprocess.run(
    [binary, "--benchmark_filter=BM_PointPerVoxel/|BM_BucketPasses/", "--benchmark_format=json",
     *extra],
    check=True, capture_output=True, text=True).stdout
costs = {}
passes = []
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    if b["name"].startswith("BM_BucketPasses/"):
        passes.append((int(b["name"].split("/")[1]), b["one_ns"], b["several_ns"],
                       b["several_per_one"]))
        continue
    side = int(b["name"].split("/")[1])
    voxels = side ** 3
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    costs[side] = (b["cpu_time"] * scale / voxels, b["real_time"] * scale / voxels)
for side, (cpu, wall) in sorted(costs.items()):
    print(f"{side}^3: a point costs {cpu:.1f} ns per voxel of processor time ({wall:.1f} wall)")
if 200 in costs and 400 in costs:
    print(f"400^3 / 200^3 per voxel: {costs[400][0] / costs[200][0]:.2f} (processor), "
          f"{costs[400][1] / costs[200][1]:.2f} (wall)")
for side, one, several, ratio in passes:
    print(f"{side}^3 map, processor time per voxel: one bucket at a time {one:.1f} ns, several "
          f"per pass {several:.1f} ns, median several / one {ratio:.3f}")
