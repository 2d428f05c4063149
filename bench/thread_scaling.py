#!/usr/bin/env python3
"""Point runs at 1 and 2 threads and at the default thread count, side by side.

For each volume (`fda synth`, porosity 0.45, sphere radius 4; points from `fda points`) it runs
the tool with `--threads 1`, `--threads 2` and without `--threads` (the default), and prints
per run: wall and processor time (user + system), the per-voxel cost of a point (median time
between two points' first console lines, over the voxels of the cropped volume; at one
thread the cost of a point, with more the pace of the points), the fixed cost (the run less
its points at that pace, also in one-thread points) and the peak memory per
voxel (maximum resident set from /usr/bin/time -v); then the ratios of the wall times against
one thread, whether the outputs are the same bytes at every thread count (report without its
time line, final map, preview), and the per-voxel cost of a point at 400^3 against 200^3.

Before each run it reads the load average and prints it: wall-clock ratios mean something
only on a machine that does nothing else (a 1-minute load well below 1).

Usage: bench/thread_scaling.py [--build DIR] [--work DIR] [--quick | --huge] [--only NAME]
  --build DIR   build folder with app/tortuosity and tools/fda (default build/release)
  --work DIR    folder for the volumes and outputs (default: a new temporary folder)
  --quick       smoke check: 64^3 and 96^3 with 8 points each (well under a minute)
  --huge        adds 1000^3 with 8 points (three runs of several minutes each; about 23 GB
                of memory for two points in flight)
  --only NAME   one volume: 200, 400 or, with --huge, 1000 (64 or 96 with --quick)
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_benchmark as rb  # noqa: E402

VOLUMES = [("200", "200x200x200", 32), ("400", "400x400x400", 32)]
QUICK = [("64", "64x64x64", 8), ("96", "96x96x96", 8)]
HUGE = ("1000", "1000x1000x1000", 8)
SETTINGS = [("1 thread", ["--threads", "1"]), ("2 threads", ["--threads", "2"]),
            ("default", [])]


def load_line():
    one, five, fifteen = os.getloadavg()
    cores = os.cpu_count() or 1
    busy = "  (BUSY: wall times are not representative)" if one > 0.5 else ""
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {cores} cores{busy}"


def run_volume(tools, folder, name, size, n):
    print(f"== {name}: {size} voxels, porosity 0.45, {n} points", flush=True)
    volume = name + ".fda"
    subprocess.run([tools["fda"], "synth", volume, "--size", size, "--porosity", "0.45",
                    "--radius", "4", "--seed", "1", "--force"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    points = name + "_points.txt"
    subprocess.run([tools["fda"], "points", volume, points, "--count", str(n), "--seed", "1",
                    "--force"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    params, tags = rb.write_parameters(folder, name, volume, points)

    runs = {}
    results = {}
    for label, option in SETTINGS:
        # The outputs of the run before (8 GB of maps at 1000^3) are written back first: until
        # then their pages do not count as available memory, and the run would plan fewer
        # points in flight.
        os.sync()
        print(f"  {label}: {load_line()}", flush=True)
        wall, lines, rss, cpu = rb.timed_run([tools["tortuosity"], "--params", params, *option],
                                             folder)
        runs[label] = rb.Run(wall, lines, rss, cpu, n)
        results[label] = rb.outputs(folder, tags)
    voxels = rb.cropped_voxels(folder, tags)

    print(f"  cropped volume: {voxels} voxels")
    one = runs["1 thread"]
    for label, r in runs.items():
        # Points side by side print their lines as they are committed, one point's time
        # apart at most: the fixed cost is what the points' steady pace leaves of the run.
        fixed = r.wall - n * r.point
        print(f"  {label:9}: wall {r.wall:8.2f} s, processor {r.cpu:8.2f} s; "
              f"a point every {r.point:.3f} s = {r.point / voxels * 1e9:.1f} ns per voxel; "
              f"fixed {fixed:.2f} s = {fixed / one.point:.2f} one-thread points; peak "
              f"{r.rss / voxels:.1f} bytes per voxel ({r.rss / 2**30:.2f} GiB)")
    for label in ("2 threads", "default"):
        r = runs[label]
        print(f"  {label} against 1 thread: {one.wall / r.wall:.2f}x faster in wall time, "
              f"{r.cpu / one.cpu:.2f}x the processor time")
    same = all(results[label] == results["1 thread"] for label in results)
    print(f"  same bytes at every thread count: {'yes' if same else 'NO'}")
    print(flush=True)
    return one.point / voxels, same


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--work", default=None)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--quick", action="store_true")
    group.add_argument("--huge", action="store_true")
    parser.add_argument("--only", default=None, help="one volume: 200, 400 (64, 96 with --quick)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tools = {"tortuosity": os.path.join(build, "app", "tortuosity"),
             "fda": os.path.join(build, "tools", "fda")}
    for path in tools.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the targets tortuosity and fda")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("missing /usr/bin/time: run scripts/bootstrap")
    folder = os.path.abspath(args.work or tempfile.mkdtemp(prefix="tortuosity-threads."))
    os.makedirs(folder, exist_ok=True)
    print(f"work folder {folder}; {load_line()}", flush=True)

    volumes = QUICK if args.quick else VOLUMES + ([HUGE] if args.huge else [])
    if args.only:
        volumes = [v for v in volumes if v[0] == args.only]
        if not volumes:
            sys.exit(f"no volume {args.only}")
    per_voxel = {}
    all_same = True
    for name, size, n in volumes:
        per_voxel[name], same = run_volume(tools, folder, name, size, n)
        all_same = all_same and same
    if len(volumes) >= 2:
        small, large = volumes[0][0], volumes[1][0]
        print(f"per-voxel cost of a point, one thread: {large} against {small}: "
              f"{per_voxel[large] / per_voxel[small]:.2f}x")
    if args.huge and len(volumes) == 3:
        print(f"per-voxel cost of a point, one thread: 1000 against {small}: "
              f"{per_voxel['1000'] / per_voxel[small]:.2f}x")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
