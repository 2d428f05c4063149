#!/usr/bin/env python3
"""Times tortuosity.point_tortuosity next to the command on the same volume and points.

The volume comes from `fda synth` (porosity 0.45) and the points from `fda points`, as in
run_benchmark.py. The command runs with --params; point_tortuosity runs in a child process of
its own on the phase read back from the same file, so that each side's peak memory can be
told apart. Both must give the same M-scalar and final map; the script checks that.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_vs_command.py \
        [--build build/release] [--size 200] [--points 8] [--threads 1]
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from geodesic_vs_mcp import peak_rss_bytes  # noqa: E402
from run_benchmark import timed_run, write_parameters  # noqa: E402


def child(folder, threads):
    import numpy as np
    import tortuosity

    phase = tortuosity.read_raster(os.path.join(folder, "volume.fda")) != 0
    points = [tuple(int(c) for c in line.split(";"))[::-1]
              for line in pathlib.Path(folder, "points.txt").read_text().split()]
    before = peak_rss_bytes()
    began = time.perf_counter()
    results = tortuosity.point_tortuosity(phase, points, threads=threads)
    seconds = time.perf_counter() - began
    np.save(os.path.join(folder, "python_map.npy"), results.mean_map)
    print(json.dumps({"seconds": seconds, "peak": peak_rss_bytes(), "before": before,
                      "m_scalar": f"{results.m_scalar:.14e}"}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--size", type=int, default=200)
    parser.add_argument("--points", type=int, default=8)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.threads)

    import numpy as np
    import tortuosity

    build = pathlib.Path(args.build).resolve()
    folder = tempfile.mkdtemp(prefix="python_vs_command_")
    volume = os.path.join(folder, "volume.fda")
    size = f"{args.size}x{args.size}x{args.size}"
    subprocess.run([build / "tools/fda", "synth", volume, "--size", size, "--porosity", "0.45",
                    "--seed", "1", "--force"], check=True, capture_output=True)
    subprocess.run([build / "tools/fda", "points", volume, os.path.join(folder, "points.txt"),
                    "--count", str(args.points), "--seed", "1", "--force"], check=True,
                   capture_output=True)
    parameters, tags = write_parameters(folder, "run", "volume.fda", "points.txt")
    wall, _, rss, cpu = timed_run([str(build / "app/tortuosity"), "--params", parameters,
                                   "--threads", str(args.threads)], folder)

    began = time.monotonic()
    out = subprocess.run([sys.executable, __file__, "--child", folder, "--threads",
                          str(args.threads)], check=True, capture_output=True, text=True)
    python_wall = time.monotonic() - began
    measured = json.loads(out.stdout)

    report = pathlib.Path(folder, tags["Export"]).read_text()
    m_scalar = re.search(r"M-scalar = (\S+)", report).group(1)
    final_map = tortuosity.read_raster(os.path.join(folder, tags["OUT"]))
    python_map = np.load(os.path.join(folder, "python_map.npy"))
    lo = [int(v) for v in re.search(r"min X;Y;Z = (\d+);(\d+);(\d+)", report).groups()]
    hi = [int(v) for v in re.search(r"max X;Y;Z = (\d+);(\d+);(\d+)", report).groups()]
    box = tuple(slice(a, b + 1) for a, b in zip(lo[::-1], hi[::-1]))
    same = (float(m_scalar) == float(measured["m_scalar"])
            and np.array_equal(final_map, python_map[box]))
    voxels = args.size ** 3
    print(f"{size}, {args.points} points, {args.threads} thread(s); outputs equal: {same}")
    print(f"  command           {wall:8.2f} s whole run ({cpu:.2f} s processor), "
          f"peak {rss / voxels:5.1f} B/voxel")
    print(f"  point_tortuosity  {measured['seconds']:8.2f} s in the call, {python_wall:.2f} s "
          f"with reading and start-up, peak {measured['peak'] / voxels:5.1f} B/voxel "
          f"({measured['before'] / voxels:.1f} before the call)")
    print(f"  ratio call / command run: {measured['seconds'] / wall:.2f}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
