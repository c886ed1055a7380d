#!/bin/bash
# The summary of a tournament played by tournament.sbatch, once every shard
# has finished (submit it with --dependency=afterok:ARRAY_JOB_ID):
#
#   sbatch --dependency=afterok:1234 merge.sbatch
#
# It refuses shards of other settings, a game twice and a game missing.
#SBATCH --job-name=morvak-merge
#SBATCH --output=morvak-merge-%j.out
set -euo pipefail
host=${MORVAK_HOST:-morvak_host}
results=${MORVAK_RESULTS:-results}
# shellcheck disable=SC2086
exec "$host" merge ${MORVAK_MERGE_OPTIONS:-} "$results"/shard-*.jsonl
