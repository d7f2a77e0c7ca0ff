#!/usr/bin/env bash
# Builds the Debian package from this checkout: a Release build with the
# desktop program, then cpack, then a look at the package (control fields,
# contents, lintian). The .deb lands in the build folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=deps.sh
. "$ROOT/scripts/deps.sh"
zida_install_deps
if ! command -v lintian >/dev/null 2>&1; then
  ${SUDO:-} apt-get install -y -qq --no-install-recommends lintian
fi

BUILD="${ZIDA_BUILD_DIR:-$ROOT/build-package}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_GUI=ON -DZIDA_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$BUILD" -j "$(nproc)" --target zida zida-cli zida_packaging_files
(cd "$BUILD" && cpack -G DEB)
DEB="$(ls -t "$BUILD"/zida_*.deb | head -1)"
dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB"
# Errors fail the script; warnings are shown.
lintian --fail-on error --suppress-tags no-copyright-file "$DEB"
echo "package: $DEB"
