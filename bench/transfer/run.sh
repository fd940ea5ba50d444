#!/usr/bin/env bash
# 1 GiB down and up between Apache (mod_dav, Basic authentication, loopback)
# and the shell's transfer service, against curl doing the same in the same
# run. Prints each throughput (best of 3) and the ratio to curl's.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
client="$build/bench/transfer/transfer_bench"
[ -x "$client" ] || { echo "transfer_bench not built in $build"; exit 1; }
for p in apache2 htpasswd curl python3; do command -v "$p" >/dev/null || { echo "missing $p"; exit 1; }; done
. "$(dirname "$0")/../common.sh"

# In memory where there is room, so the disk does not set the pace of both.
base=/tmp
if [ "$(df --output=avail -k /dev/shm 2>/dev/null | tail -1)" -gt $((6 * 1024 * 1024)) ] 2>/dev/null; then base=/dev/shm; fi
root=$(mktemp -d "$base/corvane-bench-transfer-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
chmod 755 "$root"
mkdir -p "$root/dav/N" "$root/lock" "$root/local"
port=$(free_port)
user=bench@example.com pass=bench-pass
htpasswd -bc "$root/htpasswd" "$user" "$pass" 2>/dev/null
mods=""
for m in mpm_event authz_core authz_user authn_core authn_file auth_basic dav dav_fs dav_lock mime; do
  mods+="LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so"$'\n'
done
cat > "$root/httpd.conf" <<CONF
ServerRoot "$root"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $root/httpd.pid
$mods
TypesConfig /etc/mime.types
ErrorLog $root/error.log
DavLockDB $root/lock/DavLock
User www-data
Group www-data
LimitRequestBody 0
EnableSendfile On
DocumentRoot $root/dav
<Directory $root/dav>
  Dav On
  AuthType Basic
  AuthName "dav"
  AuthUserFile $root/htpasswd
  Require valid-user
</Directory>
CONF
chown -R www-data: "$root/dav" "$root/lock" "$root/htpasswd"
apache2 -f "$root/httpd.conf" -DFOREGROUND &
pid=$!
wait_port "$port" || true

size=$((1024 * 1024 * 1024))
head -c "$size" /dev/urandom > "$root/local/source.bin"
cp "$root/local/source.bin" "$root/dav/N/big.bin"
chown www-data: "$root/dav/N/big.bin"
url="http://127.0.0.1:$port/N"

now() { date +%s.%N; }
best() {  # best of 3 runs of "$@", in seconds
  local b="" t0 t1 d
  for _ in 1 2 3; do
    t0=$(now); "$@" >/dev/null; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
rate() { echo "scale=1; $size / 1048576 / $1" | bc -l; }

curl_down=$(best curl -sf -u "$user:$pass" -o "$root/local/curl.bin" "$url/big.bin")
ours_down=$(best "$client" download "http://127.0.0.1:$port" N /big.bin "$root/local/ours.bin" "$user" "$pass" "$root/log.txt")
cmp -s "$root/local/ours.bin" "$root/local/source.bin" || { echo "download differs"; exit 1; }
rm -f "$root/local/ours.bin" "$root/local/curl.bin"
curl_up=$(best curl -sf -u "$user:$pass" -H "Expect:" -T "$root/local/source.bin" "$url/up-curl.bin")
ours_up=$(best "$client" upload "http://127.0.0.1:$port" N /up-ours.bin "$root/local/source.bin" "$user" "$pass" "$root/log.txt")
cmp -s "$root/dav/N/up-ours.bin" "$root/local/source.bin" || { echo "upload differs"; exit 1; }
echo "files in $base; Apache on loopback; best of 3 runs each"

echo "download 1 GiB: curl $(rate "$curl_down") MiB/s, transfer service $(rate "$ours_down") MiB/s, ratio $(echo "scale=2; $curl_down / $ours_down" | bc -l)"
echo "upload   1 GiB: curl $(rate "$curl_up") MiB/s, transfer service $(rate "$ours_up") MiB/s, ratio $(echo "scale=2; $curl_up / $ours_up" | bc -l)"
