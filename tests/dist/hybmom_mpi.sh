#!/usr/bin/env bash
# hybmom under mpirun against the single-process run, and its failures:
#   hybmom_mpi.sh MPIRUN HYBMOM JOBS_DIR DATA_DIR [metal|bodies|faults]
# The CSV outputs of a metal, a dielectric and a mixed job on 1 to 4 ranks (grids 1x1, 1x2, 1x3,
# 2x2; block sizes 64, 16 and 7) must equal the single-process ones to 1e-10 of each column's largest
# value (the condition estimates, from other estimators, within a factor 3); a bad job file must
# end every rank with code 3 and one message; a
# mesh missing on one rank must end all ranks with that rank's message; a rank killed mid-run must
# end the run with a non-zero code and no result file.
set -u
mpirun=$1
hybmom=$(realpath "$2")
jobs=$(realpath "$3")
data=$(realpath "$4")
part=${5:-all}
wants() { [ "$part" = all ] || [ "$part" = "$1" ]; }
launch=("$mpirun" --oversubscribe --allow-run-as-root)
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

cp "$jobs/pec_sphere.msh" "$work/"
cat >"$work/job.toml" <<'JOB'
[units]
length = "mm"
[[body]]
file = "pec_sphere.msh"
[[body.metal]]
group = "skin"
[[plane_wave]]
direction = [0, 0, 1]
polarisation = [1, 0, 0]
[[plane_wave]]
direction = [0.6, 0, 0.8]
polarisation = [0, 1, 0]
[frequency]
unit = "MHz"
list = [159.15494309189535, 210]
[[output]]
type = "bistatic"
file = "rcs.csv"
theta = { start = 0, stop = 180, count = 7 }
phi = [0, 90]
[[output]]
type = "solution"
file = "x.csv"
[[output]]
type = "condition"
file = "rc.csv"
JOB

# compare A B TOLERANCE RATIO_COLUMN: every numeric entry of B within TOLERANCE of A, relative to
# the largest magnitude of its column; the column named RATIO_COLUMN within a factor 3 instead.
compare() {
  awk -F, -v tol="$3" -v ratio="$4" '
    /^#/ { next }
    FNR == NR { if (!header1) { header1 = $0; next } a[FNR] = $0; n1 = FNR
                for (j = 1; j <= NF; ++j) { v = $j < 0 ? -$j : $j; if (v > big[j]) big[j] = v }
                next }
    !header2 { header2 = $0; split($0, names, ","); if (header2 != header1) bad = "headers"; next }
    { n2 = FNR; split(a[FNR], x, ",")
      for (j = 1; j <= NF; ++j) {
        if (names[j] == ratio) { q = $j / x[j]; if (q > 3 || q < 1.0 / 3) bad = "rcond " $j " vs " x[j]; continue }
        if (names[j] ~ /^log10_/) continue
        d = $j - x[j]; if (d < 0) d = -d
        if (d > tol * big[j]) bad = names[j] " line " FNR ": " $j " vs " x[j]
      } }
    END { if (n1 != n2) bad = "rows " n1 " vs " n2; if (bad) { print bad; exit 1 } }' "$1" "$2"
}

# The body of the mixed test job: metal core, lossy shell (cm); "body" picks the groups.
cp "$data/mixed.msh" "$work/"
body_job() {
  printf '[units]\nlength = "cm"\n[mesh]\norder = 6\nnear_factor = 1.5\nbody_radius = 12\n'
  printf '[[body]]\nfile = "mixed.msh"\n%b\n' "$1"
  printf '[[plane_wave]]\ndirection = [0, 0, 1]\npolarisation = [1, 0, 0]\n'
  printf '[[plane_wave]]\ndirection = [1, 1, 1]\npolarisation = [1, -1, 0]\namplitude = 2.5\n'
  printf '[frequency]\nunit = "MHz"\nlist = [600]\n'
  printf '[[output]]\ntype = "bistatic"\nfile = "rcs.csv"\ntheta = [0, 60, 120, 180]\nphi = [0, 45]\n'
  printf '[[output]]\ntype = "solution"\nfile = "x.csv"\n'
  printf '[[output]]\ntype = "condition"\nfile = "rc.csv"\n'
  printf '[[output]]\ntype = "near_field"\nfile = "near.csv"\npoints = [[4, 0.5, 1], [6, 6, 0]]\n'
}
dielectric='[[body.dielectric]]\ngroup = 2\neps_r = 3.5\ntan_delta = 0.2'
body_job "$dielectric" >"$work/dielectric.toml"
body_job "[[body.metal]]\ngroup = \"core\"\n$dielectric" >"$work/mixed.toml"

