#!/usr/bin/env bash
# Installs the Debian packages in build/*.deb on this machine, checks them as a user would (the
# consumers through find_package and pkg-config, vdtool, its manual page and completion, the Python
# package with Debian's interpreter), then purges them and checks that nothing is left under /usr.
# Needs root (or sudo); run by `scripts/dev.sh test` after `scripts/dev.sh package`.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
debs=(build/*.deb)
names=()
for d in "${debs[@]}"; do names+=("$(dpkg-deb -f "$d" Package)"); done
work=$(mktemp -d)
purge() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${names[@]}" > "$work/purge.log" 2>&1 || true
}
trap 'purge; rm -rf "$work"' EXIT

$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  $(printf './%s ' "${debs[@]}") > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "installed: ${names[*]}"
# lintian's errors fail the check; its warnings are shown.
lintian --tag-display-limit 0 "${debs[@]}" > "$work/lintian.log" 2>&1 || true
grep -v "root privileges" "$work/lintian.log" || true
! grep -q "^E:" "$work/lintian.log" || { echo "lintian reports errors" >&2; exit 1; }

# The consumers, against the installed files only.
cmake -S tests/package/consumer -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$work/cmake" > /dev/null
"$work/cmake/consumer"
(cd "$work" && "$work/cmake/formats_consumer")
g++ -std=c++17 tests/package/consumer/main.cpp $(pkg-config --cflags --libs vd_common) -o "$work/pc-core"
"$work/pc-core"
g++ -std=c++17 tests/package/consumer/formats.cpp $(pkg-config --cflags --libs vd_formats) -o "$work/pc-formats"
(cd "$work" && "$work/pc-formats")

# The tool, its manual page and its completion.
vdtool --version
man -w vdtool
reply=$(bash -c 'source /usr/share/bash-completion/bash_completion
  COMP_WORDS=(vdtool ex); COMP_CWORD=1; COMP_LINE="vdtool ex"; COMP_POINT=${#COMP_LINE}
  _completion_loader vdtool; _vdtool vdtool ex vdtool; echo "${COMPREPLY[*]}"')
[ "$reply" = extract ] || { echo "completion of 'vdtool ex' gave '$reply'" >&2; exit 1; }
echo "completion: vdtool ex -> $reply"
reply=$(bash -c 'source /usr/share/bash-completion/bash_completion
  COMP_WORDS=(vdtool convert a.tif b.tif --co qual); COMP_CWORD=5; COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
  _completion_loader vdtool; _vdtool vdtool qual --co; echo "${COMPREPLY[*]}"')
[ "$reply" = quality= ] || { echo "completion of '--co qual' gave '$reply'" >&2; exit 1; }
echo "completion: vdtool convert ... --co qual -> $reply"

# The Python package with Debian's interpreter, from outside the source tree (a copy installed by
# hand under /usr/local would come first on its path, so that is left out).
(cd "$work" && /usr/bin/python3 -c "
import sys
sys.path = [p for p in sys.path if not p.startswith('/usr/local/')]
import vandrel, importlib.metadata as m
assert vandrel.__file__.startswith('/usr/lib/python3/dist-packages/'), vandrel.__file__
print('vandrel', m.version('vandrel'), vandrel.__file__)")

# Purged, nothing of theirs stays.
listed=$(for d in "${debs[@]}"; do dpkg-deb -c "$d" | awk '{print $6}' | sed 's|^\.||'; done | grep -v '/$' | sort -u)
purge
trap 'rm -rf "$work"' EXIT
left=$(for f in $listed; do [ -e "$f" ] && echo "$f"; done || true)
if [ -n "$left" ]; then
  echo "left after purge:" >&2
  echo "$left" >&2
  exit 1
fi
echo "purged: nothing left under /usr"
