# Installs what building and testing need, with apt-get, when it is missing.
# Sourced by the other scripts; safe to run again.

ZIDA_PACKAGES=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-image-formats-plugins qt6-svg-dev
  zlib1g-dev libminizip-dev
  xvfb xauth fontconfig fonts-dejavu-core fonts-noto-cjk adwaita-icon-theme shared-mime-info
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk gdisk util-linux dmsetup time xxd xz-utils
  zip p7zip-full ffmpeg sox imagemagick lame pandoc python3
  desktop-file-utils appstream man-db binutils
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev ewf-tools qemu-utils
  gddrescue
)

zida_install_deps() {
  local missing=()
  local p
  for p in "${ZIDA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "These packages are missing and this is not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
