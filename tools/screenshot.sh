#!/bin/sh
# Takes one screenshot of the manager connected to zor-sim, under Xvfb.
#
#   tools/screenshot.sh [BUILD_DIR] [OUTPUT_PNG] [SIZE]
#
# SIZE is the virtual screen's WIDTHxHEIGHT (default 1280x800); the window
# opens maximized on it.
# BUILD_DIR (default "build") must already hold the built programs
# (tools/zor-sim/zor-sim and manager/ZORManager); this script builds nothing.
# The manager runs from a temporary copy whose page gets a small hook that
# fills in the login form and presses Connect. Needs xvfb-run and ImageMagick's
# import (apt-get install -y --no-install-recommends imagemagick).
set -eu

BUILD=${1:-build}
OUTPUT=${2:-zor-manager.png}
SIZE=${3:-1280x800}
case "$SIZE" in
    [0-9]*x[0-9]*) ;;
    *) echo "screenshot: SIZE must be WIDTHxHEIGHT, such as 800x600" >&2; exit 1 ;;
esac
SIM="$BUILD/tools/zor-sim/zor-sim"
MANAGER="$BUILD/manager/ZORManager"
USER_NAME=demo
PASSWORD=demo

for program in "$SIM" "$MANAGER"; do
    if [ ! -x "$program" ]; then
        echo "screenshot: $program is missing; build it first" >&2
        exit 1
    fi
done
for tool in xvfb-run import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: $tool is not installed" >&2
        exit 1
    fi
done

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The simulated server on a free loopback port, with the demo parameters.
"$SIM" --port 0 --user "$USER_NAME" --password "$PASSWORD" --demo >"$WORK/sim.log" 2>&1 &
SIM_PID=$!
PORT=
tries=0
while [ -z "$PORT" ] && [ $tries -lt 100 ]; do
    PORT=$(sed -n 's/^zor-sim listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$WORK/sim.log")
    [ -n "$PORT" ] || { sleep 0.1; tries=$((tries + 1)); }
done
if [ -z "$PORT" ]; then
    echo "screenshot: zor-sim did not start:" >&2
    cat "$WORK/sim.log" >&2
    exit 1
fi

# A copy of the program with its page, plus the hook that connects.
mkdir -p "$WORK/app"
cp "$MANAGER" "$WORK/app/ZORManager"
cp -r "$(dirname "$MANAGER")/data" "$WORK/app/data"
cat >>"$WORK/app/data/html/index.html" <<EOF
<script>
window.addEventListener("load", function () {
  document.getElementById("port").value = "$PORT";
  document.getElementById("user").value = "$USER_NAME";
  document.getElementById("password").value = "$PASSWORD";
  document.getElementById("connect").click();
});
</script>
EOF

# The manager under a virtual display: wait (30 s at most) for it to report
# the connection, give the table a moment to fill, take the picture, then
# end it.
cat >"$WORK/run.sh" <<'EOF'
#!/bin/sh
"$1/ZORManager" -geometry "$3+0+0" >"$1/manager.log" 2>&1 &
pid=$!
tries=0
until grep -q "Connection Ready" "$1/manager.log" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then
        echo "screenshot: the manager did not connect; taking the picture anyway" >&2
        break
    fi
    sleep 0.1
done
sleep 2
import -window root "$2"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
EOF
chmod +x "$WORK/run.sh"
case "$OUTPUT" in
    /*) TARGET="$OUTPUT" ;;
    *) TARGET="$(pwd)/$OUTPUT" ;;
esac
xvfb-run -a -s "-screen 0 ${SIZE}x24" "$WORK/run.sh" "$WORK/app" "$TARGET" "$SIZE"
echo "screenshot: $TARGET"
