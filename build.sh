#!/bin/sh
# Installs what is missing, builds Kelmora, then starts it ("run") or
# runs its tests ("test"). Debian, as root.
set -eu
cd "$(dirname "$0")"

missing=""
for package in $(cat packages.txt); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $package"
done
if [ -n "$missing" ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

build=${KELMORA_BUILD_DIR:-build}
cmake -S . -B "$build" ${KELMORA_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"

case "${1:-run}" in
run) exec "$build/kelmora" ;;
test) cd "$build" && ctest --output-on-failure -j "$(nproc)" ;;
build) ;;
*) echo "usage: $0 [run|test|build]" >&2; exit 2 ;;
esac
