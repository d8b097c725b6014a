#!/usr/bin/env bash
# Measures the history store's size in SQLite, written by the writer's own
# tables code (bench/fillhistory) with p1bridge's simulated meter at
# advancing meter times:
#   - ten days of one meter sending a telegram a second, raw telegrams kept
#     ten days (target: under 200 MB), with steady instantaneous values and,
#     over one day, with varying ones (both write others only when the
#     tariff changes: the instantaneous values have columns of their own);
#   - a year of quarter hours (a telegram every 15 minutes; target: the
#     quarterhours table under 10 MB).
# Usage: scripts/measure-store.sh [BUILD] [DAYS]   (defaults: build, 10)
# Takes about a minute and a quarter per simulated day on a busy machine.
set -euo pipefail

build=${1:-build}
days=${2:-10}
cmake --build "$build" -j2 --target fillhistory >/dev/null
fill="$build/bench/fillhistory"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fill" "$work/year.db" 365 900 steady 10
"$fill" "$work/varying.db" 1 1 varying 10
"$fill" "$work/steady.db" "$days" 1 steady 10
