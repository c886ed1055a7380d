#!/usr/bin/env bash
# Turns a second of one tournament played three ways on this machine: one
# host with a worker process per core, as many separate one-job hosts each
# playing a shard, and one host playing one game at a time.
#
#   shards.sh MORVAK_HOST GAMES PROGRAM PROGRAM
set -euo pipefail
host=$1 games=$2
shift 2
cores=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
turns_of() { sed -n 's/^[0-9]* games\{0,1\}, \([0-9]*\) turns.*/\1/p' "$@" | awk '{ t += $1 } END { print t }'; }

start=$(now)
"$host" --seed 1 --games "$games" --jobs "$cores" --quiet "$@" >/dev/null 2>"$scratch/one.err"
one=$(awk -v t="$(turns_of "$scratch/one.err")" -v a="$start" -v b="$(now)" 'BEGIN { printf "%.0f", t / (b - a) }')

start=$(now)
for ((shard = 0; shard < cores; ++shard)); do
  "$host" --seed 1 --games "$games" --jobs 1 --shard "$shard/$cores" --quiet "$@" \
    >/dev/null 2>"$scratch/shard-$shard.err" &
done
wait
separate=$(awk -v t="$(turns_of "$scratch"/shard-*.err)" -v a="$start" -v b="$(now)" 'BEGIN { printf "%.0f", t / (b - a) }')

start=$(now)
"$host" --seed 1 --games $((games / cores + 2)) --jobs 1 --quiet "$@" >/dev/null 2>"$scratch/single.err"
single=$(awk -v t="$(turns_of "$scratch/single.err")" -v a="$start" -v b="$(now)" 'BEGIN { printf "%.0f", t / (b - a) }')

echo "one host, $cores worker processes: $one turns/s"
echo "$cores separate one-job hosts, a shard each: $separate turns/s"
echo "one host, one game at a time: $single turns/s"
awk -v a="$one" -v b="$separate" -v c="$single" 'BEGIN { printf "workers / separate hosts: %.0f%%; %d shards / one: %.1f x\n", 100 * a / b, '"$cores"', b / c }'
