#!/usr/bin/env bash
# Runs the fuzz targets of the readers of outside bytes (tests/fuzz/) for as long as asked, and keeps what they
# learn: each target's corpus grows in its folder from run to run.
#
#   scripts/fuzz.sh [--jobs N] [--forks K] [--build DIR] [--corpora DIR] [--total] SECONDS [TARGET...]
#   scripts/fuzz.sh [--corpora DIR] --stop      ends the runs going on in DIR, each target's output kept
#   scripts/fuzz.sh [--corpora DIR] --table [TARGET...]   the table of the runs kept so far, nothing run
#   scripts/fuzz.sh [--corpora DIR] --rows [TARGET...]    the same runs as the fuzz table's rows: target, reader,
#                                                          processor s, executions, edges, findings, date, commit,
#                                                          machine
#
# Every target (or those named, e.g. lan_session_fuzz) runs until it has had SECONDS of processor time (user
# and system; on a busy machine that takes longer; with --total, until the runs the folder kept have had that
# much together, so the same command carries on runs broken off), under nice -n 19, from its seeds, its kept
# findings (tests/fuzz/seeds/, tests/fuzz/found/) and its corpus so far; N targets at a time (1). With --forks,
# each target runs as K processes at once (libFuzzer's fork mode; their processor time counts): for a target that
# mostly waits on its peers, as the fixture's does, so its hour does not take five of wall time. The build is
# the sanitizer build with libFuzzer (build-fuzz, configured as ./test.sh's second pass does when missing);
# the corpora go to DIR/<target>/corpus (build-fuzz/fuzz-corpora), a finding's input to DIR/<target>/findings/,
# the run's output to DIR/<target>/log.txt (each run appended, with its times). At the end a table of every run
# the folder has kept: target, seeds, processor and wall time, executions, coverage (edges and features,
# libFuzzer's "cov" and "ft"), corpus size, findings. Each run notes when it started, the commit it ran (with
# "+changes" when the tree differed from it) and the machine in DIR/<target>/runs.txt, which --rows reports.
# Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=1
forks=
build=build-fuzz
corpora=
stop=0
table=0
total=0
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --forks) forks=-fork=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --corpora) corpora=$2; shift 2 ;;
    --stop) stop=1; shift ;;
    --table) table=1; shift ;;
    --rows) table=2; shift ;;
    --total) total=1; shift ;;
    *) break ;;
  esac
done

