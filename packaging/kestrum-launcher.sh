#!/bin/sh
# kestrum: starts the Kestrum window in a folder of the user's own,
# ${XDG_DATA_HOME:-~/.local/share}/kestrum, where it keeps its settings
# (Kestrum.txt) and finds its picture and icon, which are copied there from
# the package the first time. Arguments go to the window as they are.
set -eu

# The package's folders, found from where this script lies, so that it
# works from an unpacked package as well as from /usr.
self=$(readlink -f "$0")
prefix=$(cd "$(dirname "$self")/.." && pwd)
window="$prefix/lib/kestrum/kestrum"
shared="$prefix/share/kestrum"

case "${XDG_DATA_HOME:-}" in
    /*) data="$XDG_DATA_HOME/kestrum" ;;
    *)
        # XDG base directories ignore a relative XDG_DATA_HOME.
        if [ -z "${HOME:-}" ]; then
            echo "kestrum: neither XDG_DATA_HOME nor HOME is set: no folder for the window's files" >&2
            exit 1
        fi
        data="$HOME/.local/share/kestrum"
        ;;
esac

if ! mkdir -p "$data"; then
    echo "kestrum: cannot make $data" >&2
    exit 1
fi
for file in Kestrum.jpg slimme-meter-3.png; do
    if [ ! -e "$data/$file" ] && ! cp "$shared/$file" "$data/$file"; then
        echo "kestrum: cannot copy $shared/$file to $data" >&2
        exit 1
    fi
done
cd "$data"
exec "$window" "$@"
