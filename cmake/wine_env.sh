#!/usr/bin/env bash
# A private wine for the Windows test programs, kept under the build folder.
#   wine_env.sh DIR start          create the prefix (once), map COM5..COM8, start wineserver -p
#   wine_env.sh DIR stop           end that wineserver
#   wine_env.sh DIR run EXE ARGS   run a Windows program (CTest's cross-compiling emulator)
# COMn is mapped to the symbolic link DIR/com/COMn; a test points that link at a
# simulated chip's pseudo-terminal before it opens the port.
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
action="$2"
shift 2
export WINEPREFIX="$dir/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# arguments and file names cross between Linux and wine as UTF-8
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# no X display (windows go to wine's null driver, set in the prefix), no Mono or Gecko
# download prompts
export DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

case "$action" in
start)
    # wine's own processes (wineserver, services) outlive this script: none of them may
    # hold CTest's output pipes open, or CTest waits for them
    exec </dev/null >>"$dir/wine.log" 2>&1
    mkdir -p "$dir/com"
    if [ ! -f "$WINEPREFIX/.zn417-ready-4" ]; then
        rm -rf "$WINEPREFIX"
        wineboot -i
        for n in 5 6 7 8; do
            wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$dir/com/COM$n" /f
        done
        # windows on X when there is a display, else on wine's null driver, which draws
        # into memory only: all the window's tests need (they render it with WM_PRINT)
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f
        # the system's own dialogs (message boxes) draw with wine's Tahoma, which has no
        # Chinese: linked to a face that has it, as Windows links its UI fonts to YaHei
        for face in Tahoma "Tahoma Bold" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
            wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
                /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f
        done
        # the port mapping is read when the wineserver starts
        wineserver -k || true
        touch "$WINEPREFIX/.zn417-ready-4"
    fi
    # exit code 2: this prefix's server already runs (a run before did not stop it)
    wineserver -p || [ $? -eq 2 ]
    wineboot
    ;;
stop)
    wineserver -k || true
    wineserver -w || true
    ;;
run)
    exec wine "$@"
    ;;
*)
    echo "usage: wine_env.sh DIR start|stop|run EXE ARGS..." >&2
    exit 2
    ;;
esac
