#!/usr/bin/env bash
# Runs small studies with the one-process tool and with the MPI build on 1 to 4 ranks and
# checks that every output byte is the same: console lines, report (both but the time line),
# preview, final map and per-point files. Then checks that failures end the job with one
# ERROR line instead of a hang.
#
# Usage: identity_test.sh ONE_PROCESS_TOOL MPI_TOOL FDA
set -euo pipefail
single=$(realpath "$1")
parallel=$(realpath "$2")
fda=$(realpath "$3")

# Open MPI on one machine, as root in containers too: shared memory between the ranks, no
# remote shell, more ranks than cores.
export OMPI_MCA_btl=self,vader
export OMPI_MCA_plm_rsh_agent=
export OMPI_MCA_rmaps_base_oversubscribe=1
export OMPI_ALLOW_RUN_AS_ROOT=1
export OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export LC_ALL=C TZ=UTC
mpirun=(timeout 120 mpirun --bind-to none)

work=$(mktemp -d "${TMPDIR:-/tmp}/tortuosity-mpi.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# parameters NAME INPUT POINTS PAIRS SAVE TORMAP PATH
parameters() {
    cat >"$1" <<XML
<Parameters>
  <IN Value="$2"/> <FileName Value="study"/> <IN2 Value="$3"/>
  <Plan3D Value="9"/> <Axe3D Value="1"/> <img Value="false"/> <center Value="false"/>
  <proj Value="false"/> <distTorPair Value="$4"/> <savePerPts Value="$5"/>
  <Tor3DMapS Value="$6"/> <FileDirSave Value="maps/"/> <path Value="$7"/>
  <OUTPREV Value="preview.fda"/> <Export Value="report.txt"/> <OUT Value="map.fda"/>
</Parameters>
XML
}

# A point file of COUNT phase points of INPUT and the first voxel of value 0 at the end.
point_file() {
    "$fda" points "$1" "$2" --count "$3" --seed 5 >/dev/null
    perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>;
        my ($t, $w, $h, $z) = unpack "l<4", $d; my $head = 16;
        if ($t < 300) { $z = 1; $head = 12; }
        my $u = index(substr($d, $head), "\0") ; die "no zero voxel" if $u < 0;
        my $x = $u % $w; my $y = int($u / $w) % $h; my $k = int($u / ($w * $h));
        print "$x;$y;$k\r\n";' "$1" >>"$2"
}

# Runs one study in a fresh folder with the tool and arguments given; the outputs stay there.
run_study() {
    local folder=$1
    shift
    rm -rf "$folder"
    mkdir -p "$folder/maps"
    cp "$work"/inputs/* "$folder/"
    local status=0
    (cd "$folder" && "$@" --params study.xml >console.txt 2>errors.txt) || status=$?
    echo "$status" >"$folder/exit.txt"
}

# Everything but the time lines.
same_outputs() {
    local a=$1 b=$2
    cmp -s "$a/exit.txt" "$b/exit.txt" || fail "$b: exit $(cat "$b/exit.txt"): $(head -c 300 "$b/errors.txt")"
    cmp -s <(grep -v '^Completed computation' "$a/console.txt") \
        <(grep -v '^Completed computation' "$b/console.txt") || fail "$b: console differs"
    cmp -s <(grep -av '^Completed computation' "$a/report.txt") \
        <(grep -av '^Completed computation' "$b/report.txt") || fail "$b: report differs"
    for f in preview.fda map.fda; do
        cmp -s "$a/$f" "$b/$f" || fail "$b: $f differs"
    done
    diff -r -q "$a/maps" "$b/maps" >/dev/null || fail "$b: per-point files differ"
}

mkdir -p "$work/inputs"
cd "$work/inputs"
"$fda" synth porous.fda --size 24x22x20 --porosity 0.5 --radius 3 --seed 3 >/dev/null
"$fda" synth planar.fda --size 40x36 --porosity 0.55 --radius 3 --seed 4 >/dev/null
# A mask input: the pore voxels with x < 12 become the phase (100), the others stay in the
# mask only (255).
perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>;
    my (undef, $w) = unpack "l<2", $d;
    for my $i (16 .. length($d) - 1) {
        substr($d, $i, 1) = "d" if ord(substr($d, $i, 1)) == 255 && ($i - 16) % $w < 12;
    }
    print $d;' porous.fda >masked.fda
point_file porous.fda porous.txt 7
point_file planar.fda planar.txt 6
point_file masked.fda masked.txt 5
# Beyond 255 points the visit counts take two bytes.
"$fda" synth many.fda --size 10x9x8 --porosity 0.6 --radius 2 --seed 6 >/dev/null
point_file many.fda many.txt 260
parameters porous.xml porous.fda porous.txt true true true true
parameters planar.xml planar.fda planar.txt true true false true
parameters masked.xml masked.fda masked.txt false true true false
parameters many.xml many.fda many.txt false false false false
# Per-point files into a folder that does not exist: one ERROR line, at the same place.
sed 's|maps/|absent/|' planar.xml >absent.xml
cd "$work"

for study in porous planar masked many absent; do
    cp "inputs/$study.xml" inputs/study.xml
    # The study with a mask also weighs its steps with a voxel spacing.
    extra=()
    [ "$study" != masked ] || extra=(--spacing 1,1.5,2)
    run_study "$study-one" "$single" --threads 2 "${extra[@]}"
    grep -q 'points out (' "$study-one/console.txt" || fail "$study: no point outside the phase"
    expected=0
    [ "$study" != absent ] || expected=1
    [ "$(cat "$study-one/exit.txt")" -eq "$expected" ] || fail "$study: one process exit"
    [ "$study" != absent ] || grep -q "^ERROR FILE: CANNOT WRITE .*absent/" "$study-one/console.txt" ||
        fail "$study: no ERROR line for the per-point files"
    for ranks in 1 2 3 4; do
        threads=$((ranks % 2 + 1))
        run_study "$study-$ranks" "${mpirun[@]}" -np "$ranks" "$parallel" --threads "$threads" \
            "${extra[@]}"
        same_outputs "$study-one" "$study-$ranks"
    done
done

# A failure that rank 0 finds: one ERROR line, exit 1, the other ranks end with it.
cp inputs/porous.xml inputs/study.xml
sed -i 's/porous.fda/missing.fda/' inputs/study.xml
rm -rf missing && mkdir missing && cp inputs/* missing/
status=0
(cd missing && "${mpirun[@]}" -np 3 "$parallel" --params study.xml >console.txt 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "missing input: exit $status, expected 1"
[ "$(grep -c '^ERROR' missing/console.txt)" -eq 1 ] || fail "missing input: not one ERROR line"

# A rank out of memory ends the job within seconds with one ERROR line that names the rank
# and memory, exit value 1 (--params), and no temporary file left anywhere. The limit is a
# user's `ulimit -v 150000` on one rank of 3. Under it the MPI library itself sometimes cannot
# start the rank (its shared memory cannot be mapped) and ends the job with its own message
# before the run begins: such a try must end as quickly and cleanly, and is tried again.
#
# memory_case NAME INPUT LIMITED_RANK LINE_PATTERN
memory_case() {
    local name=$1 input=$2 limited=$3 pattern=$4
    local ranks=() started=0 try folder status start seconds
    for rank in 0 1 2; do
        local args=("$parallel")
        [ "$rank" -ne 0 ] || args+=(--params study.xml)
        if [ "$rank" -eq "$limited" ]; then
            args=(bash -c "ulimit -v 150000; exec $(printf '%q ' "${args[@]}")")
        fi
        [ "$rank" -eq 0 ] || ranks+=(:)
        ranks+=(-np 1 "${args[@]}")
    done
    for try in 1 2 3; do
        folder=$name-$try
        rm -rf "$folder" && mkdir -p "$folder/maps"
        sed "s/porous.fda/$input/; s/porous.txt/large.txt/" inputs/porous.xml >"$folder/study.xml"
        cp "inputs/$input" inputs/large.txt "$folder/"
        status=0
        start=$SECONDS
        (cd "$folder" && "${mpirun[@]}" "${ranks[@]}" >console.txt 2>errors.txt) || status=$?
        seconds=$((SECONDS - start))
        [ "$status" -ne 124 ] && [ "$seconds" -le 30 ] ||
            fail "$name: the job took $seconds s (exit $status)"
        [ -z "$(find "$folder" -name '.*')" ] ||
            fail "$name: left $(find "$folder" -name '.*' | tr '\n' ' ')"
        grep -q '^Image loading$' "$folder/console.txt" || continue
        started=1
        [ "$status" -eq 1 ] || fail "$name: exit $status, expected 1"
        grep -q "$pattern" "$folder/console.txt" ||
            fail "$name: $(grep '^ERROR' "$folder/console.txt" || echo 'no ERROR line')"
        [ "$(grep -c '^ERROR' "$folder/console.txt")" -eq 1 ] || fail "$name: not one ERROR line"
        echo "$name: the job ended in $seconds s (try $try)"
        break
    done
    [ "$started" -eq 1 ] || fail "$name: the MPI library never started under the limit"
}

# A worker out of memory when its point work is allocated: 150^3 voxels, 12 points.
"$fda" synth inputs/large.fda --size 150x150x150 --porosity 0.5 --radius 4 --seed 3 >/dev/null
"$fda" points inputs/large.fda inputs/large.txt --count 12 --seed 5 >/dev/null
memory_case worker-memory large.fda 1 '^ERROR MEMORY: NOT ENOUGH MEMORY (rank 1 on .*)$'
# Rank 0 out of memory while it reads the input: a memory line, not one about the raster's
# type. The int samples are read a piece at a time into one byte each, so the volume's bytes
# (216 MB) are what must not fit. The file is sparse: 864 MB that take no disk space.
perl -e 'print pack("l<6", 301, 600, 600, 600, 0, 1)' >inputs/ints.fda
truncate -s $((16 + 4 * 600 * 600 * 600)) inputs/ints.fda
memory_case root-memory ints.fda 0 \
    "^ERROR FILE: PROBLEM TO READ 'ints.fda' (not enough memory for its 600 x 600 x 600 samples)$"

# A rank ended by SIGTERM, as a launcher ends its ranks, removes its temporary files, the
# staging folder with the maps staged in it and the folder the command made. (Told to stop,
# Open MPI 4's mpirun sends SIGKILL within milliseconds of SIGTERM: what a rank killed
# outright leaves, the next run writing in that folder removes.)
"$fda" synth inputs/term.fda --size 120x120x60 --seed 3 >/dev/null
mkdir -p term
(
    cd term
    status=0
    "${mpirun[@]}" -np 3 "$parallel" points ../inputs/term.fda --count 40 --seed 2 --maps \
        --out o --threads 1 >console.txt 2>&1 || status=$?
    echo "$status" >exit.txt
) &
job=$!
rank0=
for _ in $(seq 1 1500); do
    staging=$(find term/o -maxdepth 1 -name '.points.*.tmp' 2>/dev/null | head -1 || true)
    if [ -n "$staging" ] && [ "$(ls -A "$staging" 2>/dev/null | wc -l || true)" -ge 10 ]; then
        rank0=$(basename "$staging" | cut -d. -f3)
        break
    fi
    sleep 0.02
done
if [ -n "$rank0" ]; then
    kill -TERM "$rank0" || true
fi
wait "$job" || true
if [ -z "$rank0" ]; then
    fail "sigterm: the run ended before 10 maps were staged"
else
    [ ! -e term/o ] || fail "sigterm: left $(find term/o | head -5 | tr '\n' ' ')"
    grep -q 'Exit code: *143' term/console.txt || fail "sigterm: rank 0 did not end with 143"
    echo "sigterm: rank 0 ended with 143 and left nothing"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures; folders in $work" >&2
    trap - EXIT
    exit 1
fi
echo "MPI identity: all outputs identical for 1 to 4 ranks; failures end the job"
