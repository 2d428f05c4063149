#!/usr/bin/env python3
"""Calibrated images against uncalibrated ones: the built `tortuosity points` and
`tortuosity faces` commands on the same synthetic volume with unit voxels, one voxel size
(5.345 along every axis) and sizes that differ ((1,1,2.5), (0.001,1,1), (1,1,20)), side by side
in one run, on one thread and on the default thread count.

For each volume (`fda synth`, porosity 0.45, sphere radius 4) and thread setting it runs every
spacing in turn, `--rounds` times over (interleaved, the smallest of each figure kept: the one
least disturbed by other work), and prints per run the wall time, the processor time (user +
system, of the command as a child process) and the peak memory (maximum resident set, from
/usr/bin/time) with its bytes per voxel, then the ratios of each to unit voxels. The 1-minute
load average is printed before each volume: with a load near or above the number of cores the
wall times and their ratios mean little, and the processor times are the figures to compare.

Usage: bench/spacing_ratios.py [--build DIR] [--sizes 200,400] [--points N] [--rounds N]
                               [--quick]
  --build DIR   build folder with app/tortuosity and tools/fda (default build/release)
  --sizes LIST  cube sides (default 200,400)
  --points N    starting points of `points` (default 2)
  --rounds N    repetitions of every run (default 1)
  --quick       smoke check: a 64^3 volume, one round
"""
import argparse
import os
import subprocess
import tempfile

SPACINGS = [("unit", None), ("5.345 x3", "5.345,5.345,5.345"), ("1,1,2.5", "1,1,2.5"),
            ("0.001,1,1", "0.001,1,1"), ("1,1,20", "1,1,20")]
THREADS = [("1 thread", ["--threads", "1"]), ("default", [])]


def load_line():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores"


def timed(cmd, cwd):
    """Runs cmd under /usr/bin/time; returns (wall s, processor s, peak KiB)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", *cmd], cwd=cwd, check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall, user, system, peak = done.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(peak)


def command(tool, which, spacing, threads, points):
    cmd = [tool, which, "sample.fda"]
    if which == "points":
        cmd += ["--count", str(points), "--seed", "1", "--out", "out_points"]
    else:
        cmd += ["--axis", "z", "--out", "out_faces"]
    if spacing:
        cmd += ["--spacing", spacing]
    return cmd + threads + ["--force"]


def run_volume(tools, folder, side, points, rounds):
    print(f"== {side}^3, porosity 0.45; points: {points} points; faces: axis z; {load_line()}",
          flush=True)
    subprocess.run([tools["fda"], "synth", "sample.fda", "--size", f"{side}x{side}x{side}",
                    "--porosity", "0.45", "--radius", "4", "--seed", "7", "--force"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)
    voxels = side ** 3
    for which in ("points", "faces"):
        for label, threads in THREADS:
            best = {}
            for _ in range(rounds):
                for name, spacing in SPACINGS:
                    got = timed(command(tools["tortuosity"], which, spacing, threads, points),
                                folder)
                    old = best.get(name)
                    best[name] = got if old is None else tuple(map(min, old, got))
            unit = best["unit"]
            print(f"  {which}, {label} ({load_line()}):")
            for name, _ in SPACINGS:
                wall, cpu, peak = best[name]
                print(f"    {name:10} wall {wall:7.2f} s  processor {cpu:7.2f} s  peak "
                      f"{peak / 1024:7.0f} MiB = {peak * 1024 / voxels:5.2f} B/voxel  | ratios "
                      f"wall {wall / unit[0]:.2f}  processor {cpu / unit[1]:.2f}  memory "
                      f"{peak / unit[2]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--sizes", default="200,400")
    parser.add_argument("--points", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    tools = {"tortuosity": os.path.abspath(os.path.join(args.build, "app", "tortuosity")),
             "fda": os.path.abspath(os.path.join(args.build, "tools", "fda"))}
    sizes = [64] if args.quick else [int(s) for s in args.sizes.split(",")]
    rounds = 1 if args.quick else args.rounds
    with tempfile.TemporaryDirectory(dir=os.path.abspath(args.build)) as folder:
        for side in sizes:
            run_volume(tools, folder, side, args.points, rounds)


if __name__ == "__main__":
    main()
