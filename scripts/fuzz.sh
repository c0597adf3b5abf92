#!/usr/bin/env bash
# Builds the host-call fuzzer with clang (build-fuzz: libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer on every target), replays the committed corpus (fuzz/corpus: the
# minimised corpus of the last campaign and the inputs of past findings) and the seeds of real
# hosts' call orders, then fuzzes for a bounded time from them. Any finding fails the run; its
# input is kept in build-fuzz/findings/.
#   scripts/fuzz.sh [seconds]          default 180 (OK_FUZZ_SECONDS overrides)
#   scripts/fuzz.sh --merge DIR...     minimises fuzz/corpus together with the given corpus
#                                      folders (a campaign's) back into fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
  [ "$#" -gt 0 ] || { echo "usage: $0 --merge DIR..." >&2; exit 2; }
else
  seconds="${1:-${OK_FUZZ_SECONDS:-180}}"
fi
bash scripts/deps.sh
dir=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -gline-tables-only"
. scripts/lib.sh
CC=clang CXX=clang++ ok_configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOK_BUILD_FUZZ=ON -DOK_BUILD_TESTS=OFF -DOK_BUILD_TOOLS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$dir" -j"$(nproc)" --target ok_host_call_fuzzer ok_fuzz_make_seeds

mkdir -p "$dir/seeds" "$dir/corpus" "$dir/findings"
"$dir/fuzz/ok_fuzz_make_seeds" "$dir/seeds"
ok_sanitizer_env "$root"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
fuzzer="$dir/fuzz/ok_host_call_fuzzer"
common=(-timeout=60 -rss_limit_mb=6144 -max_len=1024 -artifact_prefix="$dir/findings/")

if [ "$merge" -eq 1 ]; then
  # Named files in fuzz/corpus are inputs of past findings and stay as they are; the units named
  # by their hash are replaced by the minimal set covering everything the folders cover.
  merged=$(mktemp -d)
  trap 'rm -rf "$merged"' EXIT
  "$fuzzer" -merge=1 "${common[@]}" "$merged" fuzz/corpus "$@"
  find fuzz/corpus -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
  cp -n "$merged"/* fuzz/corpus/
  echo "fuzz/corpus: $(find fuzz/corpus -type f | wc -l) inputs, $(du -sk fuzz/corpus | cut -f1) KiB"
  exit 0
fi

# Replay: every committed input and seed once; a finding fails the run here already.
start=$(date +%s)
"$fuzzer" -runs=0 "${common[@]}" fuzz/corpus "$dir/seeds"
replay=$(($(date +%s) - start))
echo "fuzz: corpus replayed in ${replay}s; fuzzing ${seconds}s from it"
# New inputs go to build-fuzz/corpus (kept between local runs); the committed corpus and the
# seeds are read only. The time limit counts the fuzzer's own loading of the corpus, hence the
# replay time on top.
"$fuzzer" -max_total_time="$((seconds + replay))" -print_final_stats=1 "${common[@]}" \
  "$dir/corpus" fuzz/corpus "$dir/seeds"
