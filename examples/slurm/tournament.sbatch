#!/bin/bash
# One shard of a morvak tournament per task of a Slurm job array:
#
#   sbatch --array=0-15 tournament.sbatch PROGRAM PROGRAM [PROGRAM...]
#
# Task I of K plays shard I/K (whole sets of games, with the game numbers,
# seeds and file names of the whole tournament) and writes its results to
# $MORVAK_RESULTS/shard-I.jsonl; merge.sbatch, run after the array, prints the
# summary of the whole tournament. A task run again (a requeue, a node that
# failed) resumes its results file: only the games it lacks are played.
#
# Settings, from the environment of sbatch (every task must see the same):
#   MORVAK_HOST      the host program            (default: morvak_host on PATH)
#   MORVAK_RESULTS   a folder all nodes share    (default: ./results)
#   MORVAK_GAMES     games in the tournament     (default: 10000)
#   MORVAK_SEED      the tournament's seed       (default: 1; never from the
#                    clock, or the shards would play different tournaments)
#   MORVAK_OPTIONS   other host options, split on blanks (e.g. "--size 51")
#SBATCH --job-name=morvak-shard
#SBATCH --cpus-per-task=1
#SBATCH --output=morvak-shard-%A_%a.out
set -euo pipefail
host=${MORVAK_HOST:-morvak_host}
results=${MORVAK_RESULTS:-results}
mkdir -p "$results"
# shellcheck disable=SC2086
exec "$host" --games "${MORVAK_GAMES:-10000}" --seed "${MORVAK_SEED:-1}" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --results "$results/shard-$SLURM_ARRAY_TASK_ID.jsonl" ${MORVAK_OPTIONS:-} "$@"
