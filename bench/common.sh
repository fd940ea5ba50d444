# Shared by the benchmarks that start servers: a scratch folder, the processes
# they started (stopped by pid at exit) and the headless runner.
#   . "$(dirname "$0")/../common.sh"; bench_begin NAME
# Extra clean-up steps go into the array `bench_on_exit`.

bench_begin() {
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  work=$(mktemp -d "/tmp/corvane-$1.XXXXXX")
  pids=()
  bench_on_exit=()
  trap bench_end EXIT
}

bench_end() {
  local step p
  for step in "${bench_on_exit[@]}"; do eval "$step" > /dev/null 2>&1 || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# The median of the numbers on standard input (blank-separated).
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# wait_port PORT [ADDRESS]
wait_port() { for _ in $(seq 100); do (echo > "/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# agent_profile FILE STORAGE FOLDER: a profile of node "node" without UPnP
# or log, with STORAGE as MyStorage and FOLDER/pub, FOLDER/root beside it.
agent_profile() {
  mkdir -p "$3/root" "$3/pub"
  cat > "$1" <<INI
[CorvaneInfo]
NodeName=node
[GeneralInfo]
UPnP=0
MappingDirMyStorage=$2
MappingDirPublicHtml=$3/pub
[AppInfo]
RootPath=$3/root
LogMask=0
INI
}

# start_runner RUNNER PROFILE FOLDER [ADDRESS]: starts the runner on a free
# port of ADDRESS (127.0.0.1 by default) with its log and output in FOLDER;
# sets runner_pid and runner_port.
start_runner() {
  local address=${4:-127.0.0.1}
  "$1" --profile "$2" --bind "$address" --port 0 --log "$3/cvagent.log" > "$3/runner.out" 2>&1 &
  runner_pid=$!
  pids+=("$runner_pid")
  runner_port=""
  for _ in $(seq 100); do
    runner_port=$(sed -n "s/^listening ${address//./\\.}:\([0-9]*\)\$/\1/p" "$3/runner.out")
    [ -n "$runner_port" ] && return 0
    sleep 0.1
  done
  echo "runner did not start"
  cat "$3/runner.out"
  return 1
}

# start_nginx PORT MAIN HTTP [ADDRESS]: nginx in the foreground with its files
# in $work/nginx: MAIN holds the benchmark's own lines of the main context,
# HTTP those of the http block (its server). Fails when PORT does not open
# on ADDRESS (127.0.0.1 by default).
start_nginx() {
  mkdir -p "$work/nginx/tmp"
  chmod a+rwx "$work/nginx/tmp"
  cat > "$work/nginx/nginx.conf" <<CONF
$2
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  keepalive_requests 1000000;
$3
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g "daemon off;" > /dev/null 2>&1 &
  pids+=("$!")
  wait_port "$1" "${4:-127.0.0.1}"
}

# start_apache PORT ROOT: Apache (event MPM, mod_dav) serving ROOT for
# WebDAV on 127.0.0.1:PORT, its files in $work/apache; stopped at exit.
start_apache() {
  local a="$work/apache"
  mkdir -p "$a/lock"
  chown -R www-data: "$a/lock" 2>/dev/null || true
  cat > "$a/httpd.conf" <<CONF
ServerRoot "$a"
ServerName 127.0.0.1
Listen 127.0.0.1:$1
PidFile $a/httpd.pid
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule dav_module /usr/lib/apache2/modules/mod_dav.so
LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so
LoadModule dav_lock_module /usr/lib/apache2/modules/mod_dav_lock.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
TypesConfig /etc/mime.types
ErrorLog $a/error.log
DavLockDB $a/lock/DavLock
KeepAliveTimeout 5
MaxKeepAliveRequests 0
User www-data
Group www-data
DocumentRoot $2
<Directory $2>
  Dav On
  Require all granted
</Directory>
CONF
  bench_on_exit+=("apache2 -f \"$a/httpd.conf\" -k stop")
  apache2 -f "$a/httpd.conf" -k start > /dev/null 2>&1 && wait_port "$1"
}
