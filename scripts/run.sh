#!/usr/bin/env bash
# Builds a Release of Nemiro and nemiro-cli, installs them into a folder of their own and starts
# the window program.
# Usage: scripts/run.sh [FOLDER]   (FOLDER: the argument, else $NEMIRO_HOME, else ~/Nemiro)
# The data files live in that folder beside the program; the build tree holds none of them, so
# rebuilding or deleting it never touches them, and installing again replaces only the program,
# its icon and its desktop file (also in ~/.local/share, where the desktop looks for them).
set -eu
cd "$(dirname "$0")/.."
source scripts/packages.sh

home=${1:-${NEMIRO_HOME:-$HOME/Nemiro}}

ensure_packages cmake ninja-build g++ qt6-base-dev qt6-translations-l10n fonts-ipafont-gothic \
    pkg-config libical-dev libcurl4-openssl-dev libxml2-dev libsystemd-dev

# The programs alone, without the tests and benchmarks and what they need.
cmake --preset install >/dev/null
cmake --build build/install -j "$(nproc)" --target nemiro nemiro-cli

mkdir -p "$home"
home=$(cd "$home" && pwd)
cmake --install build/install --prefix "$home"

# The desktop finds a program's desktop file and icon in the user's data folder: the menu, and
# nemiro-cli notify's notifications, which name nemiro.desktop and the icon "nemiro".
data=${XDG_DATA_HOME:-$HOME/.local/share}
install -D -m 644 "$home/nemiro.desktop" "$data/applications/nemiro.desktop"
install -D -m 644 "$home/nemiro.png" "$data/icons/hicolor/32x32/apps/nemiro.png"

echo "Nemiro is installed in $home (the window: $home/nemiro; in a terminal: $home/nemiro-cli)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to start it on: run $home/nemiro from your desktop session."
    exit 0
fi
setsid -f "$home/nemiro" </dev/null >/dev/null 2>&1
