#!/usr/bin/env bash
# vdtool's streaming and conversion jobs against the machine's own bounds, measured in the same run:
#   bash bench/stream_bounds.sh [BUILD_DIR]      (default build/bench, built in Release when missing)
# - the DEFLATE image streamed to raw at 1, 2, 4, 8 and 15 threads, against one thread's time over
#   the threads plus the copy (two memcpy's of the bytes);
# - the uncompressed image streamed to a tmpfs file, against two memcpy's of its bytes and against
#   dd copying the file there (what the kernel's copy and page allocation cost);
# - the peak resident memory of the DEFLATE COG conversion.
# The fixtures are bench/peers.sh's (16384 x 16384 RGB, tiled 256). Prints the load beside the
# figures, since the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
work=${VD_BENCH_DIR:-/tmp/vd_peers}
runs=${VD_BENCH_RUNS:-5}
target=${VD_BENCH_TMPFS:-/dev/shm}

source bench/big_fixtures.sh
out=$target/vd_bounds_$$.raw
trap 'rm -f "$out" "$out.tif" "$out.rss"' EXIT
cat "$plain" "$deflate" > /dev/null  # warm the page cache

median() {  # median wall time in seconds of a command, run $runs times
  python3 - "$runs" "$@" <<'EOF'
import os, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, env=dict(os.environ))
    times.append(time.perf_counter() - t)
print(f"{sorted(times)[len(times) // 2]:.3f}")
EOF
}

bytes=$((16384 * 16384 * 3))
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
memcpy2=$(python3 - "$bytes" <<'EOF'
import sys, time
n = int(sys.argv[1])
a, b = bytearray(n), bytearray(n)
a[:] = b; b[:] = a  # first touch of every page, outside the timing
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    b[:] = a
    a[:] = b
    best = min(best, time.perf_counter() - t)
print(f"{best:.3f}")
EOF
)
dd_copy=$(median dd if="$plain" of="$out" bs=1M status=none)
rm -f "$out"
none=$(median "$vdtool" -q extract "$plain" "$out")
rm -f "$out"
printf "%-34s %8ss  (two memcpy's %ss: %sx; dd of the file %ss: %sx)\n" "uncompressed stream to tmpfs" "$none" \
  "$memcpy2" "$(python3 -c "print(f'{$none / $memcpy2:.2f}')")" "$dd_copy" \
  "$(python3 -c "print(f'{$none / $dd_copy:.2f}')")"

one=""
for t in 1 2 4 8 15; do
  s=$(VD_NUM_THREADS=$t median "$vdtool" -q extract "$deflate" "$out")
  rm -f "$out"
  [ -n "$one" ] || one=$s
  bound=$(python3 -c "print(f'{$one / $t + $memcpy2:.3f}')")
  printf "%-34s %8ss  (bound %ss: %sx)\n" "DEFLATE stream, $t threads" "$s" "$bound" \
    "$(python3 -c "print(f'{$s / $bound:.2f}')")"
done

# The peak beside what the pipeline holds by design: on the writer's side a row of 256-pixel tiles
# of every level (twice level 0's) and a quarter of that for rows waiting on a compression, on the
# reader's the row of tiles it delivers; the rest is the encoders (one per thread) and the code.
/usr/bin/time -f "%e %M" -o "$out.rss" "$vdtool" -q convert "$plain" "$out.tif" --cog --compress deflate
read -r secs kib < <(tail -1 "$out.rss")
row=$((16384 * 256 * 3))
printf "%-34s %8s MiB (goal 64; rows of tiles held %s MiB; %ss)\n" "DEFLATE COG conversion, peak" \
  "$((kib / 1024))" "$((7 * row / 2 / 1048576))" "$secs"
rm -f "$out.rss"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
