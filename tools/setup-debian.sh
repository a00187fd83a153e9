#!/bin/sh
# Installs the Debian 12 packages the program and its tests need, skipping
# what is already there. Run as root (or with sudo available). Packages given
# as arguments are installed as well (tools/fuzz.sh asks for clang this way).
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config
qt6-base-dev qt6-base-dev-tools libgl-dev qt6-image-formats-plugins
qt6-webengine-dev qt6-webengine-dev-tools
libsqlite3-dev liblzma-dev libssl-dev zlib1g-dev libbz2-dev libwavpack-dev libxml2-dev libuchardet-dev
qt6-svg-dev breeze-icon-theme fonts-noto-cjk fonts-noto-color-emoji
libgtest-dev googletest
libx11-dev
xvfb xauth
xdg-utils
xdotool x11-apps sqlite3 dbus-daemon at-spi2-core python3 python3-gi gir1.2-atspi-2.0
$*
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi
