#!/usr/bin/env bash
# Installs the package of a release build on a clean Debian 12 system the way
# the README tells users to, and takes it away again:
#
#   tests/package/clean-system-check.sh BUILD_DIR      (`make package-check`)
#
# 1. A clean Debian 12 root (mmdebstrap, variant minbase: the essential
#    packages and apt), from this machine's Debian apt sources; kept as a
#    tarball in $CORVANE_PACKAGE_CHECK_CACHE (default ~/.cache/corvane) and
#    made again when older than a week or with CORVANE_PACKAGE_CHECK_REFRESH=1;
#    the packages apt-get fetched are kept there too.
# 2. Unpacked below BUILD_DIR; in a mount and process namespace of its own
#    (chroot): apt-get update, then Unfurl from a folder beside the package
#    and its checksum, run as root (no pkexec).
# 3. dpkg -s corvane says "install ok installed", dpkg --audit says nothing,
#    Unfurl and CVHelper start there.
# 4. corvane-runner, as a user of the root, in a network namespace of its own
#    (its loopback only): a file of the user's folder is fetched from it.
# 5. apt-get remove corvane: no file of the package is left, and the logon
#    entry that Unfurl put in place is skipped by desktops (TryExec).
# Needs root (chroot, namespaces), mmdebstrap and access to the Debian
# mirror; prints how long each step took.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
build=$(cd "$build" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package-check: needs root (chroot and namespaces)" >&2; exit 1; }
command -v mmdebstrap > /dev/null || { echo "package-check: mmdebstrap is missing (make deps)" >&2; exit 1; }

shopt -s nullglob
debs=("$build"/package/corvane_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package-check: expected one package in $build/package (make package)" >&2; exit 1; }
deb=${debs[0]}
unfurl=$build/installer/unfurl/Unfurl
[ -f "$deb.sha256" ] && [ -x "$unfurl" ] || { echo "package-check: no $deb.sha256 or $unfurl" >&2; exit 1; }

work_lintian=$(mktemp)
trap 'rm -f "$work_lintian"' EXIT
started=$(date +%s.%N)
step_started=$started
step() {
  local now
  now=$(date +%s.%N)
  printf 'package-check: %-60s %6.1f s\n' "$1" "$(echo "$now - $step_started" | bc)"
  step_started=$now
}
fail() {
  echo "package-check: FAIL: $*" >&2
  exit 1
}

# 0. lintian on the release package: no error and no warning.
if command -v lintian > /dev/null; then
  lintian --tag-display-limit 0 --display-info "$deb" > "$work_lintian" 2>&1 || true
  grep '^[EW]: ' "$work_lintian" && fail "lintian reports errors or warnings on $deb"
  echo "package-check: lintian: no error or warning ($(grep -c '^I: ' "$work_lintian") notes)"
  step "lintian"
fi

# 1. The clean root, from the Debian entries of this machine's apt sources.
cache=${CORVANE_PACKAGE_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}
mkdir -p "$cache"
tarball=$cache/bookworm-minbase.tar
if [ "${CORVANE_PACKAGE_CHECK_REFRESH:-0}" = 1 ] || [ -z "$(find "$tarball" -mtime -7 2> /dev/null)" ]; then
  sources=$(mktemp)
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -q 'debian.org/debian\|debian.org/debian-security' "$f"; then
      cat "$f" >> "$sources"
      echo >> "$sources"
    fi
  done
  [ -s "$sources" ] || echo "deb http://deb.debian.org/debian bookworm main" > "$sources"
  mmdebstrap --quiet --variant=minbase --format=tar --skip=cleanup/apt/lists bookworm "$tarball.new" "$sources"
  rm -f "$sources"
  mv "$tarball.new" "$tarball"
  step "made a clean Debian 12 root with mmdebstrap"
fi

work=$(mktemp -d "$build/package-check.XXXXXX")
root=$work/root
cleanup() {
  rm -f "$work_lintian"
  # The namespaces took their mounts with them; only files are left.
  if [ "${CORVANE_PACKAGE_CHECK_KEEP:-0}" = 1 ]; then
    echo "package-check: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root is thrown away: dpkg need not sync every file it unpacks.
echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/package-check-unsafe-io"
step "unpacked the clean root"

# Runs a command as root of the root, with a clean environment, in mount and
# process namespaces of its own with /dev and /proc (whatever it leaves
# running ends with it).
clean_env=(/usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
# The packages apt-get fetches are kept beside the tarball for the next run.
archives=$cache/archives
mkdir -p "$archives/partial"
in_root() {
  unshare --mount --pid --fork --kill-child -- /bin/sh -c '
    root=$1 archives=$2; shift 2
    mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
      mount --bind "$archives" "$root/var/cache/apt/archives" && exec chroot "$root" "$@"' \
    sh "$root" "$archives" "${clean_env[@]}" "$@"
}

# 2. Unfurl beside the package and its checksum, as the README has it.
bundle=/root/delivery/bundle
mkdir -p "$root$bundle"
chmod 755 "$root/root/delivery" "$root$bundle"
cp "$deb" "$deb.sha256" "$unfurl" "$root$bundle/"
in_root apt-get -qq update > "$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log"; fail "apt-get update in the clean root"; }
step "apt-get update in the clean root"
if ! in_root "$bundle/Unfurl" > "$work/unfurl.log" 2>&1; then
  cat "$work/unfurl.log"
  fail "Unfurl did not install the package and start the agent"
fi
step "Unfurl installed the package (apt-get install with its dependencies)"

# 3. What dpkg says of it.
status=$(in_root dpkg-query -W -f='${Status}' corvane)
[ "$status" = "install ok installed" ] || fail "dpkg -s corvane: $status"
audit=$(in_root dpkg --audit)
[ -z "$audit" ] || fail "dpkg --audit: $audit"
in_root /usr/libexec/corvane/CVHelper /Uninstall || fail "CVHelper does not start in the clean root"
[ -f "$root/root/.config/autostart/user@example.com.desktop" ] || fail "Unfurl put no logon entry in place"
grep -qx 'TryExec=Corvane' "$root/root/.config/autostart/user@example.com.desktop" ||
  fail "the logon entry has no TryExec"
[ -f "$root/usr/lib/systemd/user/corvane-runner.service" ] || fail "no user unit for the runner"
[ -z "$(find "$root/etc/systemd" -name 'corvane*' 2> /dev/null)" ] || fail "the runner's unit is enabled"
in_root dpkg -L corvane | sort > "$work/files"
step "dpkg: install ok installed, audit clean"

# 4. The runner as a user of the root, serving a file on its own loopback.
home=/home/checker
mkdir -p "$root$home/RootDir/MyStorage" "$root$home/RootDir/public_html" "$root$home/RootDir/Upload"
echo "Hello from a clean system." > "$root$home/RootDir/MyStorage/hello.txt"
cat > "$root$home/profile.ini" << INI
[CorvaneInfo]
NodeName=corvane-check
[GeneralInfo]
UPnP=0
MappingDirMyStorage=$home/RootDir/MyStorage
MappingDirPublicHtml=$home/RootDir/public_html
MappingDirUpload=$home/RootDir/Upload
[AppInfo]
RootPath=$home/RootDir
INI
chown -R 1000:1000 "$root$home"
chmod 600 "$root$home/profile.ini"
fetched=$work/fetched.txt
unshare --net --mount --pid --fork --kill-child -- /bin/sh -c '
  root=$1 home=$2 fetched=$3 log=$4
  ip link set lo up || exit 1
  mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" || exit 1
  chroot "$root" setpriv --reuid=1000 --regid=1000 --clear-groups /usr/bin/env -i HOME="$home" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 corvane-runner --profile "$home/profile.ini" --bind 127.0.0.1 --port 8080 > "$log" 2>&1 &
  runner=$!
  # The fetching client is the same user, as a browser of the desktop user is.
  code=1
  for i in $(seq 1 100); do
    if setpriv --reuid=1000 --regid=1000 --clear-groups curl -fsS \
        http://127.0.0.1:8080/corvane-check/MyStorage/hello.txt > "$fetched" 2> "$fetched.err"; then
      code=0
      break
    fi
    kill -0 $runner 2> /dev/null || break
    sleep 0.1
  done
  cat "$fetched.err"
  kill -TERM $runner 2> /dev/null
  wait $runner
  stopped=$?
  [ $code -eq 0 ] && [ $stopped -eq 0 ] || { echo "runner exit $stopped"; exit 1; }
' sh "$root" "$home" "$fetched" "$work/runner.log" || { cat "$work/runner.log"; fail "no file from the runner"; }
[ "$(cat "$fetched")" = "Hello from a clean system." ] || fail "the runner sent: $(cat "$fetched")"
step "corvane-runner served a file on loopback and stopped cleanly"

# 5. Removal: nothing of the package is left.
in_root apt-get -qq -y remove corvane > "$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "apt-get remove corvane"; }
status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' corvane 2> /dev/null || true)
case "$status" in "" | "un "* | "pn "*) ;; *) fail "after removal dpkg says: $status" ;; esac
left=()
while read -r f; do
  [ "$f" = /. ] && continue
  if [ -L "$root$f" ] || [ -f "$root$f" ]; then
    left+=("$f")
  elif [ -d "$root$f" ] && [[ "$f" == *corvane* ]]; then
    left+=("$f/")
  fi
done < "$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
in_root /bin/sh -c 'command -v Corvane' > /dev/null && fail "Corvane is still on PATH, so a desktop would start the logon entry"
step "apt-get remove corvane left nothing of the package"

printf 'package-check: passed in %.1f s\n' "$(echo "$(date +%s.%N) - $started" | bc)"
