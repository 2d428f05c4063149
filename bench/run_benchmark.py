#!/usr/bin/env python3
"""Whole tortuosity runs at user sizes, timed side by side with the straightforward scans.

For each volume (made with `fda synth`, points with `fda points`) it runs the tool on one
thread and on every core, and tort_reference_run (the same run with the chamfer scans going on
until a pass changes nothing), then prints:
  - whole-run and per-point time of the run against the scans, and their ratio;
  - the per-voxel cost of a point (median point time / voxels of the cropped volume);
  - the fixed cost: the whole run minus N median points (loading, points, first-point table,
    summary), also as a number of points;
  - peak memory per voxel (maximum resident set from /usr/bin/time -v);
  - the thread scaling (one thread against every core);
  - whether the outputs are the same bytes (report without its time line, final map, preview).

Usage: bench/run_benchmark.py [--build DIR] [--work DIR] [--threads N] [--reference-points K]
                              [--only NAME] [--huge]
  --build DIR            build folder with app/tortuosity, tools/fda and
                         bench/tort_reference_run (default build/release)
  --work DIR             folder for the volumes and outputs (default: a new temporary folder)
  --threads N            thread count of the parallel runs (default: every core)
  --reference-points K   run the scans on the first K points only for volumes of 50 million
                         voxels and more, and extrapolate their whole run (default 2; 0: all)
  --only NAME            run one volume: 200, 200mask, 400, planar
  --huge                 the opt-in target instead: 1000^3 with 8 points on --threads
                         threads only, no scans (they would take days); needs about 22 GB of
                         memory
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

VOLUMES = {
    # name: (size, points, mask)
    "200": ("200x200x200", 32, False),
    "200mask": ("200x200x200", 32, True),
    "400": ("400x400x400", 32, False),
    "planar": ("2000x2000", 32, False),
}
HUGE = ("1000x1000x1000", 8, False)


def parse_args():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--work", default=None)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--reference-points", type=int, default=2)
    parser.add_argument("--only", choices=sorted(VOLUMES), default=None)
    parser.add_argument("--huge", action="store_true")
    return parser.parse_args()


def fda_header(path):
    with open(path, "rb") as f:
        head = f.read(16)
    code = int.from_bytes(head[0:4], "little")
    w = int.from_bytes(head[4:8], "little")
    h = int.from_bytes(head[8:12], "little")
    z = int.from_bytes(head[12:16], "little") if code >= 300 else 1
    return code, w, h, z, (16 if code >= 300 else 12)


def add_mask(src, dst):
    """Three intensities: the pores become 128 (the phase), the solid of the lower half 255
    (in the mask, not in the phase), the rest stays 0 (outside the mask)."""
    code, w, h, z, header = fda_header(src)
    pores = bytes(range(256)).replace(b"\xff", b"\x80")  # 255 -> 128, 0 -> 0
    inside = pores.replace(b"\x00", b"\xff", 1)          # and 0 -> 255
    slab = w * h
    with open(src, "rb") as f, open(dst, "wb") as out:
        out.write(f.read(header))
        for k in range(z):
            data = f.read(slab)
            out.write(data.translate(inside if k < z // 2 else pores))


def write_parameters(folder, name, volume, points):
    path = os.path.join(folder, name + "PAR.xml")
    tags = {
        "IN": volume, "FileName": name, "IN2": points, "Plan3D": "0", "Axe3D": "0",
        "img": "false", "center": "false", "proj": "false", "distTorPair": "true",
        "savePerPts": "false", "Tor3DMapS": "false", "FileDirSave": "./", "path": "false",
        "OUTPREV": name + "_preview.fda", "Export": name + "_report.txt",
        "OUT": name + "_map.fda",
    }
    with open(path, "w") as f:
        f.write("<Parameters>\n")
        for tag, value in tags.items():
            f.write(f'  <{tag} Value="{value}"/>\n')
        f.write("</Parameters>\n")
    return path, tags


def timed_run(command, folder):
    """Runs `command` under /usr/bin/time -v; returns wall seconds, the time of each console
    line from the start, and the peak resident set in bytes."""
    log = os.path.join(folder, "time.log")
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", log, *command], cwd=folder,
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []
    for line in proc.stdout:
        lines.append((time.monotonic() - start, line.rstrip("\n")))
    proc.wait()
    wall = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed ({proc.returncode}); see {folder}")
    with open(log) as f:
        text = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", text).group(1))
              for kind in ("User", "System"))
    return wall, lines, rss * 1024, cpu


def point_times(lines, n):
    """Seconds of each point (from its "Point k/N" line to the next one, the last one to the
    summary's "points out" line), and the time of the first point's line and of that one."""
    marks = [t for t, text in lines if re.fullmatch(r"Point \d+/\d+", text)]
    end = [t for t, text in lines if re.fullmatch(r"\d+/\d+ points out", text)]
    marks = marks[:n] + end[:1]
    return [b - a for a, b in zip(marks, marks[1:])], marks[0], marks[-1]


def outputs(folder, tags):
    """Digests of the report (without its time line), the final map and the preview: the maps
    of a 1000^3 run weigh 8 GB, which the comparison must not hold in memory beside the next
    run."""
    def digest(name):
        h = hashlib.sha256()
        with open(os.path.join(folder, name), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 24), b""):
                h.update(chunk)
        return h.hexdigest()
    with open(os.path.join(folder, tags["Export"]), "rb") as f:
        report = b"".join(line for line in f if not line.startswith(b"Completed computation"))
    return report, digest(tags["OUT"]), digest(tags["OUTPREV"])


def cropped_voxels(folder, tags):
    with open(os.path.join(folder, tags["Export"]), "rb") as f:
        text = f.read().decode()
    lo = [int(v) for v in re.search(r"min X;Y;Z = (\d+);(\d+);(\d+)", text).groups()]
    hi = [int(v) for v in re.search(r"max X;Y;Z = (\d+);(\d+);(\d+)", text).groups()]
    return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1)


class Run:
    """Wall times of a run; the fixed cost is what comes before the first point and after the
    last one (loading, starting points, summary, final map)."""
    def __init__(self, wall, lines, rss, cpu, n):
        self.wall = wall
        self.rss = rss
        self.cpu = cpu
        self.points, self.first, last = point_times(lines, n)
        self.point = statistics.median(self.points)
        self.fixed = self.first + (wall - last)


def run_volume(args, tools, folder, name, size, n, mask):
    print(f"== {name}: {size} voxels, porosity 0.45, {n} points"
          + (", 3 intensities (mask)" if mask else ""), flush=True)
    volume = name + ".fda"
    subprocess.run([tools["fda"], "synth", volume, "--size", size, "--porosity", "0.45",
                    "--radius", "4", "--seed", "1", "--force"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    if mask:
        plain = os.path.join(folder, volume)
        volume = name + "_3.fda"
        add_mask(plain, os.path.join(folder, volume))
        os.remove(plain)
    points = name + "_points.txt"
    subprocess.run([tools["fda"], "points", volume, points, "--count", str(n), "--seed", "1",
                    "--force"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    params, tags = write_parameters(folder, name, volume, points)

    runs = {}
    results = {}
    for threads in [args.threads] if args.huge else sorted({1, args.threads}):
        wall, lines, rss, cpu = timed_run([tools["tortuosity"], "--params", params,
                                           "--threads", str(threads)], folder)
        runs[threads] = Run(wall, lines, rss, cpu, n)
        results[threads] = outputs(folder, tags)
    voxels = cropped_voxels(folder, tags)

    print(f"  cropped volume: {voxels} voxels")
    for threads, r in sorted(runs.items()):
        print(f"  run, {threads} thread(s): whole {r.wall:.2f} s (processor {r.cpu:.2f} s); "
              f"per point median {r.point:.3f} s (min {min(r.points):.3f}, max "
              f"{max(r.points):.3f}); per voxel of a point {r.point / voxels * 1e9:.1f} ns; "
              f"fixed {r.fixed:.2f} s = {r.fixed / r.point:.2f} points; peak memory "
              f"{r.rss / voxels:.1f} bytes per voxel ({r.rss / 2**30:.2f} GiB; the N x N "
              f"matrices take {16 * n * n} bytes)")
    if args.huge:
        return None
    one = runs[1]
    same_threads = all(results[t] == results[1] for t in results)
    if args.threads != 1:
        r = runs[args.threads]
        print(f"  thread scaling, {args.threads} threads against 1: whole run "
              f"{one.wall / r.wall:.2f}x, per point {one.point / r.point:.2f}x")
    print(f"  same bytes at every thread count: {'yes' if same_threads else 'NO'}")

    limit = args.reference_points if voxels >= 50_000_000 and args.reference_points > 0 else 0
    command = [tools["reference"], params] + ([str(limit)] if limit else [])
    wall, lines, rss, cpu = timed_run(command, folder)
    ref = Run(wall, lines, rss, cpu, limit or n)
    if limit:
        whole = ref.fixed + n * ref.point
        cpu = whole * ref.cpu / ref.wall
        print(f"  scans: per point median {ref.point:.2f} s over the first {limit} points; "
              f"whole run extrapolated to {n} points {whole:.1f} s")
    else:
        whole = ref.wall
        same = outputs(folder, tags) == results[1]
        print(f"  scans: whole {whole:.1f} s (processor {cpu:.1f} s); per point median "
              f"{ref.point:.2f} s; same bytes as the run: {'yes' if same else 'NO'}")
    print(f"  run against scans, one thread: whole run {whole / one.wall:.1f}x faster "
          f"({cpu / one.cpu:.1f}x in processor time), per point {ref.point / one.point:.1f}x "
          "faster")
    if args.threads != 1:
        r = runs[args.threads]
        print(f"  run against scans, {args.threads} threads: whole run {whole / r.wall:.1f}x "
              f"faster, per point {ref.point / r.point:.1f}x faster")
    print(flush=True)
    return runs, voxels


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    tools = {
        "tortuosity": os.path.join(build, "app", "tortuosity"),
        "fda": os.path.join(build, "tools", "fda"),
        "reference": os.path.join(build, "bench", "tort_reference_run"),
    }
    for path in tools.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build with -DTORT_BUILD_BENCHMARKS=ON")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("missing /usr/bin/time: run scripts/bootstrap")
    folder = os.path.abspath(args.work or tempfile.mkdtemp(prefix="tortuosity-bench."))
    os.makedirs(folder, exist_ok=True)
    print(f"work folder {folder}; {os.cpu_count()} cores; parallel runs on {args.threads} "
          "threads", flush=True)
    if args.huge:
        size, n, mask = HUGE
        run_volume(args, tools, folder, "huge", size, n, mask)
        return
    flat = {}
    for name, (size, n, mask) in VOLUMES.items():
        if args.only in (None, name):
            flat[name] = run_volume(args, tools, folder, name, size, n, mask)
    if "200" in flat and "400" in flat:
        (r200, v200), (r400, v400) = flat["200"], flat["400"]
        ratio = (r400[1].point / v400) / (r200[1].point / v200)
        print(f"flat scaling, one thread: per-voxel cost of a point at 400^3 is {ratio:.2f} "
              "times that at 200^3")


if __name__ == "__main__":
    main()
