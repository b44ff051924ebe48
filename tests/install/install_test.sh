#!/usr/bin/env bash
# Installs brenvale out of the build tree and checks that a host built against
# the installed copy connects to a TLS server and exchanges data.
#
#   install_test.sh tree BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       cmake --install into WORK_DIR/prefix
#   install_test.sh deb BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       cpack builds the .deb; its contents are checked against EXPECTED_FILES
#       and its Maintainer and Homepage fields against EXPECTED_FIELDS
#       and it is unpacked with dpkg -x into WORK_DIR/root (never installed
#       into the system)
#   install_test.sh system BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       the .deb is installed with dpkg -i and removed again afterwards; only
#       in CI as root on a machine without a brenvale package (else skipped,
#       exit 77), since it changes the system
#
# In every case the installed brenvale-connect must run from the installed
# libraries, and the host (host_program/fetch_page.c, written from the
# installed headers alone) is built three times, through find_package(brenvale)
# against the shared and the static library and through pkg-config, and each
# build fetches a page from `openssl s_server` on 127.0.0.1 with a throwaway
# certificate authority.
set -euo pipefail
mode=$1 build=$2 work=$3 expected=$4 fields=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
installed_package=0
clean_up() {
  stop_server
  if [ "$installed_package" -eq 1 ]; then dpkg -P brenvale >/dev/null 2>&1 || true; fi
}
trap clean_up EXIT

check_package_contents() {
  local deb=$1 listing=$work/listing.txt missing=0
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$listing"
  while read -r file; do
    [ -z "$file" ] && continue
    grep -qx "usr/$file" "$listing" || { echo "missing from the .deb: usr/$file"; missing=1; }
  done <"$expected"
  dpkg-deb -f "$deb" Package | grep -qx brenvale || { echo "package name"; missing=1; }
  dpkg-deb -f "$deb" Depends | grep -q 'libssl3' || { echo "Depends lacks libssl3"; missing=1; }
  local maintainer homepage
  maintainer=$(sed -n 's/^Maintainer=//p' "$fields")
  homepage=$(sed -n 's/^Homepage=//p' "$fields")
  [ -n "$maintainer" ] && [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
    { echo "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not '$maintainer'"; missing=1; }
  [ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] ||
    { echo "Homepage is '$(dpkg-deb -f "$deb" Homepage)', not '$homepage'"; missing=1; }
  return $missing
}

make_certificates() {
  local dir=$work/pki
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -subj "/CN=install test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=server.install.test" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:server.install.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
    >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 1 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# Starts s_server for `count` connections on a free loopback port; sets port.
start_server() {
  local count=$1 log=$work/server.log
  timeout 60 openssl s_server -accept 127.0.0.1:0 -naccept "$count" -www \
    -cert "$work/pki/server.pem" -key "$work/pki/server.key" </dev/null >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do  # 60 s: generous, for a loaded machine
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "s_server did not start:"; cat "$log"
  return 1
}

build_hosts() {
  local prefix=$1
  cmake -S "$here/host_program" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/host-cmake" >/dev/null
  # pkg-config's file finds the prefix from its own place, so an unpacked
  # tree works wherever it lies.
  local flags
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs brenvale)
  # shellcheck disable=SC2086
  cc -Wall -Wextra -Werror -o "$work/fetch_page_pc" "$here/host_program/fetch_page.c" $flags \
    -Wl,-rpath,"$prefix/lib"
}

fetch() {
  local program=$1
  local out=$work/$(basename "$program").out
  if ! timeout 20 "$program" "$port" "$work/pki/ca.pem" >"$out"; then
    echo "$program failed"; return 1
  fi
  grep -q '^HTTP/1.0 200 ok' "$out" || { echo "$program: unexpected answer:"; head -5 "$out"; return 1; }
  echo "$program: fetched $(wc -c <"$out") bytes"
}

# The installed client runs, with every library of ours from the install.
check_client() {
  local client=$prefix/bin/brenvale-connect
  [ -e "$client" ] || return 0
  "$client" --help >/dev/null || { echo "the installed client does not run"; return 1; }
  if ldd "$client" | grep -E 'brenvale|varnex' | grep -v "=> $prefix/"; then
    echo "the installed client loads the libraries above from outside $prefix"
    return 1
  fi
}

case $mode in
  tree)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    prefix=$work/prefix
    ;;
  deb)
    cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null
    deb=$(ls "$work"/deb/brenvale_*.deb)
    check_package_contents "$deb"
    dpkg -x "$deb" "$work/root"
    prefix=$work/root/usr
    ;;
  system)
    if [ "${CI:-}" != "true" ] || [ "$(id -u)" -ne 0 ]; then
      echo "skipped: the .deb is installed into the system only in CI, as root"
      exit 77
    fi
    if dpkg-query -W -f='${Status}' brenvale 2>/dev/null | grep -q 'install ok installed'; then
      echo "skipped: a brenvale package is installed already"
      exit 77
    fi
    cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null
    deb=$(ls "$work"/deb/brenvale_*.deb)
    installed_package=1
    dpkg -i "$deb" >/dev/null
    prefix=/usr
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

check_client
build_hosts "$prefix"
make_certificates
start_server 3
fetch "$work/host-cmake/fetch_page"
fetch "$work/host-cmake/fetch_page_static"
fetch "$work/fetch_page_pc"
stop_server
