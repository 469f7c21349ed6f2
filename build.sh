#!/bin/sh
# Installs what is missing, then builds and starts Kelmora ("run"), or
# builds everything and runs the tests ("test"; "build" stops before
# running them). Debian, as root.
set -eu
cd "$(dirname "$0")"

mode=${1:-run}
case "$mode" in
run)
    # The program alone: the [run] packages without the desktop extras
    # that Debian recommends beside them, no tests, no benchmarks.
    packages=$(sed '/^\[test\]$/,$d' packages.txt)
    recommends="--no-install-recommends"
    options="-DBUILD_TESTING=OFF -DKELMORA_BENCH=OFF"
    target="--target kelmora"
    ;;
test | build)
    packages=$(cat packages.txt)
    recommends=""
    options="-DBUILD_TESTING=ON -DKELMORA_BENCH=ON"
    target=""
    ;;
*) echo "usage: $0 [run|test|build]" >&2; exit 2 ;;
esac

missing=""
for package in $(printf '%s\n' "$packages" | grep -v -e '^#' -e '^\['); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $package"
done
if [ -n "$missing" ]; then
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y $recommends $missing
fi

build=${KELMORA_BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" $options ${KELMORA_CMAKE_ARGS:-}
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" $target

case "$mode" in
run) exec "$build/kelmora" ;;
test) cd "$build" && ctest --output-on-failure -j "$(nproc)" ;;
esac
