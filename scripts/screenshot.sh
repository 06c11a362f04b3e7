#!/usr/bin/env bash
# Takes a picture of Vorlane's window under a virtual X server (Xvfb):
#   scripts/screenshot.sh OUT.png [PATH...]
#   scripts/screenshot.sh --dialogs OUTDIR [PATH...]
# The second form also records the project on the virtual recorder in real
# time: OUTDIR gets window.png, options.png (the recording options) and
# progress.png (the progress dialog while the disc is written).
#   scripts/screenshot.sh --disc OUTDIR
# Without paths a small sample project is added. The virtual recorder, with
# a blank DVD+R, stands in for a drive; nothing of the user's is touched.
# With --disc the recorder holds a CD-R of three sessions written by
# vorlane-cli, and OUTDIR receives disc-view.png (the main window showing the
# last session), drive-menu.png (its drive menu open), session-browser.png and
# erase-dialog.png.
# VORLANE_BIN names the program (default build/bin/vorlane).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OUT.png [PATH...] | --dialogs OUTDIR [PATH...] | --disc OUTDIR" >&2; exit 2; }
if [ "$1" = "--disc" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --disc OUTDIR" >&2; exit 2; }
  outdir="$(realpath -m "$2")"
  mkdir -p "$outdir"
  bindir="$(dirname "${VORLANE_BIN:-$here/build/bin/vorlane}")"
  for t in vorlane-cli vorlane-vdrive app_screenshot_scenes; do
    [ -x "$bindir/$t" ] || { echo "screenshot: no $t in $bindir (build first)" >&2; exit 1; }
  done
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  export VORLANE_VDRIVE_DIR="$scratch/drive" VORLANE_VDRIVE_SPEED_SCALE=0 VORLANE_WAIT_SCALE=0.01
  export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  s="$scratch/sessions"
  mkdir -p "$s/1/Фотографии/Отпуск 2026" "$s/1/Документы" "$s/2/Музыка" "$s/3/Документы"
  for f in "1/Фотографии/Отпуск 2026/море.jpg" "1/Фотографии/Отпуск 2026/горы.jpg" \
           "1/Фотографии/кот.png" "1/Документы/отчёт.odt" "2/Музыка/track01.flac" \
           "2/Музыка/track02.flac" "3/Документы/смета.ods" "3/readme.txt"; do
    head -c $((RANDOM * 16 + 100)) /dev/urandom >"$s/$f"
  done
  "$bindir/vorlane-vdrive" insert cd-r >/dev/null
  "$bindir/vorlane-cli" burn -V ФОТО_2026 --preparer "Отдел кадров" \
    "$s/1/Фотографии" "$s/1/Документы" >/dev/null
  "$bindir/vorlane-cli" burn -V МУЗЫКА "$s/2/Музыка" >/dev/null
  "$bindir/vorlane-cli" burn -V АРХИВ "$s/3/Документы" "$s/3/readme.txt" >/dev/null
  mkdir -p "$s/project/Новые снимки"
  head -c 50000 /dev/urandom >"$s/project/Новые снимки/пляж.jpg"
  xvfb-run -a -s "-screen 0 1024x720x24" \
    "$bindir/app_screenshot_scenes" "$outdir" "$s/project/Новые снимки"
  echo "$outdir/disc-view.png $outdir/drive-menu.png $outdir/session-browser.png $outdir/erase-dialog.png"
  exit 0
fi
dialogs=0
if [ "${1:-}" = "--dialogs" ]; then dialogs=1; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 OUT.png [PATH...] | --dialogs OUTDIR [PATH...]" >&2; exit 2; }
out="$(realpath -m "$1")"
shift
bin="${VORLANE_BIN:-$here/build/bin/vorlane}"
[ -x "$bin" ] || { echo "screenshot: no program at $bin (build first)" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
if [ $# -eq 0 ]; then
  sample="$scratch/sample"
  mkdir -p "$sample/Фотографии/Отпуск 2026" "$sample/Документы" "$sample/Музыка"
  for f in "Фотографии/Отпуск 2026/море.jpg" "Фотографии/Отпуск 2026/горы.jpg" \
           "Фотографии/кот.png" "Документы/отчёт.odt" "Документы/смета.ods" \
           "Музыка/track01.flac" "Музыка/track02.flac"; do
    head -c $((RANDOM * 64)) /dev/zero >"$sample/$f"
  done
  head -c 2048 /dev/zero >"$sample/readme.txt"
  set -- "$sample/Фотографии" "$sample/Документы" "$sample/Музыка" "$sample/readme.txt"
  # Enough to record for a while in real time (a sparse file).
  [ "$dialogs" = 1 ] && truncate -s 1500M "$sample/Музыка/концерт.flac"
fi

scale=0
[ "$dialogs" = 1 ] && { scale=1; mkdir -p "$out"; }
export VORLANE_VDRIVE_DIR="$scratch/drive" VORLANE_VDRIVE_SPEED_SCALE=$scale
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
vdrive="$(dirname "$bin")/vorlane-vdrive"
[ -x "$vdrive" ] && "$vdrive" insert dvd+r >/dev/null 2>&1 || true

# Inside the X server: start the window, wait until it is mapped and drawn,
# take the window's picture, end the program.
xvfb-run -a -s "-screen 0 1024x720x24" bash -s -- "$dialogs" "$out" "$bin" "$@" <<'INNER'
set -euo pipefail
dialogs="$1"; out="$2"; bin="$3"; shift 3
"$bin" "$@" >/dev/null 2>&1 &
pid=$!
id=""
for _ in $(seq 1 100); do
  # The program's top-level window (not its small helper windows of that name).
  id="$(xwininfo -root -tree 2>/dev/null | awk '/"Vorlane"/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, /[x+]/); if (g[1] >= 300) { print $1; exit } } }')"
  [ -n "$id" ] && break
  sleep 0.2
done
if [ -z "$id" ]; then kill "$pid" 2>/dev/null; echo "screenshot: the window did not appear" >&2; exit 1; fi
sleep 2
if [ "$dialogs" = 0 ]; then
  import -window "$id" "$out"
else
  import -window "$id" "$out/window.png"
  # A dialog of this title that is not the main window, once it shows.
  dialog() {
    local d=""
    for _ in $(seq 1 100); do
      d="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "$id" | tail -n 1 || true)"
      [ -n "$d" ] && { echo "$d"; return 0; }
      sleep 0.2
    done
    return 1
  }
  xdotool windowfocus --sync "$id" key ctrl+b
  options="$(dialog "Запись диска")" || { echo "screenshot: no options dialog" >&2; kill "$pid"; exit 1; }
  sleep 1
  import -window "$options" "$out/options.png"
  xdotool windowfocus --sync "$options" key Return
  sleep 1
  progress="$(dialog "Запись диска")" || { echo "screenshot: no progress dialog" >&2; kill "$pid"; exit 1; }
  sleep 6
  import -window "$progress" "$out/progress.png"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
INNER
echo "$out"
