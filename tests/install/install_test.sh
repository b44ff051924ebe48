#!/usr/bin/env bash
# Installs brenvale out of the build tree and checks that a host built against
# the installed copy connects to a TLS server and exchanges data.
#
#   install_test.sh tree BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       cmake --install into WORK_DIR/prefix
#   install_test.sh deb BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       cpack builds the .debs; each one's files are exactly those
#       EXPECTED_FILES gives it, its Version, Maintainer, Homepage, Depends
#       and control files are those of EXPECTED_FIELDS, lintian finds no
#       error in them (its warnings are shown), and they are unpacked with
#       dpkg -x into WORK_DIR/root (never installed into the system)
#   install_test.sh system BUILD_DIR WORK_DIR EXPECTED_FILES EXPECTED_FIELDS
#       the .debs are installed with dpkg -i and removed again afterwards;
#       only in CI as root on a machine without any of them installed (else
#       skipped, exit 77), since it changes the system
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
packages=$(awk '{print $1}' "$expected" | sort -u)
installed_packages=0
clean_up() {
  stop_server
  if [ "$installed_packages" -eq 1 ]; then
    # shellcheck disable=SC2086
    dpkg -P $packages >/dev/null 2>&1 || true
  fi
}
trap clean_up EXIT

# The value of a KEY=value line of the fields file.
field() { sed -n "s/^$1=//p" "$fields"; }

# Checks one .deb's files and fields; prints what is wrong, fails if anything.
check_package() {
  local package=$1 deb=$2 wrong=0
  local listing=$work/$package.files want=$work/$package.expected
  # Files and links, not folders; below usr/ without it.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||; s|^usr/||' | sort >"$listing"
  awk -v p="$package" '$1 == p {print $2}' "$expected" | sort >"$want"
  if ! diff -u "$want" "$listing" >"$work/$package.diff"; then
    echo "$package: files differ from the expected (- missing, + not expected):"
    grep '^[-+][^-+]' "$work/$package.diff"
    wrong=1
  fi
  local key value
  for key in Version Maintainer Homepage; do
    value=$(dpkg-deb -f "$deb" "$key")
    [ "$value" = "$(field "$key")" ] ||
      { echo "$package: $key is '$value', not '$(field "$key")'"; wrong=1; }
  done
  while IFS= read -r value; do
    dpkg-deb -f "$deb" Depends | grep -qF "$value" ||
      { echo "$package: Depends lacks '$value': $(dpkg-deb -f "$deb" Depends)"; wrong=1; }
  done < <(field "Depends $package")
  local control
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed -n 's|^\./\(..*\)|\1|p' | sort | xargs)
  [ "$control" = "$(field "Control $package" | tr ' ' '\n' | sort | xargs)" ] ||
    { echo "$package: control files are '$control', not '$(field "Control $package")'"; wrong=1; }
  return $wrong
}

# Builds the .debs into WORK_DIR/deb and checks each; sets debs.
build_packages() {
  cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; return 1; }
  local package deb wrong=0
  debs=()
  for package in $packages; do
    deb=$(ls "$work"/deb/"${package}"_*.deb 2>/dev/null) || { echo "no package $package"; wrong=1; continue; }
    check_package "$package" "$deb" || wrong=1
    debs+=("$deb")
  done
  local stray
  stray=$(ls "$work"/deb/*.deb | grep -vxF "$(printf '%s\n' "${debs[@]}")" || true)
  [ -z "$stray" ] || { echo "packages not expected: $stray"; wrong=1; }
  return $wrong
}

# lintian on every package: its output shown, any error fails.
run_lintian() {
  command -v lintian >/dev/null || { echo "lintian is missing (scripts/install-deps.sh installs it)"; return 1; }
  local report=$work/lintian.txt
  # lintian keeps its index in temporary files it does not always remove.
  mkdir -p "$work/lintian-tmp"
  TMPDIR=$work/lintian-tmp lintian --tag-display-limit 0 "${debs[@]}" >"$report" 2>&1 || true
  echo "lintian:"; sed 's/^/  /' "$report"
  if grep -q '^E: ' "$report"; then echo "lintian found errors"; return 1; fi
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
    build_packages
    run_lintian
    for deb in "${debs[@]}"; do dpkg -x "$deb" "$work/root"; done
    prefix=$work/root/usr
    ;;
  system)
    if [ "${CI:-}" != "true" ] || [ "$(id -u)" -ne 0 ]; then
      echo "skipped: the .debs are installed into the system only in CI, as root"
      exit 77
    fi
    for package in $packages brenvale; do
      if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "skipped: the package $package is installed already"
        exit 77
      fi
    done
    build_packages
    installed_packages=1
    dpkg -i "${debs[@]}" >/dev/null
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
