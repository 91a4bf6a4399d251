#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 or 13
# machine, idempotently: Debian packages, the two libraries built from Debian
# source packages (Clipper, luabind) and the Python virtual environment.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

log() { printf '[setup] %s\n' "$*" >&2; }

# ---- Debian packages -------------------------------------------------------
mapfile -t packages < <(grep -v -E '^\s*(#|$)' tools/debian-packages.txt)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt_updated=0
apt_update() { if [ $apt_updated = 0 ]; then $SUDO apt-get update -q >/dev/null; apt_updated=1; fi; }
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  apt_update
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- source packages (Clipper, luabind) -------------------------------------
deps="$root/.deps"
mkdir -p "$deps"
need_src=()
[ -f "$deps/libpolyclipping/cpp/clipper.hpp" ] || need_src+=(libpolyclipping)
[ -f "$deps/luabind/luabind/luabind.hpp" ] || need_src+=(luabind)
if [ ${#need_src[@]} -gt 0 ]; then
  # apt-get source needs a deb-src entry for the running release. Add one
  # from the machine's own binary entries when none exists.
  if ! grep -rqs -E '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    log "adding a source entry for the running release"
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      grep -qi debian-archive-keyring "$f" || continue
      sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$tmp"; echo >> "$tmp"
    done
    if [ -s "$tmp" ]; then
      $SUDO cp "$tmp" /etc/apt/sources.list.d/zizadovi-src.sources
    else
      : > "$tmp"
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        grep -E '^deb\s' "$f" | grep -i debian | sed -e 's/^deb\s/deb-src /' >> "$tmp" || true
      done
      $SUDO cp "$tmp" /etc/apt/sources.list.d/zizadovi-src.list
    fi
    rm -f "$tmp"
    apt_updated=0
  fi
  apt_update
  work=$(mktemp -d)
  for s in "${need_src[@]}"; do
    log "fetching the source package $s"
    (cd "$work" && apt-get source -q "$s" >/dev/null 2>&1) || { log "apt-get source $s failed"; exit 1; }
    dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$s-*" | head -n 1)
    rm -rf "${deps:?}/$s"
    mv "$dir" "$deps/$s"
    rm -rf "${work:?}"/*
  done
  rm -rf "$work"
fi

# ---- a comma-decimal locale ------------------------------------------------
# Tests set it in the process to check that numbers in text are read and
# written by the C locale's rules whatever the host program chose.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  log "generating the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# ---- Python ----------------------------------------------------------------
find_python() {
  local c
  for c in python3.12 /usr/local/bin/python3.12 /usr/bin/python3.12 "$HOME"/.pyenv/versions/3.12*/bin/python3.12 /root/.pyenv/versions/3.12*/bin/python3.12; do
    if "$c" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
      "$c" -c 'import sys; print(sys.executable)'; return 0
    fi
  done
  return 1
}
if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
  py=$(find_python) || { log "python3.12 not found"; exit 1; }
  log "creating .venv with $py"
  rm -rf .venv
  "$py" -m venv .venv
fi
# Every module of ours is built against one NumPy and one pybind11: the exact
# versions of tools/requirements.txt. Reinstall when what is installed differs.
requirements_met() {
  .venv/bin/python - tools/requirements.txt <<'PY' >/dev/null 2>&1
import re, sys
from importlib import metadata
met = True
for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if not line:
        continue
    name, op, version = re.fullmatch(r"([A-Za-z0-9_.-]+)\s*(==|>=)\s*(\S+)", line).groups()
    try:
        installed = metadata.version(name)
    except metadata.PackageNotFoundError:
        met = False
        continue
    if op == "==" and installed != version:
        met = False
sys.exit(0 if met else 1)
PY
}
if ! requirements_met; then
  log "installing tools/requirements.txt into .venv"
  .venv/bin/python -m pip install -q --disable-pip-version-check -r tools/requirements.txt
fi

# The package imports from any folder: a .pth file names the python/ folder
# of the checkout that owns the .venv (this one, unless .venv links to the
# .venv of another checkout, whose python/ it keeps naming).
owner=$(cd "$(readlink -f .venv)/.." && pwd)
site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
pth="$site/zizadovi.pth"
if [ "$(cat "$pth" 2>/dev/null)" != "$owner/python" ]; then
  log "adding $owner/python to the .venv's import path"
  printf '%s\n' "$owner/python" > "$pth"
fi
log "ready"
