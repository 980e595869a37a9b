#!/usr/bin/env bash
# One path for newcomers and CI:
#   scripts/setup.sh run [args...]  install what is missing, build the setup
#                                   build, start its Brightwick
#   scripts/setup.sh test           install what is missing, build, run every test
# The setup build lives in build-setup/; build/ belongs to the rebuilt game
# that the launcher's "Generate & rebuild" makes.
set -euo pipefail
mode=${1:-run}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

packages=(
  cmake ninja-build g++ pkg-config ccache
  libsdl2-dev libgl-dev libimgui-dev libstb-dev
  libsndfile1-dev libmp3lame0 sndfile-programs
  libtomlplusplus-dev nlohmann-json3-dev libzip-dev libarchive-dev zlib1g-dev libdeflate-dev nettle-dev libenet-dev libsqlite3-dev
  libunistring-dev
  libgtest-dev libgmock-dev
  cc65 xvfb xauth libgl1-mesa-dri mesa-utils zenity
  python3 python3-mpmath file clang libclang-rt-14-dev sox curl unzip zip
  fonts-lato fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonttools libharfbuzz-dev libfreetype-dev
  imagemagick x11-utils xdotool openbox
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
configure() { # <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

case "$mode" in
  run)
    configure build-setup -DCMAKE_BUILD_TYPE=Release -DARDENFALL_GAME_CODE=setup
    cmake --build build-setup -j "$jobs" --target Brightwick
    exec ./build-setup/Brightwick "$@"
    ;;
  test)
    configure build-setup -DCMAKE_BUILD_TYPE=Release -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON
    cmake --build build-setup -j "$jobs"
    xvfb-run -a -s "-screen 0 1280x720x24" \
      ctest --test-dir build-setup --output-on-failure -j "$jobs" --timeout 1200
    # Threads under ThreadSanitizer: the programs marked for it.
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DARDENFALL_TSAN=ON -DARDENFALL_BENCH=OFF
    cmake --build build-tsan -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore
    # Parsers of outside input under libFuzzer with ASan/UBSan.
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DARDENFALL_FUZZ=ON -DARDENFALL_BENCH=OFF
    cmake --build build-fuzz -j "$jobs"
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore
    ;;
  *)
    echo "usage: scripts/setup.sh run [args...] | test" >&2
    exit 2
    ;;
esac
