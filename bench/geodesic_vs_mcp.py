#!/usr/bin/env python3
"""Times tortuosity.geodesic_distance next to scikit-image's MCP_Geometric on one volume.

Both get the same porous volume (smoothed noise thresholded to the porosity, pore space the
phase) and the same seed, and must return the same map; the script checks that. Each
computation runs in a child process of its own so that its peak memory can be told apart.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/geodesic_vs_mcp.py [--size 200]
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np


def porous_volume(size, porosity, seed):
    from scipy import ndimage

    noise = np.random.default_rng(seed).random((size, size, size), dtype=np.float32)
    field = ndimage.gaussian_filter(noise, 2.0)
    return field < np.quantile(field, porosity)


def seed_voxel(phase):
    """The phase voxel nearest the centre."""
    inside = np.argwhere(phase)
    centre = np.array(phase.shape) // 2
    return tuple(int(c) for c in inside[np.argmin(((inside - centre) ** 2).sum(axis=1))])


def peak_rss_bytes():
    # VmHWM belongs to this program's memory map; ru_maxrss would include the parent's peak
    # from before the child was started.
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def child(method, volume, start, threads, output):
    phase = np.load(volume)
    before = peak_rss_bytes()
    began = time.perf_counter()
    if method == "tortuosity":
        import tortuosity

        distances = tortuosity.geodesic_distance(phase, start, threads=threads)
    else:
        from skimage.graph import MCP_Geometric

        mcp = MCP_Geometric(np.where(phase, 1.0, np.inf), fully_connected=True)
        distances, _ = mcp.find_costs([start])
    seconds = time.perf_counter() - began
    np.save(output, distances)
    print(json.dumps({"seconds": seconds, "extra_bytes": peak_rss_bytes() - before}))


def run(method, args, threads, output):
    result = subprocess.run(
        [sys.executable, __file__, "--child", method, "--volume", args.volume,
         "--seed", ",".join(map(str, args.seed)),
         "--threads", str(threads), "--output", output],
        check=True, capture_output=True, text=True,
    )
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=200, help="edge of the cubic volume")
    parser.add_argument("--porosity", type=float, default=0.5)
    parser.add_argument("--no-mcp", action="store_true", help="time geodesic_distance only")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--output", help=argparse.SUPPRESS)
    parser.add_argument("--volume", help=argparse.SUPPRESS)
    parser.add_argument("--seed", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        start = tuple(int(c) for c in args.seed.split(","))
        child(args.child, args.volume, start, args.threads, args.output)
        return

    import os
    import tempfile

    voxels = args.size ** 3
    print(f"volume {args.size}^3 = {voxels} voxels, porosity {args.porosity}, one seed, "
          f"{os.cpu_count()} cores; extra bytes: peak memory above the loaded volume")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        args.volume = os.path.join(folder, "phase.npy")
        phase = porous_volume(args.size, args.porosity, 7)
        np.save(args.volume, phase)
        args.seed = seed_voxel(phase)
        del phase
        maps = {}
        for label, method, threads in [("geodesic_distance, 1 thread", "tortuosity", 1),
                                       ("geodesic_distance, all cores", "tortuosity", 0),
                                       ("MCP_Geometric", "mcp", 1)]:
            if method == "mcp" and args.no_mcp:
                continue
            output = os.path.join(folder, f"map{len(rows)}.npy")
            rows.append((label, run(method, args, threads, output)))
            maps[label] = output
        reference = rows[-1][1]["seconds"]
        print(f"{'':30} {'seconds':>9} {'vs last':>8} {'extra bytes/voxel':>18}")
        for label, r in rows:
            print(f"{label:30} {r['seconds']:9.3f} {r['seconds'] / reference:8.3f} "
                  f"{r['extra_bytes'] / voxels:18.1f}")
        loaded = [np.load(path) for path in maps.values()]
        same = all(np.array_equal(loaded[0], m) for m in loaded[1:])
        print("maps identical:", "yes" if same else "NO")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
