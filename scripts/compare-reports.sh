#!/usr/bin/env bash
# Compares what two builds of p1read --report print over the same history:
# before merging a change to the store or the reports, run it with the
# build of main as OLD and the change's as NEW.
#
# Each build stores every tests/data/*.txt capture, and a made-up meter in
# Amsterdam time (a telegram every 10 minutes across both clock changes of
# 2026 and a month end), into a store of its own; NEW also reads a copy of
# OLD's store (an older store read, and after more telegrams migrated and
# written, by the new build). Then the day, week, month, year, capacity and
# peaks reports, with --json, with and without a tariff, of all three
# stores are compared byte for byte, exit statuses too. Prints a line per
# difference and a count; the stores and outputs stay in the directory told.
#
# Usage: scripts/compare-reports.sh OLD NEW
# The exit status is 0 when everything was the same, 1 when something differed.
# Needs python3.
set -uo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
for build in "$1" "$2"; do
  [ -x "$build/p1read" ] || { echo "compare-reports: $build/p1read is missing" >&2; exit 2; }
done
old=$(cd "$1" && pwd)/p1read new=$(cd "$2" && pwd)/p1read
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-reports.XXXXXX")
cd "$work" || exit 2

python3 - <<'PYTHON'
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
import math
amsterdam = ZoneInfo("Europe/Amsterdam")
def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
t1, t2, e1, gas = 1000.0, 2000.0, 10.0, 500.0
for name, start, days in (("a", datetime(2026, 3, 27, tzinfo=timezone.utc), 7),
                          ("b", datetime(2026, 10, 23, tzinfo=timezone.utc), 10)):
    telegrams = []
    for step in range(days * 144):
        local = (start + timedelta(minutes=10 * step)).astimezone(amsterdam)
        stamp = local.strftime("%y%m%d%H%M%S") + ("S" if local.dst() else "W")
        slot = step % 144
        power = 0.3 + 2.5 * abs(math.sin(step / 7.0))
        if 40 <= slot < 100:
            t1 += power / 6
        else:
            t2 += power / 6
        if 60 <= slot < 80:
            e1 += 0.05
        gas += 0.01 * (slot % 5)
        body = ("/KST5\\2CMP-01\r\n\r\n1-3:0.2.8(50)\r\n0-0:1.0.0(%s)\r\n0-0:96.1.1(4B53544E4C30303031)\r\n"
                "1-0:1.8.1(%010.3f*kWh)\r\n1-0:1.8.2(%010.3f*kWh)\r\n1-0:2.8.1(%010.3f*kWh)\r\n"
                "1-0:2.8.2(000000.000*kWh)\r\n0-0:96.14.0(%04d)\r\n1-0:1.7.0(%06.3f*kW)\r\n1-0:2.7.0(00.000*kW)\r\n"
                "0-1:24.1.0(003)\r\n0-1:96.1.0(4730303131)\r\n0-1:24.2.1(%s)(%09.3f*m3)\r\n!") % (
                    stamp, t1, t2, e1, 1 if 40 <= slot < 100 else 2, power, stamp, gas)
        telegrams.append(body + "%04X\r\n" % crc16(body.encode()))
    open("amsterdam-%s.txt" % name, "w", newline="").write("".join(telegrams))
PYTHON
printf '[import]\nt1 = 0.30\nt2 = 0.20\ntax = 0.06\n[export]\nprice = 0.04\n[gas]\nprice = 1.2\n[fixed]\nday = 1.0\n[capacity]\nprice = 60\n' > tariff.ini

"$old" --store old.db "$data"/*.txt amsterdam-a.txt 2>/dev/null
"$new" --store new.db "$data"/*.txt amsterdam-a.txt 2>/dev/null
cp old.db older.db
same=0 differ=0
compare() {  # a name, then p1read's arguments
  local name=$1
  shift
  "$old" "$@" --store old.db > old.out 2>/dev/null; local o=$?
  "$new" "$@" --store new.db > new.out 2>/dev/null; local n=$?
  "$new" "$@" --store older.db > older.out 2>/dev/null; local r=$?
  if [ $o = $n ] && [ $o = $r ] && cmp -s old.out new.out && cmp -s old.out older.out; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "differ: $name (status $o, $n, $r)"
    cp old.out "$differ.old.out"; cp new.out "$differ.new.out"; cp older.out "$differ.older.out"
  fi
}
reports() {  # a label
  for tariff in "" "--tariff tariff.ini"; do
    # shellcheck disable=SC2086
    {
      compare "$1 day $tariff" --report day --from 2021-01-01 --to 2026-12-31 --json $tariff
      compare "$1 week $tariff" --report week --from 2026-03-01 --to 2026-11-30 --json $tariff
      compare "$1 month $tariff" --report month --from 2021-01-01 --to 2026-12-31 --json $tariff
      compare "$1 year $tariff" --report year --from 2021-01-01 --to 2026-12-31 --json $tariff
      compare "$1 one meter's days $tariff" --report day --meter KSTNL0001 --from 2026-03-26 --to 2026-11-02 --json $tariff
      compare "$1 capacity $tariff" --report capacity --from 2021-01 --to 2026-12 --json $tariff
      for month in 2021-11 2022-03 2023-08 2023-12 2024-03 2026-03 2026-04 2026-10; do
        compare "$1 peaks $month $tariff" --report peaks --month $month --top 20 --json $tariff
      done
    }
  done
}
reports "stored"
"$old" --store old.db amsterdam-b.txt 2>/dev/null
"$new" --store new.db amsterdam-b.txt 2>/dev/null
"$new" --store older.db amsterdam-b.txt 2>/dev/null
reports "more stored"
echo "compare-reports: $same the same, $differ different (in $work)"
[ $differ = 0 ]
