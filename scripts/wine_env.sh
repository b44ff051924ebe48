# Wine for the Windows build's programs, shared by the Windows stage and the
# demo.  Source it, then:
#   bv_wine_environment BUILD   exports the settings for the prefix BUILD/wine-prefix
#                               (32-bit, quiet, no installer prompts)
#   bv_wine_prefix              creates that prefix once (crash dialogs off, a
#                               caption for unmanaged windows); a stamp marks a
#                               complete one
bv_wine_environment() {
  export WINEPREFIX=$1/wine-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

bv_wine_prefix() {
  [ -f "$WINEPREFIX/.brenvale-ready" ] && return 0
  rm -rf "$WINEPREFIX"
  (unset DISPLAY; wineboot -i >/dev/null 2>&1; wineserver -w)
  (unset DISPLAY
   wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
   wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
   wineserver -w)
  touch "$WINEPREFIX/.brenvale-ready"
}

# bv_connect_stage BUILD STAGE: brenvale-connect.exe in the folder STAGE as
# it ships, a copy of the build's bin/: the real brenvale.dll and the SChannel
# toolkit's VARNEX_B.dll (the fake one lives with the tests).  Fails when the
# build has no SChannel toolkit.
bv_connect_stage() {
  local build=$1 stage=$2 file
  for file in brenvale-connect.exe brenvale.dll VARNEX_B.dll; do
    [ -f "$build/bin/$file" ] || return 1
  done
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$build/bin/brenvale-connect.exe" "$build/bin/brenvale.dll" "$build/bin/VARNEX_B.dll" "$stage/"
}
