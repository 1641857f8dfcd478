#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Runs apt-get through sudo when not root. Extra package names may be given as arguments.
set -euo pipefail
packages=(build-essential cmake pkg-config libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-dejavu-core "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
