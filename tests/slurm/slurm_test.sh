#!/usr/bin/env bash
# A tournament played as a Slurm job array on a one-node cluster of this
# machine, merged by a dependent job, must say what the same tournament
# played in one run says.
#
#   slurm_test.sh MORVAK_HOST PLAYER SCRATCH EXAMPLES
set -euo pipefail
host=$1 player=$2 scratch=$3 examples=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "slurm test skipped: $1"
  # CI installs Slurm and runs as root: there a skip is a failure.
  [ -n "${CI:-}" ] && exit 1
  exit 77
}
for program in sbatch sinfo slurmctld slurmd munged; do
  command -v "$program" >/dev/null 2>&1 || skip "$program not found (apt-get install slurm-wlm munge)"
done
[ "$(id -u)" -eq 0 ] || skip "the cluster's daemons run as root"

rm -rf "$scratch"
mkdir -p "$scratch"
trap '"$here/cluster.sh" stop "$scratch/cluster"' EXIT
eval "$("$here/cluster.sh" start "$scratch/cluster")"
cd "$scratch"

export MORVAK_HOST=$host MORVAK_RESULTS=$scratch/results MORVAK_GAMES=18 MORVAK_SEED=7
export MORVAK_OPTIONS="--size 9 --rounds 16"
# shellcheck disable=SC2086
"$host" --games "$MORVAK_GAMES" --seed "$MORVAK_SEED" $MORVAK_OPTIONS "$player" "$player" \
  >whole.txt 2>/dev/null
SBATCH_OPTIONS=--wait SHARDS=4 "$examples/submit.sh" "$player" "$player" >jobs.txt
merge_job=$(tail -n 1 jobs.txt)
shards=$(ls results/shard-*.jsonl | wc -l)
[ "$shards" -eq 4 ] || { echo "expected 4 shard files, found $shards"; exit 1; }

# The turn times (the program table's last two columns) are all that two runs
# of the same games do not repeat.
without_times() {
  awk '/^program / { table = 1 } /^$/ { table = 0 } { if (table) NF -= 2; print }' "$1"
}
if ! diff <(without_times whole.txt) <(without_times "morvak-merge-$merge_job.out"); then
  echo "the merged shards differ from the whole run"
  cat morvak-shard-*.out "morvak-merge-$merge_job.out" 2>/dev/null || true
  exit 1
fi
echo "4 shards on Slurm, merged: the same summary as one run"
cat "morvak-merge-$merge_job.out"
