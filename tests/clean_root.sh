#!/usr/bin/env bash
# The README's promise tried where nothing else helps: a minimal Debian 12
# root (debootstrap minbase) with only the tools a build machine comes with,
# a clone of this repository's HEAD in it, and there, as root, `./dev demo`
# and `./dev test`; then `./dev test` once more as an ordinary user of this
# machine, in a clone of the user's own (user namespaces, the sandbox without
# root).
#
#   tests/clean_root.sh [root|user]...   (both when none is named; run as root)
#
# Kept under build/clean-root/ so that a second run is quick: debootstrap's
# tarball, the root with the tools (a fresh copy of it each run) and the
# packages apt fetched. MORVAK_MIRROR is the Debian mirror
# (http://deb.debian.org/debian). Only committed work is cloned.
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
cache=$repository/build/clean-root
mirror=${MORVAK_MIRROR:-http://deb.debian.org/debian}
user=morvak-ci

# What a machine of this kind comes with; ./dev must install the rest.
tools=(g++ cmake ninja-build libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind git
  ca-certificates python3)

say() { echo "clean-root: $*"; }
fail() {
  echo "clean-root: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot, useradd)"
command -v debootstrap >/dev/null || fail "debootstrap not found (apt-get install debootstrap)"
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(root user)
for part in "${parts[@]}"; do
  case "$part" in
    root | user) ;;
    *) fail "no such part: $part (root or user)" ;;
  esac
done

