# Checks for the end-to-end scripts (sourced; POSIX sh and bash).
# check <description> <command...>: prints ok/FAIL and remembers a failure in FAILED.
# wait_for <seconds> <command...>: retries the command every 0.2 s, bounded.
FAILED=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILED=1; fi
}
wait_for() {
  local limit=$(($1 * 5)) try=0
  shift
  while [ $try -lt $limit ]; do
    "$@" && return 0
    sleep 0.2
    try=$((try + 1))
  done
  return 1
}
