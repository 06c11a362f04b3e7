#!/usr/bin/env bash
# Takes a picture of Vorlane's window under a virtual X server (Xvfb):
#   scripts/screenshot.sh OUT.png [PATH...]
#   scripts/screenshot.sh --disc OUTDIR
# Without paths a small sample project is added. The virtual recorder, with
# a blank DVD+R, stands in for a drive; nothing of the user's is touched.
# With --disc the recorder holds a CD-R of three sessions written by
# vorlane-cli, and OUTDIR receives disc-view.png (the main window showing the
# last session) and session-browser.png.
# VORLANE_BIN names the program (default build/bin/vorlane).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OUT.png [PATH...] | $0 --disc OUTDIR" >&2; exit 2; }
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
  echo "$outdir/disc-view.png $outdir/session-browser.png"
  exit 0
fi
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
fi

export VORLANE_VDRIVE_DIR="$scratch/drive" VORLANE_VDRIVE_SPEED_SCALE=0
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
vdrive="$(dirname "$bin")/vorlane-vdrive"
[ -x "$vdrive" ] && "$vdrive" insert dvd+r >/dev/null 2>&1 || true

# Inside the X server: start the window, wait until it is mapped and drawn,
# take the window's picture, end the program.
xvfb-run -a -s "-screen 0 1024x720x24" bash -s -- "$out" "$bin" "$@" <<'INNER'
set -euo pipefail
out="$1"; bin="$2"; shift 2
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
import -window "$id" "$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
INNER
echo "$out"
