#!/usr/bin/env bash
# Builds the head-parser fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it on the seed corpus for a while.
#   tools/fuzz/run-head-fuzz.sh [seconds]     (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
clang=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clang" ]; then
  echo "clang++ is not installed (apt-get install clang libclang-rt-dev); nothing to run." >&2
  exit 1
fi
out="$root/build/fuzz"
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
sources=(
  "$here/HeadParserFuzz.cpp"
  "$root"/agent/server/core/{DirectoryMap,RequestPath,ServerContext,AgentLog,ServerUtils}.cpp
  "$root"/agent/server/net/AccessWindow.cpp
  "$root"/agent/server/http/{Credentials,HttpConnection,HttpMethod,HttpRequest,HttpResponse,MethodSupport,RecvBuffer}.cpp
  "$root"/common/Utils.cpp "$root"/platform/text/Text.cpp "$root"/platform/sync/Clock.cpp
)
"$clang" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${sources[@]}" -o "$out/head-parser-fuzz" -lpthread
exec "$out/head-parser-fuzz" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/corpus"
