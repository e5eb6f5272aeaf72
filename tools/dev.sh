#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the project and runs it or its tests.
#   tools/dev.sh run    build the manager and zor-sim, and start them
#   tools/dev.sh test   build everything and run every test suite
set -euo pipefail

mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

packages=(
  g++ cmake make pkg-config ccache
  libcjson-dev libutfcpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev libqt5webkit5-dev qtdeclarative5-dev libqt5sql5-sqlite
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls2
  libsqlite3-dev sqlite3 libquazip1-qt5-dev
  iproute2 openssl zip unzip
  xvfb xauth xdotool libxcb1-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Compiler caches are shared between clones: paths below the clone are
# hashed relative to it, so a fresh clone reuses what another one built.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

cmake -S "$root" -B "$build"
if [ "$mode" = test ]; then
  cmake --build "$build" -j "$(nproc)"
else
  # The demo runs two programs: the window opens without waiting for every
  # test program and benchmark to be built.
  cmake --build "$build" -j "$(nproc)" --target ZORManager zor-sim
fi

if [ "$mode" = test ]; then
  # Every build folder runs its suites even when an earlier one failed; the
  # command fails at the end if any did.
  failed=0
  failures=()
  summary=""
  run_suites() {
    (cd "$1" && ctest --output-on-failure -j "$(nproc)") && return
    failed=1
    failures+=("$1")
    summary+="=== Failed in ${1#"$root"/}:"$'\n'
    summary+=$(sed 's/^/    /' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)$'\n'
  }
  run_suites "$build"
  # Every suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
  # the manager's included, with every fuzz corpus replayed through its target.
  sanitize="$root/build-sanitize"
  cmake -S "$root" -B "$sanitize" -DKAV_SANITIZE=ON -DKAV_BUILD_MANAGER=ON -DKAV_BUILD_BENCH=OFF
  cmake --build "$sanitize" -j "$(nproc)"
  run_suites "$sanitize"
  # Every suite once more under ThreadSanitizer, the manager's included, with
  # the corpus replays; its first report fails the test.
  thread="$root/build-thread"
  cmake -S "$root" -B "$thread" -DKAV_SANITIZE_THREAD=ON -DKAV_BUILD_MANAGER=ON -DKAV_BUILD_BENCH=OFF
  cmake --build "$thread" -j "$(nproc)"
  run_suites "$thread"
  # The failures last, where a shortened log still shows them: each failed
  # test's own output once more, then the list.
  for folder in "${failures[@]}"; do
    echo "=== Failed in ${folder#"$root"/}: the failed tests run again, alone ==="
    (cd "$folder" && ctest --rerun-failed --output-on-failure) || true
  done
  printf '%s' "$summary"
  exit "$failed"
fi

# The demo: the simulated ZOR server with a few parameters, then the manager.
# Both run in a working folder of their own below the build folder, which
# git ignores: the manager keeps its local database "ZORDB.sqlite" in its
# current folder, and the kit's traces (standard output of both programs, a
# few lines a second and a block for every step of a transfer) go to log
# files there instead of the terminal.
work="$build/demo"
mkdir -p "$work"
cd "$work"
# The manager's debug lines stay off unless the caller set rules of their own.
export QT_LOGGING_RULES="${QT_LOGGING_RULES-*.debug=false}"
sim="$build/tools/zor-sim/zor-sim"
"$sim" --port 18000 --user admin --password admin --demo --discovery >"$work/zor-sim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
echo "zor-sim listens on 127.0.0.1:18000 and answers Discover; in the manager log in as admin with password admin."
echo "Working folder: $work (the traces: tail -f $work/ZORManager.log $work/zor-sim.log)"
if [ -n "${DISPLAY:-}" ]; then
  "$build/manager/ZORManager" >"$work/ZORManager.log"
else
  echo "No display: the manager runs under xvfb-run (tools/screenshot.sh takes a picture of it)."
  xvfb-run -a "$build/manager/ZORManager" >"$work/ZORManager.log"
fi