# Ranks and block size of each run (the body records take a second or two on every rank).
declare -A cases=([job]="1,64 2,64 4,64 4,7" [dielectric]="3,16" [mixed]="2,64 4,7")
names=()
wants metal && names+=(job)
wants bodies && names+=(dielectric mixed)
for job in "${names[@]}"; do
  before=$failures
  (cd "$work" && "$hybmom" run -q $job.toml -o $job-one) || fail "$job: the single-process run"
  for case in ${cases[$job]}; do
    IFS=, read -r -a case <<<"$case"
    set -- "${case[@]}"
    out="$job-ranks$1-block$2"
    (cd "$work" && "${launch[@]}" -n "$1" "$hybmom" run -q --block-size "$2" $job.toml -o "$out") ||
      fail "$job, $1 ranks: the run"
    for f in "$work/$job-one"/*.csv; do
      f=$(basename "$f")
      msg=$(compare "$work/$job-one/$f" "$work/$out/$f" 1e-10 rcond) ||
        fail "$job, $1 ranks, block $2, $f: $msg"
    done
  done
  [ "$failures" -eq "$before" ] && echo "$job: the outputs of ${cases[$job]} (ranks,block) equal the single-process run"
done

wants faults || exit $((failures != 0))

# A bad job file: every rank reads it and ends with code 3; the message is printed once.
printf '[frequency\nlist = [1]\n' >"$work/bad.toml"
out=$(cd "$work" && "${launch[@]}" -n 3 "$hybmom" run bad.toml 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "bad job: exit code $rc, expected 3: $out"
[ "$(grep -c 'hybmom: bad.toml' <<<"$out")" -eq 1 ] || fail "bad job: the message is not printed once: $out"
echo "bad job: code $rc"

# The compressed solve runs on one machine: refused under mpirun, code 3, one message.
cat >"$work/compressed.toml" <<'JOB'
[units]
length = "mm"
[[body]]
file = "pec_sphere.msh"
[[body.metal]]
group = "skin"
[[plane_wave]]
direction = [0, 0, 1]
polarisation = [1, 0, 0]
[frequency]
list = [1.5e8]
[[output]]
type = "bistatic"
file = "rcs.csv"
theta = [0, 90]
phi = 0
[solver]
method = "compressed"
JOB
out=$(cd "$work" && "${launch[@]}" -n 2 "$hybmom" run compressed.toml -o compressed 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "compressed under mpirun: exit code $rc, expected 3: $out"
[ "$(grep -c 'runs on one machine' <<<"$out")" -eq 1 ] || fail "compressed under mpirun: message: $out"

# The mesh missing on rank 2 alone (its job file sits in a folder without the mesh).
mkdir -p "$work/nomesh"
cp "$work/job.toml" "$work/nomesh/job.toml"
out=$(cd "$work" && "${launch[@]}" -n 2 "$hybmom" run job.toml -o missing : -n 1 "$hybmom" run nomesh/job.toml -o missing 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "missing mesh: exit code $rc, expected 3: $out"
grep -q "hybmom: rank 2: .*pec_sphere.msh" <<<"$out" || fail "missing mesh: no message of rank 2: $out"
[ ! -e "$work/missing" ] || [ -z "$(ls -A "$work/missing")" ] || fail "missing mesh: files written"
echo "missing mesh on rank 2: code $rc"

# A rank killed mid-run: the run ends non-zero, nothing is written.
sed 's/^list = .*/list = [150, 155, 160, 165, 170, 175, 180, 185, 190, 195, 200, 205, 210, 215, 220, 225, 230, 235, 240, 245]/' \
  "$work/job.toml" >"$work/long.toml"
(cd "$work" && exec "${launch[@]}" -n 2 "$hybmom" run -q long.toml -o killed) >"$work/killed.log" 2>&1 &
launcher=$!
victim=""
for _ in $(seq 50); do
  sleep 0.1
  victim=$(pgrep -P "$launcher" -f hybmom | tail -n 1)
  [ -n "$victim" ] && break
done
sleep 0.5
[ -n "$victim" ] && kill -9 "$victim"
wait "$launcher"
rc=$?
[ "$rc" -ne 0 ] || fail "killed rank: the run ended with code 0"
[ ! -e "$work/killed" ] || [ -z "$(ls -A "$work/killed")" ] || fail "killed rank: files written"
echo "killed rank: code $rc"

[ "$failures" -eq 0 ]
