#!/usr/bin/env bash
# The Windows zip as a host author gets it, unpacked in a scratch folder:
#   - it holds exactly the files of the contents list, and its debug zip the
#     .debug file of each binary of bin/;
#   - each binary of bin/ is stripped, and its debug link names its .debug
#     file with that file's CRC;
#   - bin/brenvale_host.dll exports exactly what its headers declare;
#   - each header of include/ compiles alone as C and as C++ with clang in
#     MSVC mode (only <string.h> comes from MinGW's headers: no MSVC runs
#     here, and clang brings <stdint.h> and <stddef.h> itself);
#   - a C host with no C runtime (tests/windows/msvc_host.c) built from the
#     zip alone links against lib/*.lib with lld-link (also when compiled
#     with stdcall as its default, /Gz), and against the MinGW
#     import libraries with -nostdlib, and both run under Wine from bin/
#     against a plain server: the real SChannel toolkit fails the handshake.
#   package_check.sh ZIP DEBUG_ZIP CONTENTS MSVC_HOST_SOURCE SYSTEM_DEFS WINE MINGW_PREFIX
# SYSTEM_DEFS: the folder of the .def files of the system DLLs the host calls.
set -uo pipefail
zip=$(realpath -m "$1") debug_zip=$(realpath -m "$2") contents=$3 host_source=$4
system_defs=$5 wine=$6 mingw=$7
for file in "$zip" "$debug_zip"; do
  if [ ! -f "$file" ]; then
    echo "FAIL no $file: cmake --build --preset windows-i686 --target package makes it"
    exit 1
  fi
done
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../shared/verdicts.sh"
# A failed check shows what its tool said.
verdict_show() { [ -z "${1:-}" ] || sed 's/^/     /' "$1" | head -n 40; }

unpacked=$work/zip
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip" && cmake -E tar xf "$debug_zip")

# The listings against the contents list.
grep -vE '^[[:space:]]*(#|$)' "$contents" | awk '{print $2}' | sort >"$work/expected"
cmake -E tar tf "$zip" | sort >"$work/listed"
diff "$work/expected" "$work/listed" >"$work/diff"
judge "the zip holds exactly the files of $(basename "$contents")" $? "$work/diff"
grep '^bin/' "$work/expected" | sed 's/$/.debug/' >"$work/expected_debug"
cmake -E tar tf "$debug_zip" | sort >"$work/listed_debug"
diff "$work/expected_debug" "$work/listed_debug" >"$work/diff"
judge "the debug zip holds the .debug file of each binary of bin/" $? "$work/diff"

# Stripped, and linked to the right debug file.
for binary in $(grep '^bin/' "$work/expected"); do
  status=0
  : >"$work/why"
  "$mingw-objdump" -h "$unpacked/$binary" >"$work/sections"
  "$mingw-objdump" -t "$unpacked/$binary" >"$work/symbols"
  "$mingw-objdump" -t "$unpacked/$binary.debug" >"$work/kept" 2>&1
  if grep -q ' \.debug_' "$work/sections"; then
    echo "debug sections left" >>"$work/why"; status=1
  fi
  if grep -q '^\[ *[0-9]*\]' "$work/symbols"; then
    echo "a symbol table left" >>"$work/why"; status=1
  fi
  if ! grep -q '^\[ *[0-9]*\]' "$work/kept"; then
    echo "its .debug holds no symbols" >>"$work/why"; status=1
  fi
  rm -f "$work/link"
  "$mingw-objcopy" --dump-section .gnu_debuglink="$work/link" "$unpacked/$binary" "$work/scratch" \
    2>/dev/null
  python3 - "$work/link" "$unpacked/$binary.debug" >>"$work/why" 2>&1 <<'PY' || status=1
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read() if os.path.exists(sys.argv[1]) else b""
name = link.split(b"\0", 1)[0].decode()
expected = os.path.basename(sys.argv[2])
if not link or name != expected:
    sys.exit(f"debug link names {name!r}, not {expected!r}")
crc = struct.unpack("<I", link[-4:])[0]
actual = zlib.crc32(open(sys.argv[2], "rb").read())
if crc != actual:
    sys.exit(f"debug link CRC {crc:08x}, the file's {actual:08x}")
PY
  judge "$binary is stripped, its debug information in $binary.debug" $status "$work/why"
done

# The host layer's DLL exports every function its two headers declare.
"$mingw-objdump" -p "$unpacked/bin/brenvale_host.dll" >"$work/dump"
python3 - "$work/dump" "$unpacked/include/brenvale_host.h" "$unpacked/include/password_scrambler.h" \
  >"$work/why" 2>&1 <<'PY'
