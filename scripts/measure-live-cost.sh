#!/usr/bin/env bash
# Measures what the live figures cost p1collect: measure-store-cost.sh's two
# collectors side by side, the one with "tariff = FILE" in every meter's
# section instead of a store (see there). The target: at most 1.1 times the
# processor time per telegram without.
#
# Usage: scripts/measure-live-cost.sh [BUILD] [SECONDS] [N]
#        (defaults: build, 30, 500); TARIFF=FILE, SETTLE=S as there.
WITH=tariff exec "$(dirname "$0")/measure-store-cost.sh" "$@"
