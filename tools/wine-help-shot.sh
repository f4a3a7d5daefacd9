#!/usr/bin/env bash
# wine-help-shot.sh - a picture of a help file in Wine's help program.
#
#   tools/wine-help-shot.sh HELPFILE PNG [KEY...]
#
# Opens HELPFILE (such as out/windows/KTX.HLP) in winhlp32.exe on a private
# X server, in a fresh 32-bit prefix of its own beside PNG, presses the
# keys given (xdotool names; default ctrl+End, the end of the topic) in the
# topic's window, and takes the screen into PNG.  Needs wine, Xvfb,
# ImageMagick and xdotool.
set -uo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 2 ] || { echo "usage: tools/wine-help-shot.sh HELPFILE PNG [KEY...]"; exit 2; }
help=$(realpath "$1")
png=$(realpath -m "$2")
shift 2
keys=("$@")
[ ${#keys[@]} -gt 0 ] || keys=(ctrl+End)
[ -f "$help" ] || { echo "wine-help-shot: $help missing"; exit 1; }
for tool in wine xdotool import; do
  command -v $tool >/dev/null || { echo "wine-help-shot: needs $tool (apt-get install wine xdotool imagemagick)"; exit 1; }
done

me=wine-help-shot
screens=1
. tools/wine-common.sh
mkdir -p "$(dirname "$png")"
wine_environment "$(dirname "$png")/wine-prefix-help"
start_private_x 121 150
fresh_prefix "$(dirname "$png")/wine-help-shot.log"
cp "$help" "$WINEPREFIX/drive_c/KTX.HLP"

wine winhlp32.exe 'C:\KTX.HLP' >>"$(dirname "$png")/wine-help-shot.log" 2>&1 &
help_pid=$!
# The help program's main window, once it is mapped.
window=
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --class winhlp32 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "wine-help-shot: the help program's window did not open"; kill $help_pid 2>/dev/null; exit 1; }
sleep 2   # let it load the topic and paint
# Keys go to the topic's pane, the window under the topic's text.
xdotool windowfocus --sync "$window" 2>/dev/null
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
sleep 0.5
for key in "${keys[@]}"; do xdotool key "$key"; sleep 0.3; done
sleep 1
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$png"
kill $help_pid 2>/dev/null
echo "wine-help-shot: $png (keys: ${keys[*]})"
