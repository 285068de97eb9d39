# Sourced by the MS-DOS build's tests: runs the cases named on the command line, or all of
# default_cases when none is named. Each case is a function case_NAME (a dash in NAME as an
# underscore); log says of each whether it passed. Exits with 1 when any failed.
#   run_cases "$@"
run_cases() {
  local cases=("$@") status=0 c
  ((${#cases[@]})) || cases=("${default_cases[@]}")
  for c in "${cases[@]}"; do
    if "case_${c//-/_}"; then
      log "$c: passed"
    else
      log "$c: FAILED"
      status=1
    fi
  done
  exit "$status"
}
