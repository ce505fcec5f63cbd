#!/usr/bin/env bash
# Installs every Debian package the project needs, with apt-get, when one is
# missing; does nothing when all are there. Run as root on Debian 12.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git
  # the faster linker of the test builds (optional: without it ld links)
  lld
  # tests and benchmarks (iproute2: the network namespaces of the scan tests)
  googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2
  # Boost 1.74
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  # XML, JPEG (libjpeg API; TurboJPEG for the benchmark baseline), zlib
  libtinyxml2-dev libjpeg62-turbo-dev libturbojpeg0-dev zlib1g-dev
  # Base64 stream decoder of the raw received-signal files
  libb64-dev
  # Qt 6 for the workbench: widgets, Quick (QML views in widgets), OpenGL
  # widgets, and the QML modules its documents import
  qt6-base-dev qt6-declarative-dev libqt6opengl6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtqml-workerscript
  # the action icons: Breeze's freedesktop icons, SVG, read by Qt's SVG image
  # and icon-engine plugins
  breeze-icon-theme libqt6svg6
  # the street map: Qt WebEngine and the OpenLayers 2 map library it shows
  qt6-webengine-dev libjs-openlayers
  # GUI tests: virtual X server, software OpenGL, fonts
  xvfb xauth libgl1-mesa-dri libgl1-mesa-dev libglu1-mesa-dev libfreetype-dev fonts-dejavu-core
  # the README's screenshot (scripts/screenshot.sh): a window manager, a
  # window finder and a screen grabber
  openbox xdotool imagemagick
  # gpsd: an independent NMEA decoder the GPS tests compare against
  gpsd
  # locale sources: the tests read decimals under a decimal-comma locale too
  locales
)

# The decimal-comma locale those tests switch to, made from the locale sources.
make_test_locale() {
  if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null 2>&1; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup.sh: could not make de_DE.UTF-8" >&2
  fi
}

# One query for all of them: the installed ones are listed as "ii <name>";
# names dpkg does not know at all are missing too.
declare -A installed=()
while read -r status name; do
  if [ "$status" = "ii" ]; then
    installed["$name"]=1
  fi
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  make_test_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: missing packages and not root; install them with apt-get as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
make_test_locale
