#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, preset "fuzz") and runs each for SECONDS
# (default 60), one after the other, from its committed seeds in fuzz/corpus/<target>.
# New inputs go to build/fuzz/corpus/<target>, never into the repository; a crash
# leaves its input in build/fuzz/artifacts/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

status=0
for target in apply_fuzzer apply_structured_fuzzer apply2_fuzzer bundle_fuzzer settings_fuzzer deflate_fuzzer delta_fuzzer \
    installer_image_fuzzer key_values_fuzzer; do
  echo "== fuzz $target (${seconds} s)"
  work=build/fuzz/corpus/$target
  mkdir -p "$work" build/fuzz/artifacts
  if ! build/fuzz/fuzz/$target "$work" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$target-" 2>build/fuzz/$target.log; then
    status=1
    tail -40 build/fuzz/$target.log
  fi
  grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" build/fuzz/$target.log || true
  grep -Eo "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*" build/fuzz/$target.log | tail -1 || true
done
exit $status
