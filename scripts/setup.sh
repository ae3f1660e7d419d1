#!/usr/bin/env bash
# Installs what Corvane needs to build, run and test on Debian 12. Safe to re-run; installs only what is missing.
set -euo pipefail

RUNTIME_AND_BUILD=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev qt6-tools-dev qt6-l10n-tools qt6-websockets-dev
    portaudio19-dev libasound2-dev libasound2-plugins libpulse-dev libsoxr-dev
    libsndfile1-dev libopusenc-dev libopus-dev libcurl4-openssl-dev nlohmann-json3-dev
    libx11-dev libxtst-dev libxcb1-dev
    libwayland-dev qt6-wayland wl-clipboard wtype libqt6sql6-sqlite
)
TEST_ONLY=(
    libgtest-dev libgmock-dev libcpp-httplib-dev
    xvfb xauth x11-utils xdotool xclip xterm lxterminal trayer
    pulseaudio pulseaudio-utils espeak-ng sox dbus
    fonts-dejavu-core clang-format
    clang libclang-rt-14-dev
    desktop-file-utils appstream dpkg-dev file
    sway jq dbus-daemon foot
)

want=("${RUNTIME_AND_BUILD[@]}")
if [ "${1:-}" = "--tests" ]; then
    want+=("${TEST_ONLY[@]}")
fi

missing=()
for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
echo "Updating the package lists"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "Packages installed"