root=$cache/root
mounted=()
unmount_all() {
  local at
  for ((at = ${#mounted[@]} - 1; at >= 0; at--)); do
    umount -R "${mounted[at]}" 2>/dev/null || umount -R -l "${mounted[at]}" || true
  done
  mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

# /proc, /sys and /dev of this machine in the root, and apt's downloads kept
# between runs; slaves, so that unmounting them never reaches this machine's.
# The root is a mount of its own, as a container's is (bubblewrap needs it).
mount_in() {
  local target=$1
  mount --bind "$target" "$target" && mounted+=("$target")
  mount --make-rslave "$target"
  mkdir -p "$target/proc" "$target/sys" "$target/dev" "$target/var/cache/apt/archives"
  mkdir -p "$cache/archives"
  mount --bind /proc "$target/proc" && mounted+=("$target/proc")
  mount --rbind /sys "$target/sys" && mounted+=("$target/sys")
  mount --make-rslave "$target/sys"
  mount --rbind /dev "$target/dev" && mounted+=("$target/dev")
  mount --make-rslave "$target/dev"
  mount --bind "$cache/archives" "$target/var/cache/apt/archives" &&
    mounted+=("$target/var/cache/apt/archives")
}

# Nothing of this machine's environment but how many jobs a build may take.
parallel=()
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] && parallel=("CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL")

in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" "${parallel[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash -c "$2"
}

# How this machine reaches the network, and nothing else of it: its resolver,
# apt's Acquire settings (proxies, its clock), npm's global settings and the
# certificates it trusts beyond Debian's (a proxy's).
network_settings() {
  local target=$1 file bundle=etc/ssl/certs/ca-certificates.crt
  [ -d "$target/etc" ] || fail "no root at $target"
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  for file in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    if [ -f "$file" ] && grep -q '^Acquire' "$file"; then cp "$file" "$target/etc/apt/apt.conf.d/"; fi
  done
  if [ -f /usr/etc/npmrc ]; then
    mkdir -p "$target/usr/etc"
    cp /usr/etc/npmrc "$target/usr/etc/npmrc"
  fi
  [ -f "/$bundle" ] && [ -f "$target/$bundle" ] || return 0
  mkdir -p "$target/usr/local/share/ca-certificates"
  python3 -c '
import re, sys
def Certificates(path):
    with open(path) as bundle:
        return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", bundle.read(), re.S)
known = set(Certificates(sys.argv[2]))
for at, certificate in enumerate(c for c in Certificates(sys.argv[1]) if c not in known):
    with open(f"{sys.argv[3]}/this-machine-{at}.crt", "w") as out:
        out.write(certificate + "\n")
' "/$bundle" "$target/$bundle" "$target/usr/local/share/ca-certificates"
  in_root "$target" "update-ca-certificates >/dev/null"
}

# The root with the tools, made once: minbase from debootstrap's tarball, the
# sources and network settings of this machine, the tools, and Node.js as it
# is here (NodeSource's node and npm in /usr, outside Debian).
make_base() {
  local tarball=$cache/bookworm-minbase.tgz base=$cache/base
  if [ ! -f "$tarball" ]; then
    say "debootstrap: fetching minbase"
    rm -rf "$cache/tarball-work"
    debootstrap --variant=minbase --make-tarball="$tarball" bookworm "$cache/tarball-work" \
      "$mirror" >"$cache/debootstrap.log" 2>&1 || fail "debootstrap failed: see $cache/debootstrap.log"
    rm -rf "$cache/tarball-work"
  fi
  say "debootstrap: unpacking minbase"
  rm -rf "$base"
  debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$base" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || fail "debootstrap failed: see $cache/debootstrap.log"
  cat >"$base/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  network_settings "$base"
  mount_in "$base"
  say "installing the machine's tools: ${tools[*]}"
  in_root "$base" "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${tools[*]}" \
    >"$cache/tools.log" 2>&1 || fail "installing the tools failed: see $cache/tools.log"
  unmount_all
  if [ -x /usr/bin/node ]; then
    cp /usr/bin/node "$base/usr/bin/node"
    if [ -d /usr/lib/node_modules/npm ]; then
      mkdir -p "$base/usr/lib/node_modules"
      cp -a /usr/lib/node_modules/npm "$base/usr/lib/node_modules/"
      ln -sf ../lib/node_modules/npm/bin/npm-cli.js "$base/usr/bin/npm"
      ln -sf ../lib/node_modules/npm/bin/npx-cli.js "$base/usr/bin/npx"
    fi
  fi
  printf '%s\n' "${tools[@]}" >"$base/.morvak-tools"
}

# What ./dev test printed about what it skipped: a skip for want of a package
# means ./dev's list misses it (Slurm is set up apart: ./dev setup slurm).
check_skips() {
  local missing
  [ -s "$1" ] || fail "no log at $1"
  missing=$(grep -E '^skipped ' "$1" | grep -v '^skipped slurm_shards:' |
    grep -Ei 'not installed|not found|apt-get install' || true)
  [ -z "$missing" ] || fail "skipped for want of a package: $missing"
}

run_root() {
  local started=$SECONDS
  mkdir -p "$cache"
  if [ ! -f "$cache/base/.morvak-tools" ] ||
    [ "$(printf '%s\n' "${tools[@]}")" != "$(cat "$cache/base/.morvak-tools")" ]; then
    make_base
  fi
  say "a fresh copy of the root"
  rm -rf "$root"
  cp -a "$cache/base" "$root"
  network_settings "$root"
  # Where others may pass, as ./dev test asks of a checkout as root (/root may not be).
  git clone --quiet --no-hardlinks "$repository" "$root/srv/morvak"
  mount_in "$root"
  say "./dev demo, ./dev test in the root, as root"
  # A chroot cannot make a user namespace; what else it cannot give is skipped
  # with a reason, and the sandbox must run as root.
  local status
  set +e
  in_root "$root" "cd /srv/morvak && ./dev demo && MORVAK_REQUIRE_MODES='default subreaper sandbox' ./dev test" \
    2>&1 | tee "$cache/root.log"
  status=${PIPESTATUS[0]}
  set -e
  unmount_all
  [ "$status" -eq 0 ] || fail "./dev demo or ./dev test failed in the root (see $cache/root.log)"
  check_skips "$cache/root.log"
  say "root: passed in $((SECONDS - started)) s; $(grep '^containment modes:' "$cache/root.log")"
}

# As an ordinary user, with the packages already installed (a user cannot
# install them): every containment mode must run.
run_user() {
  local started=$SECONDS home status
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  home=$(getent passwd "$user" | cut -d: -f6)
  mkdir -p "$cache"
  ./dev setup test >/dev/null
  rm -rf "$home/morvak"
  git clone --quiet --no-hardlinks "$repository" "$home/morvak"
  chown -R "$user:" "$home/morvak"
  say "./dev test as $user"
  set +e
  runuser -u "$user" -- env -i HOME="$home" LANG=C.UTF-8 TERM="${TERM:-dumb}" "${parallel[@]}" \
    PATH=/usr/local/bin:/usr/bin:/bin \
    MORVAK_REQUIRE_MODES='default user-namespace subreaper sandbox' \
    bash -c 'cd ~/morvak && ./dev test' 2>&1 | tee "$cache/user.log"
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || fail "./dev test failed as $user (see $cache/user.log)"
  check_skips "$cache/user.log"
  say "user: passed in $((SECONDS - started)) s; $(grep '^containment modes:' "$cache/user.log")"
}

cd "$repository"
for part in "${parts[@]}"; do
  "run_$part"
done
