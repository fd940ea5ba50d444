#!/usr/bin/env bash
# Builds the head-parser fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it on the seed corpus for a while.
#   tools/fuzz/run-head-fuzz.sh [seconds] [output folder]   (default 60, build/fuzz)
# The target is built from the pipeline's own folders (every source of the
# agent's server core and HTTP folders, what they use of the sockets and the
# platform), so that it keeps building as the code grows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
out=${2:-$root/build/fuzz}
clang=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clang" ]; then
  echo "clang++ is not installed (apt-get install clang libclang-rt-14-dev); nothing to run." >&2
  exit 1
fi
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
shopt -s nullglob
sources=("$here/HeadParserFuzz.cpp")
for f in "$root"/agent/server/core/*.cpp "$root"/agent/server/http/*.cpp; do
  # The settings record (and all it reads) is no part of the pipeline.
  [ "$(basename "$f")" = ServerConfig.cpp ] || sources+=("$f")
done
sources+=("$root"/agent/server/net/{AccessWindow,ConnectionLoop,LocalWebServer,TSocket}.cpp
  "$root"/platform/relay/RelayProtocol.cpp "$root"/platform/fs/Files.cpp "$root"/common/Utils.cpp "$root"/platform/text/*.cpp
  "$root"/platform/sync/*.cpp)
objects="$out/objects"
mkdir -p "$objects"
# One compiler per source, a few at a time.
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  '"$0" -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
     -I"$1" -c "{}" -o "$2/$(echo "{}" | tr / _).o"' "$clang" "$root" "$objects"
"$clang" -fsanitize=fuzzer,address,undefined "$objects"/*.o -o "$out/head-parser-fuzz" -lpthread -lcrypto
exec "$out/head-parser-fuzz" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/corpus"
