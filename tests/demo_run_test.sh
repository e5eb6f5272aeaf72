#!/usr/bin/env bash
# The run command of tools/dev.sh (given as $1), run from a copy of it whose
# build folder holds stand-ins for zor-sim and the manager and whose PATH
# holds stand-ins for cmake, dpkg-query and xvfb-run: both programs work in
# build/demo, their standard output goes to log files there and not to the
# terminal, and the manager's debug lines are off unless the caller set
# Qt's logging rules.
set -u
dev_sh=$1
failed=0
fail() { echo "FAIL ($case_name): $*"; failed=1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | QT_LOGGING_RULES given ("-" for none) | DISPLAY | rules the manager gets
cases=(
  "no rules, no display|-||*.debug=false"
  "no rules, a display|-|:99|*.debug=false"
  "the caller's rules|default.debug=true||default.debug=true"
  "empty rules of the caller|||"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name given display expected <<<"$row"
  n=$((n + 1))
  root="$tmp/clone-$n"
  mkdir -p "$root/tools" "$root/bin" "$root/build/tools/zor-sim" "$root/build/manager"
  cp "$dev_sh" "$root/tools/dev.sh"

  printf '#!/bin/sh\nexit 0\n' >"$root/bin/cmake"
  printf '#!/bin/sh\nprintf "install ok installed"\n' >"$root/bin/dpkg-query"
  printf '#!/bin/sh\n[ "$1" = -a ] && shift\necho ran-under-xvfb >"%s/xvfb"\nexec "$@"\n' "$root" >"$root/bin/xvfb-run"
  cat >"$root/build/tools/zor-sim/zor-sim" <<EOF
#!/bin/sh
echo "sim trace line"
pwd >"$root/sim-cwd"
exec sleep 30
EOF
  cat >"$root/build/manager/ZORManager" <<EOF
#!/bin/sh
echo "manager trace line"
pwd >"$root/manager-cwd"
printf '%s' "\${QT_LOGGING_RULES-<unset>}" >"$root/manager-rules"
# zor-sim is ended when the manager is: let it say where it runs first.
i=0
while [ ! -s "$root/sim-cwd" ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
EOF
  chmod +x "$root"/bin/* "$root/build/tools/zor-sim/zor-sim" "$root/build/manager/ZORManager"

  env_args=(-u QT_LOGGING_RULES -u DISPLAY "PATH=$root/bin:$PATH")
  [ "$given" != "-" ] && env_args+=("QT_LOGGING_RULES=$given")
  [ -n "$display" ] && env_args+=("DISPLAY=$display")
  terminal=$( (cd "$root" && timeout 60 env "${env_args[@]}" bash "$root/tools/dev.sh" run) 2>&1)
  status=$?

  work="$root/build/demo"
  [ $status -eq 0 ] || fail "the command ended with $status: $terminal"
  [ "$(cat "$root/manager-cwd" 2>/dev/null)" = "$work" ] || fail "the manager ran in $(cat "$root/manager-cwd" 2>/dev/null)"
  [ "$(cat "$root/sim-cwd" 2>/dev/null)" = "$work" ] || fail "zor-sim ran in $(cat "$root/sim-cwd" 2>/dev/null)"
  [ "$(cat "$root/manager-rules" 2>/dev/null)" = "$expected" ] ||
    fail "the manager's logging rules were '$(cat "$root/manager-rules" 2>/dev/null)', not '$expected'"
  grep -qx "manager trace line" "$work/ZORManager.log" 2>/dev/null || fail "the manager's output is not in build/demo/ZORManager.log"
  grep -qx "sim trace line" "$work/zor-sim.log" 2>/dev/null || fail "zor-sim's output is not in build/demo/zor-sim.log"
  case "$terminal" in
    *"trace line"*) fail "a program's output reached the terminal: $terminal" ;;
  esac
  case "$terminal" in
    *"$work"*) ;;
    *) fail "the terminal does not name the working folder: $terminal" ;;
  esac
  if [ -n "$display" ] && [ -e "$root/xvfb" ]; then fail "with a display the manager ran under xvfb-run"; fi
  if [ -z "$display" ] && [ ! -e "$root/xvfb" ]; then fail "without a display the manager did not run under xvfb-run"; fi
done

[ $failed -eq 0 ] && echo "PASS"
exit $failed
