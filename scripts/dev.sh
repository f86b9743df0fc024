#!/usr/bin/env bash
# Set-up, build and checks of vd_common on a Debian 12 machine.
#   scripts/dev.sh run    install what the build needs, build, run the main example
#   scripts/dev.sh test   install, build with -Werror, run the tests plain and under ASan+UBSan,
#                         the threading tests under TSan, and each fuzzer briefly
#   scripts/dev.sh package  build the Debian packages into build/*.deb
#   scripts/dev.sh uninstall  remove what `run` installed
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VD_JOBS:-$(nproc 2>/dev/null || echo 2)}
packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang-format libpng-dev libjpeg62-turbo-dev
          libtiff-dev libgeotiff-dev zlib1g-dev libdeflate-dev)
# OpenJPEG for the JPEG 2000 plug-in, libwebp for WebP.
packages+=(libopenjp2-7-dev libwebp-dev)
# libcurl for the HTTP(S) byte source; python3 runs its tests' local server.
packages+=(libcurl4-openssl-dev python3)
# OpenSSL's hashes sign object store requests; botocore checks the signatures in the tests' store.
packages+=(libssl-dev python3-botocore)
# PROJ and its database for coordinate reference systems; nlohmann-json for vdtool's JSON.
packages+=(libproj-dev proj-data nlohmann-json3-dev)
# The Python package and its tests (Dask's distributed scheduler, xarray).
packages+=(python3-dev python3-pip pybind11-dev python3-numpy python3-affine python3-pyproj python3-pytest
          python3-dask python3-distributed python3-xarray)
# Peers the Python tests compare with (test-only).
packages+=(python3-rasterio python3-rioxarray)
# JPEG 2000 files made by OpenJPEG's encoder, slides read by OpenSlide (test-only).
packages+=(libopenjp2-tools libopenslide0)
# vdtool serve: its HTTP server and the viewer's map library; the tests' browser and image reader.
packages+=(libmicrohttpd-dev libjs-leaflet chromium chromium-driver python3-selenium python3-pil)
# Debian packages: dpkg-shlibdeps and lintian; man and bash-completion for the installed checks.
packages+=(dpkg-dev file lintian man-db bash-completion)
# A static build's consumers link what the outside libraries' pkg-config files name privately.
packages+=(libnghttp2-dev libidn2-dev librtmp-dev libssh2-1-dev libpsl-dev libkrb5-dev libldap2-dev
           libbrotli-dev libjbig-dev liblzma-dev libzstd-dev libwebp-dev liblerc-dev libsqlite3-dev)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_build() {  # dir, then extra cmake arguments
  local dir=$1
  shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # dir, then extra ctest arguments
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

build_packages() {
  configure_build build/pkg -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_RPATH=ON -DVD_BUILD_TESTS=OFF -DVD_BUILD_EXAMPLES=OFF -DVD_BUILD_PYTHON=ON
  rm -rf build/pkg/packages
  (cd build/pkg && cpack -G DEB > cpack.log) || { cat build/pkg/cpack.log; return 1; }
  rm -f build/*.deb
  cp build/pkg/packages/*.deb build/
  ls build/*.deb
}

case "${1:-}" in
  run)
    install_packages
    # Installed for this user: vdtool in ~/.local/bin; the Python package by pip in the user site
    # (Debian's interpreter is externally managed: a user install takes the flag and touches no
    # system file).
    configure_build build -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$HOME/.local"
    cmake --install build > /dev/null
    /usr/bin/python3 -m pip install --user --break-system-packages --disable-pip-version-check -q ./python
    vdtool=build/tools/vdtool/vdtool
    sample=build/sample/valley.tif
    echo "\$ vdtool info $sample"
    "$vdtool" info "$sample" | sed -n '1,/^Metadata:/p'
    echo "\$ vdtool extract $sample build/view.png --size 800x600 --fraction 0.30,0.30,0.55,0.60"
    "$vdtool" extract "$sample" build/view.png --size 800x600 --fraction 0.30,0.30,0.55,0.60
    echo "wrote build/view.png: an 800 x 600 view of the river bend, resampled from the finest level at least that large"
    echo "\$ python3 -c \"import vandrel; print(vandrel.open('$sample').levels)\""
    /usr/bin/python3 -c "import vandrel; print(vandrel.open('$sample').levels)"
    ;;
  test)
    install_packages
    if command -v clang-format >/dev/null; then
      git ls-files '*.h' '*.cpp' '*.c' | xargs -r clang-format --dry-run -Werror
    fi
    configure_build build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_WERROR=ON -DVD_BUILD_BENCHMARKS=ON -DVD_BUILD_PYTHON=ON
    run_tests build/ci
    # The Python package through pip, for a throwaway user, and removed again.
    bash scripts/pip-test.sh
    # The Debian packages, installed, checked as a user would and purged again.
    build_packages
    bash scripts/package-test.sh
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DVD_WERROR=ON -DVD_SANITIZE=address,undefined
    run_tests build/asan
    export TSAN_OPTIONS=halt_on_error=1
    configure_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_WERROR=ON -DVD_SANITIZE=thread \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVD_BUILD_EXAMPLES=OFF
    run_tests build/tsan -R "Concurrent|Thread|Mutex|CriticalSection|SynchUtils|TaskPending"
    configure_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_BUILD_FUZZERS=ON -DVD_BUILD_TESTS=OFF \
      -DVD_BUILD_EXAMPLES=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVD_SANITIZE=address,undefined
    for fuzzer in build/fuzz/fuzz/*Fuzzer; do
      [ -x "$fuzzer" ] || continue
      corpus="fuzz/corpus/$(basename "$fuzzer")"
      mkdir -p "build/fuzz/work/$(basename "$fuzzer")"
      echo "== $(basename "$fuzzer") for ${VD_FUZZ_SECONDS:-30} s"
      "$fuzzer" -max_total_time="${VD_FUZZ_SECONDS:-30}" -print_final_stats=1 \
        "build/fuzz/work/$(basename "$fuzzer")" $( [ -d "$corpus" ] && echo "$corpus" )
    done
    echo "all checks passed"
    ;;
  uninstall)
    [ -f build/install_manifest.txt ] || { echo "nothing installed from build/" >&2; exit 1; }
    while IFS= read -r f; do rm -f "$f"; done < build/install_manifest.txt
    echo "removed the $(wc -l < build/install_manifest.txt) files listed in build/install_manifest.txt"
    /usr/bin/python3 -m pip uninstall -y --break-system-packages --disable-pip-version-check -q vandrel || true
    rm build/install_manifest.txt
    ;;
  package)
    install_packages
    build_packages
    ;;
  *)
    echo "usage: $0 run|test|package|uninstall" >&2
    exit 2
    ;;
esac
