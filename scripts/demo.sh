#!/usr/bin/env bash
# The main job. For now it builds a Release zida-cli, makes a small disk image
# on the spot and shows what zida-cli reads of it; the scan and recovery of
# that image join here as the engines land.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/scripts/deps.sh"
zida_install_deps

BUILD="${ZIDA_BUILD_DIR:-$ROOT/build-release}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target zida-cli

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
IMAGE="$WORK/sample.img"
truncate -s 64M "$IMAGE"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$IMAGE"
mkfs.fat -F 32 --offset 2048 -n ZIDADEMO "$IMAGE" >/dev/null

CLI="$BUILD/src/cli/zida-cli"
"$CLI" --version
"$CLI" info "$IMAGE"
