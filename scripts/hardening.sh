#!/usr/bin/env bash
# Hardening checks that need trees of their own: builds the libFuzzer targets (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and the thread stress (ThreadSanitizer),
# runs each fuzz target for a short time on a scratch copy of its seed corpus, then the
# stress programs, and prints a summary. Exits non-zero on any finding or failure.
# Usage: scripts/hardening.sh [build-root]   (env: FUZZ_SECONDS per target, default 30; JOBS)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${1:-$root/build}
seconds=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}
fuzz_tree=$builds/fuzz
tsan_tree=$builds/tsan
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zx4127-hardening.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fuzzers=(fuzz_option_string fuzz_driver_replies fuzz_config_store fuzz_visa_scanf fuzz_sim_scpi fuzz_sim_wire
         fuzz_hislip_messages fuzz_vxi11_rpc fuzz_visa_names
         fuzz_usbtmc_header fuzz_dns_message fuzz_sim_usbtmc)
# Programs run under ThreadSanitizer: the stress tests (the driver's and the session services',
# numbers disposed while other threads call), the service-request threads of the instrument unit
# tests, our VISA library's own tests (sessions closed under blocked reads on
# real sockets), the HiSLIP transport's tests (its event thread and the sessions it serves), the
# USBTMC transport's (its notification reader beside the session's calls), the emulated USB
# bus's (Cancel from another thread, the simulator's device), the libusb bus's first use from
# many threads, and the end-to-end thread and link tests; then zx4127 list --idn (below).
stress=(zx4127_stress_threads ivi_session_stress zx4127_unit_instrument visa_tests visa_hislip_tests visa_usb_tests visa_usb_emulated_tests visa_find_tests zx4127_e2e gateway_test)
# The panel's overlapping starts, Stop and reconnection: the zx4127 process it starts runs under
# ThreadSanitizer too (built where cpp-httplib is).
pkg-config --exists cpp-httplib 2> /dev/null && stress+=(panel_http_tests)
# Built only where libusb is (the test command installs it).
pkg-config --exists libusb-1.0 2> /dev/null && stress+=(visa_libusb_tests)
declare -A stress_filter=([panel_http_tests]="PanelSimulated.Overlapping*:PanelSimulated.Stream*:PanelOnSimulator.AStuck*" [zx4127_e2e]="ThreadsTest.*:Links/LinkTest.*:Vxi11Test.*" [zx4127_unit_instrument]="ServiceRequests.*" [visa_usb_tests]="UsbtmcTransport.*" [visa_libusb_tests]="LibusbSmoke.*")
summary=()
failed=0

fail() { summary+=("FAIL  $1"); failed=1; }
pass() { summary+=("ok    $1"); }

build_tree() {  # name dir targets... -- cmake options...
  local name=$1 dir=$2; shift 2
  local targets=()
  while [ "$1" != "--" ]; do targets+=("$1"); shift; done
  shift
  echo "== $name: configure and build ${targets[*]}"
  mkdir -p "$builds"
  if ! cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX4127_BUILD_BENCHMARKS=OFF "$@" \
       > "$dir.configure.log" 2>&1; then
    tail -n 40 "$dir.configure.log"; fail "$name: configure"; return 1
  fi
  if ! cmake --build "$dir" --target "${targets[@]}" -j "$jobs" > "$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; fail "$name: build"; return 1
  fi
}

if build_tree fuzz "$fuzz_tree" "${fuzzers[@]}" -- \
     -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZX4127_FUZZ=ON -DZX4127_SANITIZE=ON; then
  # All targets at once: the smoke takes the time of one, whatever the number of cores.
  echo "== fuzzing: ${#fuzzers[@]} targets for ${seconds} s each, side by side"
  declare -A fuzz_pid=()
  for f in "${fuzzers[@]}"; do
    work=$scratch/$f
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -r "$root/tests/fuzz/corpus/$f/." "$work/corpus/"
    # Runs from the scratch dir: libFuzzer writes crash and leak inputs to the artifact prefix.
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1 exec "$fuzz_tree/bin/$f" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus \
        > "$work/log" 2>&1) &
    fuzz_pid[$f]=$!
  done
  for f in "${fuzzers[@]}"; do
    work=$scratch/$f
    if wait "${fuzz_pid[$f]}"; then
      pass "$f: $(grep -E '^#[0-9]+.*DONE' "$work/log" | tail -n 1 | sed 's/ *DONE */ /')"
    else
      grep -E "ERROR|SUMMARY|Test unit written" "$work/log" | head -n 10
      mkdir -p "$builds/fuzz-findings"
      cp -r "$work/artifacts/." "$builds/fuzz-findings/" 2>/dev/null
      fail "$f: finding, input kept in $builds/fuzz-findings (log: $work/log)"
      cp "$work/log" "$builds/fuzz-findings/$f.log"
    fi
  done
fi

if build_tree tsan "$tsan_tree" "${stress[@]}" zx4127-cli zx4127-sim -- -DZX4127_TSAN=ON; then
  for s in "${stress[@]}"; do
    echo "== $s under ThreadSanitizer"
    # cpp-httplib is not built with the sanitizer: its own hand-overs are invisible to it.
    suppress=""
    [ -f "$root/tests/panel/tsan.supp" ] && [ "$s" = panel_http_tests ] && suppress=" suppressions=$root/tests/panel/tsan.supp"
    if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1$suppress" "$tsan_tree/bin/$s" \
         --gtest_filter="${stress_filter[$s]:-*}" > "$tsan_tree/$s.log" 2>&1; then
      pass "$s: $(grep -E '^\[  PASSED  \]' "$tsan_tree/$s.log")"
    else
      grep -E "WARNING: ThreadSanitizer|SUMMARY|Failure|FAILED" "$tsan_tree/$s.log" | head -n 20
      fail "$s (log: $tsan_tree/$s.log)"
    fi
  done
  # zx4127 list --idn asks every instrument from a thread of its own, beside the find's own
  # threads (broadcast and mDNS): the tool's test, in a network namespace of its own, with the
  # tool built here. A report ends the tool with status 66, which fails the test.
  echo "== zx4127 list --idn under ThreadSanitizer"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout 120 python3 "$root/tests/cli/list_idn_netns.py" \
    "$tsan_tree/bin/zx4127" "$tsan_tree/bin/zx4127-sim" > "$tsan_tree/list_idn.log" 2>&1
  case $? in
    0) pass "zx4127 list --idn: no report, $(tail -n 1 "$tsan_tree/list_idn.log")" ;;
    77) summary+=("skip  zx4127 list --idn: $(tail -n 1 "$tsan_tree/list_idn.log")") ;;
    *)
      grep -E "WARNING: ThreadSanitizer|SUMMARY|FAIL" "$tsan_tree/list_idn.log" | head -n 20
      fail "zx4127 list --idn (log: $tsan_tree/list_idn.log)"
      ;;
  esac
fi

echo "== hardening summary"
printf '  %s\n' "${summary[@]}"
exit $failed
