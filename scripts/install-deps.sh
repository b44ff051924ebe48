#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian).
set -euo pipefail
packages=(cmake g++ make libssl-dev openssl libgtest-dev googletest libbenchmark-dev
          stunnel4 tinyproxy curl nginx squid-openssl microsocks clang libclang-rt-14-dev g++-multilib valgrind python3 procps psmisc
          # the service file's INI parser
          libinih-dev
          # the service test reads its metrics page with Prometheus's own parser
          python3-prometheus-client
          # the packages' check; the service's units and logrotate file read
          # as systemd and logrotate read them, and sockets passed as systemd
          # passes them (systemd-socket-activate)
          lintian systemd logrotate
          # the Windows stage: the MinGW-w64 cross compiler, 32-bit Wine, a
          # display for the dialog, a typist and a camera for it
          g++-mingw-w64-i686 wine wine32:i386 xvfb xdotool imagemagick x11-apps
          # the Windows zip's MSVC import libraries (llvm-dlltool) and the
          # MSVC-style host linked against them (lld-link)
          llvm lld)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# wine32 comes from the i386 architecture.
added_architecture=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_architecture=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$added_architecture" -eq 1 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
