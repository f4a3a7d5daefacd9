# wine-common.sh - what the scripts of the Windows stage share (sourced by
# tools/wine-test.sh, tools/wine-setup-test.sh and tools/wine-help-shot.sh):
# Wine's environment, a private X server for the pictures and a fresh
# 32-bit prefix.
# The sourcing script sets `me` (its name in messages) and `screens` (1
# when it takes pictures) first.

# wine_environment PREFIX - a WINEARCH=win32 prefix at PREFIX, quiet, with
# our stub instead of Wine's winspool.drv and no Mono or Gecko installers;
# the private X server and the prefix's wineserver end with the script.
wine_environment() {
  export WINEPREFIX=$1
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winspool.drv=n;mscoree=;mshtml="
  xvfb_pid=
  trap stop_x EXIT
}

stop_x() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
}

# start_private_x FIRST LAST - with pictures, an Xvfb on the first free
# display of FIRST..LAST (DISPLAY set once its socket is there); without,
# no display at all.
start_private_x() {
  local n
  if [ "$screens" -ne 1 ]; then unset DISPLAY; return; fi
  command -v Xvfb >/dev/null && command -v convert >/dev/null ||
    { echo "$me: --screens needs Xvfb and ImageMagick (apt-get install xvfb imagemagick)"; exit 1; }
  for n in $(seq "$1" "$2"); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
}

# fresh_prefix LOG - makes WINEPREFIX anew (wineboot's output into LOG);
# the graphics driver is chosen before the wineserver that runs the tests
# starts, as it reads the key at its start: x11 without a window manager
# (Wine draws the frames itself) for pictures, else the null driver.
fresh_prefix() {
  rm -rf "$WINEPREFIX"
  wineboot -i >"$1" 2>&1
  if [ "$screens" -eq 1 ]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  else
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  fi
  wineserver -w
}
