#!/bin/bash
# Submits a tournament as a job array of SHARDS tasks and its merge after it:
#
#   SHARDS=16 MORVAK_GAMES=20000 ./submit.sh ./bot-new ./bot-old
#
# The merged summary lands in morvak-merge-JOBID.out. Pass --wait in
# SBATCH_OPTIONS to wait for both jobs.
set -euo pipefail
here=$(dirname "$0")
shards=${SHARDS:-4}
# shellcheck disable=SC2086
array=$(sbatch --parsable ${SBATCH_OPTIONS:-} --array=0-$((shards - 1)) \
  "$here/tournament.sbatch" "$@")
array=${array%%;*}
# shellcheck disable=SC2086
sbatch --parsable ${SBATCH_OPTIONS:-} --dependency=afterok:"$array" "$here/merge.sbatch"