# A run ends cleanly when its targets are told to: no target starts another round, and every fuzzer is
# interrupted (libFuzzer then writes its figures, and its processor time is counted).
stop_runs() {
  touch "$1/.stop"
  local pidfile pid
  for pidfile in "$1"/*/round.pid; do
    [ -f "$pidfile" ] || continue
    for pid in $(pgrep -P "$(cat "$pidfile")" || true); do
      kill -TERM "$pid" 2>/dev/null || true
    done
  done
}
if [ "$stop" = 1 ]; then
  stop_runs "${corpora:-$build/fuzz-corpora}"
  exit 0
fi
if [ "$table" = 0 ]; then
  [ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]] || { sed -n '5,24p' "$0" >&2; exit 2; }
  seconds=$1
  shift
fi
corpora=${corpora:-$build/fuzz-corpora}
top=$PWD
# Absolute: a target works in a folder of its own once it starts.
mkdir -p "$corpora"
corpora=$(cd "$corpora" && pwd)
fuzzdir=$top/tests/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$fuzzdir"/*_fuzz.cpp; do
    targets+=("$(basename "$f" .cpp)")
  done
fi

run_all() {
rm -f "$corpora/.stop"
trap 'stop_runs "$corpora"' INT TERM
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE=/usr/bin/python3 \
    -DTESSARON_SANITIZE=ON -DTESSARON_FUZZ=ON -DTESSARON_CONFINED=OFF -DTESSARON_BENCH=OFF
fi
nice cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
build=$(cd "$build" && pwd)

run_one() {
  local target=$1 dir=$corpora/$1
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/tmp"
  local inputs=("$fuzzdir/seeds/$target")
  [ -d "$fuzzdir/found/$target" ] && inputs+=("$fuzzdir/found/$target")
  local dict=()
  [ -f "$fuzzdir/dicts/$target.dict" ] && dict=(-dict="$fuzzdir/dicts/$target.dict")
  # A finding ends the run; the rest of the time goes on, from the corpus, so one fault does not hide others.
  # Each round may take all the processor time still owed: it cannot use more than its wall time.
  # The folder keeps every run's output and times (log.txt, times.txt): this run counts its own lines.
  local started=$SECONDS round=0 cpu=0 round_start kept
  touch "$dir/log.txt" "$dir/times.txt"
  kept=0
  [ "$total" = 1 ] || kept=$(wc -l < "$dir/times.txt")
  echo "== run of $(date -u '+%F %T'), $seconds s of processor time" >> "$dir/log.txt"
  printf '%s\t%s\t%s\n' "$(date -u '+%F %H:%M')" "$commit" "$machine" >> "$dir/runs.txt"
  while [ "$cpu" -lt "$seconds" ] && [ ! -e "$corpora/.stop" ]; do
    round=$((round + 1))
    round_start=$SECONDS
    echo "== round $round, $((seconds - cpu)) s of processor time to go" >> "$dir/log.txt"
    TMPDIR=$dir/tmp /usr/bin/time -a -o "$dir/times.txt" -f '%U %S' nice -n 19 "$build/tests/fuzz/$target" \
      -max_total_time=$((seconds - cpu)) -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -close_fd_mask=1 \
      -artifact_prefix="$dir/findings/" ${forks:+"$forks"} "${dict[@]}" "$dir/corpus" "${inputs[@]}" \
      >> "$dir/log.txt" 2>&1 &
    echo $! > "$dir/round.pid"
    wait $! || true
    cpu=$(awk -v kept="$kept" 'NR > kept && $1 ~ /^[0-9.]+$/ {s += $1 + $2} END {printf "%d", s}' "$dir/times.txt")
    # A finding at once again, round after round, would only fill the folder.
    [ $((SECONDS - round_start)) -ge 10 ] || break
  done
  echo "$cpu $((SECONDS - started))" >> "$dir/spent.txt"
}

# The leak reports that are not ours, as the sanitizer pass of ./test.sh passes them over.
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp ${LSAN_OPTIONS:-}"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit+changes"
machine="$(hostname), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
}
[ "$table" != 0 ] || run_all

status=0
# Totals of every run the folder has kept (a run broken off counts what its rounds had finished).
if [ "$table" = 2 ]; then
  printf '| target | reader | processor s | executions | edges | findings | date (UTC) | commit | machine |\n'
  printf '|---|---|---|---|---|---|---|---|---|\n'
else
  printf '| target | seeds | processor s | wall s | executions | edges | features | corpus | findings |\n'
  printf '|---|---|---|---|---|---|---|---|---|\n'
fi
for target in "${targets[@]}"; do
  dir=$corpora/$target
  seeds=$(find "$fuzzdir/seeds/$target" -type f | wc -l)
  [ -d "$dir" ] || continue
  cpu=$(cat "$dir/times.txt" 2>/dev/null | awk '$1 ~ /^[0-9.]+$/ {s += $1 + $2} END {printf "%d", s}' || true)
  wall=$(cat "$dir/spent.txt" 2>/dev/null | awk '{s += $2} END {printf "%d", s}' || true)
  # A round in fork mode says no final figures of its own (those it shows are a crashed process's): its last
  # progress line ("#UNITS: cov: ...") counts them.
  execs=$(cat "$dir/log.txt" 2>/dev/null | awk '
    /^== round/ {s += forked ? units : stat; stat = 0; units = 0; forked = 0}
    /^INFO: -fork=/ {forked = 1}
    /stat::number_of_executed_units/ {stat += $2}
    /^#[0-9]+: cov:/ {units = substr($1, 2) + 0}
    END {print s + (forked ? units : stat)}' || true)
  cov=$(cat "$dir/log.txt" 2>/dev/null | grep -o 'cov: [0-9]*' | tail -1 | awk '{print $2}' || true)
  ft=$(cat "$dir/log.txt" 2>/dev/null | grep -o 'ft: [0-9]*' | tail -1 | awk '{print $2}' || true)
  # What the fuzzer holds (the folder also keeps inputs later ones replaced).
  corpus=$(cat "$dir/log.txt" 2>/dev/null | grep -o 'corp: [0-9]*' | tail -1 | awk '{print $2}' || true)
  findings=$(find "$dir/findings" -type f | wc -l)
  [ "$findings" -eq 0 ] || status=1
  if [ "$table" = 2 ]; then
    # The reader as the targets' table in docs/fuzzing.md names it; the first and last run's start, and every
    # commit and machine the runs had (a row over runs of several commits or machines says so).
    reader=$(sed -n "s/^| \`$target\` | \(.*\) | [0-9]* |\$/\1/p" docs/fuzzing.md | head -n 1)
    dates=$(cut -f1 "$dir/runs.txt" 2>/dev/null | sed -n '1p;$p' | uniq | paste -sd '~' - || true)
    commits=$(cut -f2 "$dir/runs.txt" 2>/dev/null | awk '!seen[$0]++' | paste -sd ',' - || true)
    machines=$(cut -f3 "$dir/runs.txt" 2>/dev/null | awk '!seen[$0]++' | paste -sd ';' - || true)
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$target" "${reader:-?}" "$cpu" "$execs" "${cov:-?}" \
      "$findings" "${dates:-?}" "${commits:-?}" "${machines:-?}"
  else
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$target" "$seeds" "$cpu" "$wall" "$execs" "${cov:-?}" \
      "${ft:-?}" "${corpus:-?}" "$findings"
  fi
done
exit $status
