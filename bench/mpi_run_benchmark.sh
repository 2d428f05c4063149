#!/usr/bin/env bash
# Inputs of the scaling model of docs/scaling.md, measured side by side in one run: the time
# per point of the one-process tool, the same study on K ranks, and the bytes a point sends.
#
# Usage: bench/mpi_run_benchmark.sh [SIZE [POINTS [RANKS [THREADS]]]]   (default 300 6 3 1)
# Needs build/release (tortuosity, fda) and build/mpi (tortuosity built with -DTORT_MPI=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-300} points=${2:-6} ranks=${3:-3} threads=${4:-1}
single=$root/build/release/app/tortuosity
parallel=$root/build/mpi/app/tortuosity
fda=$root/build/release/tools/fda
export OMPI_MCA_btl=self,vader OMPI_MCA_plm_rsh_agent= LC_ALL=C
[ "$(id -u)" -ne 0 ] || export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

work=$(mktemp -d "${TMPDIR:-/tmp}/tortuosity-mpi-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$fda" synth vol.fda --size "${size}x${size}x${size}" --porosity 0.4 --radius 5 --seed 11 >/dev/null
"$fda" points vol.fda all.txt --count "$points" --seed 2 >/dev/null
head -n 1 all.txt >one.txt
study() {
    cat >"$1" <<XML
<Parameters><IN Value="vol.fda"/><FileName Value="b"/><IN2 Value="$2"/>
<Plan3D Value="$((size / 2))"/><Axe3D Value="0"/><distTorPair Value="true"/>
<OUTPREV Value="preview.fda"/><Export Value="report.txt"/><OUT Value="map.fda"/></Parameters>
XML
}
study one.xml one.txt
study all.xml all.txt
seconds() { tr -d '\r' <report.txt | sed -n 's/^Completed computation (time = \(.*\) sec)$/\1/p'; }

"$single" --params one.xml --threads "$threads" >/dev/null
t1=$(seconds)
"$single" --params all.xml --threads "$threads" >/dev/null
tn=$(seconds)
mpirun --oversubscribe --bind-to none -np "$ranks" "$parallel" --params all.xml \
    --threads "$threads" >/dev/null
tk=$(seconds)

phase=$(perl -e 'local $/; open my $f, "<:raw", "vol.fda" or die; my $d = <$f>;
    print((substr($d, 16) =~ tr/\0//c), "\n")')
awk -v s="$size" -v n="$points" -v k="$ranks" -v th="$threads" -v t1="$t1" -v tn="$tn" \
    -v tk="$tk" -v p="$phase" 'BEGIN {
    per = (tn - t1) / (n - 1);
    slabs = 8 * p; result = 8 * (4 + 2 * n + s * s);
    printf "volume %d^3, %d phase voxels, %d points, %d thread(s) per process\n", s, p, n, th;
    printf "one process:  %.2f s for 1 point, %.2f s for %d points: %.2f s per further point\n", t1, tn, n, per;
    printf "%d ranks:      %.2f s for %d points (%.2f x the one-process time)\n", k, tk, n, tk / tn;
    printf "bytes sent per point: %.1f MB of slabs (8 per phase voxel) + %.2f MB of result\n", slabs / 1e6, result / 1e6;
}'
