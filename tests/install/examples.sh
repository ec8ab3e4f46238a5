# The example programs a user copies, and how each is run: sourced by the install test and
# the package test. examples_build_pc <cc> <cflags> <out dir>; examples_run <bin dir> <work dir>.
zx_examples="measure_dc service_request triggered_log error_handling"

examples_build_pc() {  # builds each example with pkg-config into <out dir>/<name>-pc
  local cc=$1 cflags=$2 out=$3 name
  for name in $zx_examples; do
    # shellcheck disable=SC2086 # the flags are words
    "$cc" $cflags -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -o "$out/$name-pc" \
      "$zx_examples_dir/$name.c" $(pkg-config --cflags --libs zx4127) || return 1
  done
}

examples_run() {  # runs each example in <bin dir> (suffix <suffix>) from <work dir>, in simulation
  local bin=$1 work=$2 suffix=${3:-} name
  for name in $zx_examples; do
    local args=()
    [ "$name" = triggered_log ] && args=("$work/triggered_log.csv" 3)
    (cd "$work" && env -u IVI_CONFIG_STORE "${run_env[@]}" "$bin/$name$suffix" "${args[@]}") > "$work/$name.out" 2>&1 ||
      { cat "$work/$name.out"; echo "example $name$suffix failed"; return 1; }
  done
  grep -q '^index,unix_time_s,reading_V$' "$work/triggered_log.csv" || { echo "triggered_log wrote no CSV"; return 1; }
}