import re, sys
dump = open(sys.argv[1]).read()
table = dump.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
exported = set(re.findall(r"\[\s*\d+\]\s+(\S+)", table))
declared = set()
for header in sys.argv[2:]:
    text = re.sub(r"/\*.*?\*/", "", open(header).read(), flags=re.S)
    # What the header keeps from Windows builds is no export of the DLL.
    text = re.sub(r"^\s*#if !defined\(_WIN32\)$.*?^\s*#endif", "", text, flags=re.S | re.M)
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    declared |= set(re.findall(r"(\w+)\s*\([^()]*\)\s*;", text))
if not declared or declared != exported:
    sys.exit(f"declared, not exported: {sorted(declared - exported)}; "
             f"exported, not declared: {sorted(exported - declared)}")
PY
judge "bin/brenvale_host.dll exports exactly the functions of brenvale_host.h and password_scrambler.h" $? "$work/why"

# Each header alone, as C and as C++, in MSVC mode.
for header in "$unpacked"/include/*.h; do
  name=$(basename "$header")
  echo "#include <$name>" >"$work/one.c"
  status=0
  : >"$work/why"
  for language in "clang -x c -std=c11" "clang++ -x c++ -std=c++17"; do
    $language --target=i686-pc-windows-msvc -fsyntax-only -Wall -Wextra -pedantic -Werror \
      -I "$unpacked/include" -idirafter "/usr/$mingw/include" "$work/one.c" >>"$work/why" 2>&1 ||
      status=1
  done
  judge "include/$name compiles alone as C and C++ (MSVC mode)" $status "$work/why"
done

# The host, built from the zip alone.
system_libraries=()
for def in "$system_defs"/*.def; do
  library=$work/$(basename "$def" .def).lib
  llvm-dlltool -m i386 -k -d "$def" -l "$library"
  system_libraries+=("$library")
done
clang --target=i686-pc-windows-msvc -c -O1 -fno-builtin -Wall -Wextra -Werror \
  -I "$unpacked/include" "$host_source" -o "$work/msvc_host.obj" >"$work/why" 2>&1 &&
  lld-link /nologo /subsystem:console /entry:hostEntry /nodefaultlib \
    "/out:$unpacked/bin/msvc_host.exe" "$work/msvc_host.obj" \
    "$unpacked/lib/brenvale.lib" "$unpacked/lib/brenvale_host.lib" "${system_libraries[@]}" \
    >>"$work/why" 2>&1
judge "an MSVC-style C host links with lld-link against lib/brenvale.lib and lib/brenvale_host.lib" $? "$work/why"
# /Gz makes stdcall the default (clang's -mrtd): the headers' BV_CALL must
# still name the DLLs' cdecl functions, or the link finds no such symbols.
clang --target=i686-pc-windows-msvc -mrtd -c -O1 -fno-builtin -Wall -Wextra -Werror \
  -I "$unpacked/include" "$host_source" -o "$work/msvc_host_gz.obj" >"$work/why" 2>&1 &&
  lld-link /nologo /subsystem:console /entry:hostEntry /nodefaultlib \
    "/out:$work/msvc_host_gz.exe" "$work/msvc_host_gz.obj" \
    "$unpacked/lib/brenvale.lib" "$unpacked/lib/brenvale_host.lib" "${system_libraries[@]}" \
    >>"$work/why" 2>&1
judge "the same host compiled with stdcall as its default (/Gz) links too" $? "$work/why"
"$mingw-gcc" -O1 -fno-builtin -Wall -Wextra -Werror -nostdlib -Wl,-e,_hostEntry \
  -I "$unpacked/include" "$host_source" -L "$unpacked/lib" -lbrenvale -lbrenvale_host \
  -lkernel32 -lws2_32 -o "$unpacked/bin/mingw_host.exe" >"$work/why" 2>&1
judge "the same host links with MinGW against lib/*.dll.a, no C++ runtime" $? "$work/why"

# A plain server: whatever arrives gets a plain HTTP answer.
python3 - "$work/port" <<'PY' &
import os, socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".part", sys.argv[1])
while True:
    connection, _ = listener.accept()
    connection.settimeout(10)
    try:
        connection.recv(65536)
        connection.sendall(b"HTTP/1.0 200 OK\r\n\r\nplain page\r\n")
    except OSError:
        pass
    connection.close()
PY
server_pid=$!
for _ in $(seq 1 600); do
  [ -f "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
port=$(cat "$work/port" 2>/dev/null || echo 0)
for host in msvc_host mingw_host; do
  if [ -f "$unpacked/bin/$host.exe" ]; then
    (cd "$unpacked/bin" && timeout 120 "$wine" "./$host.exe" "$port") >"$work/why" 2>&1
    status=$?
  else
    echo "not built" >"$work/why"
    status=1
  fi
  [ "$status" -eq 0 ] && grep -q '^host from the zip: 0 failed' "$work/why" || status=1
  judge "$host.exe runs from bin/ over the SChannel toolkit" $status "$work/why"
done

verdict_summary "package"
