# Sourced by the peer benchmarks, from the top of the tree, with $build, $work and $runs set.

# Installs the Debian packages named that are missing.
bench_need() {
  local need=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
  [ ${#need[@]} -eq 0 ] && return
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
}

# Builds vdtool and the fixture maker in Release when missing; sets vdtool and sample.
bench_vdtool() {
  if [ ! -x "$build/tools/vdtool/vdtool" ] || [ ! -x "$build/tools/vdtool/vdtool_sample" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_EXAMPLES=OFF
    cmake --build "$build" -j "$(nproc)" --target vdtool vdtool_sample
  fi
  vdtool=$(realpath "$build/tools/vdtool/vdtool")
  sample=$(realpath "$build/tools/vdtool/vdtool_sample")
}

median() {  # hyperfine's median in seconds of one command
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$1" > /dev/null 2>&1
  python3 -c "import json; print(json.load(open('$work/h.json'))['results'][0]['median'])"
}

peak() {  # peak resident memory in MiB
  /usr/bin/time -f "%M" -o "$work/rss" bash -c "$1" > /dev/null 2>&1
  echo $(( $(tail -1 "$work/rss") / 1024 ))
}

# Times the jobs array (a name, then the commands of vdtool and of two peers, per job) and prints
# a row per job with vdtool's time over the faster peer's; $1 and $2 name the peers. Empties $out
# after each job.
peer_table() {
  local i name t_v m_v t_a m_a t_b m_b ratio
  printf "%-28s %10s %10s %10s %8s %9s %9s %9s\n" job vdtool "$1" "$2" ratio "vd MiB" "$1 MiB" "$2 MiB"
  for ((i = 0; i < ${#jobs[@]}; i += 4)); do
    name=${jobs[i]}
    t_v=$(median "${jobs[i + 1]}"); m_v=$(peak "${jobs[i + 1]}")
    t_a=$(median "${jobs[i + 2]}"); m_a=$(peak "${jobs[i + 2]}")
    t_b=$(median "${jobs[i + 3]}"); m_b=$(peak "${jobs[i + 3]}")
    ratio=$(python3 -c "print(f'{$t_v / min($t_a, $t_b):.2f}')")
    printf "%-28s %9.3fs %9.3fs %9.3fs %7sx %9s %9s %9s\n" "$name" "$t_v" "$t_a" "$t_b" "$ratio" "$m_v" "$m_a" "$m_b"
    rm -f "$out"/*
  done
  echo "ratio: vdtool's median time over the faster peer's (below 1 is faster); warm cache, $runs runs each"
}
