#!/usr/bin/env bash
# check-dll.sh DLL ALLOWLIST - fails unless the DLL is one that Windows 95/98
# can load as a print monitor:
#   - exports InitializeMonitorEx and DllEntryPoint by those undecorated names;
#   - imports only from kernel32, user32, advapi32, comctl32, winspool.drv,
#     mpr and wsock32, and only functions on the allow-list (functions that
#     Windows 9x provides; a new import must be checked and added there);
#   - imports comctl32's InitCommonControls when a dialog template of its
#     resources names a common control's class (SysListView32 and the
#     like): Windows 95/98 register those classes only once comctl32 is
#     loaded and InitCommonControls has run, and the linker keeps the
#     import only if the code calls it;
#   - has no TLS directory;
#   - asks for an OS and subsystem version of at most 4.0.
# check-dll.sh --exe EXE ALLOWLIST - the same for a program that Windows
# 95/98 can run (the set-up program): no exports at all and the GUI
# subsystem instead of the monitor's two exports; the same imports, no TLS
# directory, the same versions.
set -u
exe=0
if [ "${1:-}" = "--exe" ]; then exe=1; shift; fi
dll=$1
allow=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll") || { echo "check-dll: cannot read $dll"; exit 1; }
fail=0

if [ $exe -eq 1 ]; then
  if grep -q '^There is an export table' <<<"$dump"; then echo "check-dll: a program with exports"; fail=1; fi
  if ! grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$dump"; then
    echo "check-dll: not a Windows GUI program (subsystem 2)"; fail=1
  fi
fi
for name in InitializeMonitorEx DllEntryPoint; do
  [ $exe -eq 1 ] && break
  if ! grep -Eq "^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+$name\$" <<<"$dump"; then
    echo "check-dll: missing undecorated export $name"; fail=1
  fi
done
if grep -Eq '^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+[^ ]*@[0-9]+$' <<<"$dump"; then
  echo "check-dll: decorated export names present:"; grep -E '\]\s+\S*@[0-9]+$' <<<"$dump"; fail=1
fi

# Imports: "DLL Name: X" then rows "vma hint name" until a blank line.
imports=$(awk '
  /DLL Name:/ { dll=tolower($3); inlist=0; next }
  dll != "" && /Hint\/Ord/ { inlist=1; next }
  inlist && NF == 0 { inlist=0; dll=""; next }
  inlist && NF >= 3 { print dll, $3 }
' <<<"$dump")
if [ -z "$imports" ]; then echo "check-dll: no imports found (unexpected)"; fail=1; fi
while read -r lib fn; do
  [ -n "$lib" ] || continue
  case "$lib" in
    kernel32.dll|user32.dll|advapi32.dll|comctl32.dll|winspool.drv|mpr.dll|wsock32.dll) ;;
    *) echo "check-dll: import from a DLL outside the Windows 9x set: $lib $fn"; fail=1; continue ;;
  esac
  if ! grep -qx "$lib $fn" "$allow"; then
    echo "check-dll: import not on the Windows 9x allow-list: $lib $fn"; fail=1
  fi
done <<<"$imports"

# Dialog templates: the class of every control, from the resources as
# windres decompiles them ('CONTROL text, id, "CLASS", ...').
windres=${WINDRES:-i686-w64-mingw32-windres}
# A module without a resource section has no dialogs to check.
rc=
if "$objdump" -h "$dll" | grep -q '[[:space:]]\.rsrc[[:space:]]'; then
  rc=$("$windres" -i "$dll" -O rc 2>/dev/null) || { echo "check-dll: cannot read the resources of $dll"; exit 1; }
fi
common=$(grep -oE '^[[:space:]]*CONTROL[[:space:]]+("([^"\\]|\\.)*"|[0-9]+)[[:space:]]*,[[:space:]]*-?[0-9]+[[:space:]]*,[[:space:]]*"[^"]*"' <<<"$rc" |
  sed -E 's/.*"([^"]*)"$/\1/' |
  grep -ixE 'SysListView32|SysTreeView32|SysHeader32|SysTabControl32|SysAnimate32|SysDateTimePick32|SysMonthCal32|SysIPAddress32|SysPager|SysLink|ToolbarWindow32|ReBarWindow32|ComboBoxEx32|tooltips_class32|NativeFontCtrl|msctls_[a-z0-9_]+' |
  sort -fu | tr '\n' ' ')
if [ -n "$common" ] && ! grep -qx "comctl32.dll InitCommonControls" <<<"$imports"; then
  echo "check-dll: dialog templates use common controls (${common% }) but the DLL does not import comctl32.dll InitCommonControls"; fail=1
fi

tls=$(awk '/Entry 9 / { print $3 }' <<<"$dump")
if [ -n "$tls" ] && [ "$tls" != "00000000" ]; then echo "check-dll: the DLL has a TLS directory"; fail=1; fi

for field in MajorOSystemVersion MajorSubsystemVersion; do
  v=$(awk -v f="$field" '$1 == f { print $2 }' <<<"$dump")
  minor=${field/Major/Minor}
  m=$(awk -v f="$minor" '$1 == f { print $2 }' <<<"$dump")
  if [ -z "$v" ] || [ "$v" -gt 4 ] || { [ "$v" -eq 4 ] && [ "${m:-0}" -gt 0 ]; }; then
    echo "check-dll: $field $v.$m is above 4.0"; fail=1
  fi
done

if [ $fail -ne 0 ]; then echo "check-dll: $dll FAILED"; exit 1; fi
echo "check-dll: $dll OK ($(wc -l <<<"$imports") imports)"
