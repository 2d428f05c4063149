#!/usr/bin/env python3
"""Runs the settled-map benchmarks side by side and prints how much faster the run's way of
computing each map is than the scans it replaces (same bytes, checked by the tests), and what
large memory pages bring to a short point run at 400^3.

Usage: bench/settled_ratios.py [path/to/tort_benchmarks] [extra benchmark options]
"""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/tort_benchmarks"
extra = sys.argv[2:]
out = subprocess.run(
    [binary, "--benchmark_filter=Settled|PointRunPages", "--benchmark_format=json", *extra],
    check=True, capture_output=True, text=True).stdout
times = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        times[b["name"]] = b["real_time"]  # milliseconds
pairs = [("SettledGeodesicByScans/128", "SettledGeodesicBySweep/128", "geodesic map, 128^3"),
         ("SettledFreeDistanceByScans/128", "SettledFreeDistanceByTable/128",
          "distance without obstacles, 128^3")]
for slow, fast, what in pairs:
    a, b = times["BM_" + slow], times["BM_" + fast]
    print(f"{what}: scans {a:.1f} ms, run's way {b:.1f} ms, ratio {a / b:.1f}x")
small = times.get("BM_PointRunPages/400/0/iterations:2")
large = times.get("BM_PointRunPages/400/1/iterations:2")
if small and large:
    print(f"two points from fresh maps, 400^3, one thread: small pages {small:.0f} ms, large "
          f"pages {large:.0f} ms, ratio {small / large:.2f}x")
