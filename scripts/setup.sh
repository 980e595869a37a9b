#!/usr/bin/env bash
# One path for newcomers and CI:
#   scripts/setup.sh run [args...]  install what is missing, build the setup
#                                   build (Brightwick and the lobby server
#                                   vantra-net-server), start its Brightwick
#   scripts/setup.sh test           install what is missing, build, run every test
# The test builds fail on a compiler warning in our own code; run does not,
# so a player's newer compiler with a new warning still builds the game.
# The setup build lives in build-setup/; build/ belongs to the rebuilt game
# that the launcher's "Generate & rebuild" makes.
set -euo pipefail
mode=${1:-run}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

packages=(
  cmake ninja-build g++ pkg-config ccache
  libsdl2-dev libx11-dev libgl-dev libimgui-dev libstb-dev
  libsndfile1-dev libmp3lame0 sndfile-programs
  libtomlplusplus-dev nlohmann-json3-dev libzip-dev libarchive-dev zlib1g-dev libdeflate-dev nettle-dev libenet-dev libsqlite3-dev
  libunistring-dev libicu-dev
  libgtest-dev libgmock-dev
  cc65 xvfb xauth libgl1-mesa-dri mesa-utils zenity
  python3 python3-mpmath file clang lld libclang-rt-14-dev sox curl unzip zip
  fonts-lato fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonttools libharfbuzz-dev libfreetype-dev
  libfontconfig-dev libfribidi0
  imagemagick x11-utils xdotool openbox libjpeg-turbo-progs
)
# One query for the whole list: a process per package took seconds.
declare -A status=()
while read -r name state; do
  status[$name]=$state
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ ${status[$p]:-} == *"ok installed" ]] || missing+=("$p")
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
# What the compiler said about each object and the linker about each program
# the build <dir> makes, as they said it when the file was last made
# (cmake/compile_keeping_warnings.sh keeps it beside the file while it holds
# a warning).
kept_warnings() { # <dir>
  local dir=$1 file out
  local -a files=()
  mapfile -t files < <(find "$dir" -name '*.warnings' -type f -printf '%P\n')
  [ ${#files[@]} -gt 0 ] || return 0
  # A file the build no longer makes (its source or target went) keeps its
  # old warnings.
  local -A made=()
  while read -r out; do made[${out%%: *}]=1; done < <(ninja -C "$dir" -t targets all)
  for file in "${files[@]}"; do
    if [ -n "${made[${file%.warnings}]:-}" ]; then cat "$dir/$file"; fi
  done
}

case "$mode" in
  run)
    configure build-setup -DCMAKE_BUILD_TYPE=Release -DARDENFALL_GAME_CODE=setup -DARDENFALL_WERROR=OFF
    # The shader probe beside the game, which tries presets in it, and the
    # lobby server, for a player who hosts one.
    cmake --build build-setup -j "$jobs" --target Brightwick brightwick-shader-probe vantra-net-server
    exec ./build-setup/Brightwick "$@"
    ;;
  test)
    # Same flags as run, -Werror left out: the rebuilt games the tests make
    # configure without it, and share the product's compiled objects only
    # when the flags agree. What the tools said is searched instead: this
    # build's output and what every object's compile and every program's
    # link said when it last ran, since ninja does not compile or link again
    # what is up to date, and a second run's output alone would miss its
    # warning.
    configure build-setup -DCMAKE_BUILD_TYPE=Release -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON \
      -DARDENFALL_WERROR=OFF
    build_log=$root/build-setup/build.log
    cmake --build build-setup -j "$jobs" 2>&1 | tee "$build_log"
    warnings=$({ cat "$build_log"; kept_warnings build-setup; } | { grep -E ': warning: ' || true; } | sort -u)
    if [ -n "$warnings" ]; then
      printf '%s\n' "$warnings" >&2
      echo "The build gave the warnings above; CI takes none: $build_log and the *.warnings beside the objects" >&2
      exit 1
    fi
    # The sanitizer builds share nothing with the Release build, so they are
    # made while its tests run, on the processor time those tests leave idle
    # (many wait on windows and child processes). They run in the idle
    # scheduling class: a test never waits for them. Each makes only what its
    # labelled tests run.
    sanitizer_log=$root/build-setup/sanitizer-builds.log
    setsid chrt --idle 0 "$root/scripts/setup.sh" sanitizer-builds >"$sanitizer_log" 2>&1 &
    sanitizer_builds=$!
    # A failing step ends the script, and the builds in the background with it.
    trap 'kill -- -"$sanitizer_builds" 2>/dev/null || true' EXIT
    xvfb-run -a -s "-screen 0 1280x720x24" \
      ctest --test-dir build-setup --output-on-failure -j "$jobs" --timeout 1200
    if ! wait "$sanitizer_builds"; then
      tail -n 60 "$sanitizer_log"
      echo "The sanitizer builds failed: $sanitizer_log" >&2
      exit 1
    fi
    trap - EXIT
    grep -E '^\[[0-9]+/[0-9]+\]' "$sanitizer_log" | tail -n 1 || true
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore
    ;;
  sanitizer-builds)  # the test mode starts this in the background
    # setsid gave these builds a scheduling group of their own (the kernel's
    # autogroup), and groups share the processors evenly whatever the class
    # of their tasks: the idle class alone still took half of them from the
    # tests. The group at the lowest weight takes what the tests leave.
    if [ -w /proc/self/autogroup ]; then echo 19 >/proc/self/autogroup || true; fi
    # Threads under ThreadSanitizer: the programs marked for it.
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DARDENFALL_TSAN=ON -DARDENFALL_BENCH=OFF -DARDENFALL_WERROR=ON
    cmake --build build-tsan -j "$jobs" --target ardenfall_tsan_tests
    # Parsers of outside input under libFuzzer with ASan/UBSan.
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDENFALL_GAME_CODE=setup -DARDENFALL_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DARDENFALL_FUZZ=ON -DARDENFALL_BENCH=OFF -DARDENFALL_WERROR=ON
    cmake --build build-fuzz -j "$jobs" --target ardenfall_fuzz_targets
    ;;
  *)
    echo "usage: scripts/setup.sh run [args...] | test" >&2
    exit 2
    ;;
esac
