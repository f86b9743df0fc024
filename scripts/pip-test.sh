#!/usr/bin/env bash
# Builds the Python package as users install it (pip, offline, from ./python), installs the wheel
# for a throwaway user, checks the version, the metadata and a write and read back, then removes it
# with pip and checks that nothing is left. Run by `scripts/dev.sh test`.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONUSERBASE="$work/user"
pip=("$python" -m pip --disable-pip-version-check --no-input)

"${pip[@]}" wheel --no-deps -w "$work/wheels" ./python > "$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; exit 1; }
wheel=$(ls "$work"/wheels/vandrel-*.whl)
echo "built $(basename "$wheel")"
# Debian's interpreter is externally managed: a user install needs the flag, and touches no system file.
"${pip[@]}" install --user --break-system-packages "$wheel" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

cd "$work"
"$python" - <<'PY'
import importlib.metadata
import os

import numpy as np

import vandrel

assert vandrel.__file__.startswith(os.environ["PYTHONUSERBASE"]), vandrel.__file__
assert importlib.metadata.version("vandrel") == vandrel.__version__, vandrel.__version__
data = np.arange(48, dtype=np.uint16).reshape(1, 6, 8)
with vandrel.open("check.tif", "w", width=8, height=6, count=1, dtype="uint16", crs="EPSG:4326",
                  transform=(0.1, 0, 10, 0, -0.1, 50)) as dst:
    dst.write(data)
with vandrel.open("check.tif") as src:
    assert (src.read() == data).all() and src.crs.to_epsg() == 4326
print(f"vandrel {vandrel.__version__} installed, imported and used from {os.path.dirname(vandrel.__file__)}")
PY
"${pip[@]}" uninstall -y --break-system-packages vandrel > "$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; exit 1; }
left=$(find "$PYTHONUSERBASE" -path '*vandrel*' | head -5)
[ -z "$left" ] || { echo "pip uninstall left: $left" >&2; exit 1; }
echo "pip uninstall removed it"
