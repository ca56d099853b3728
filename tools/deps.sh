#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libdw-dev
  libmbedtls-dev openssl xxd libssl-dev
  liblwip-dev libslirp-dev libglib2.0-dev
  dnsmasq-base busybox iproute2 iputils-ping curl python3
  tmux
  python3
  valgrind
  nodejs
)
# The Matter peer tests' controller runs on Node.js; npm comes with some builds of it, else Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)
# `deps.sh fuzz`: also the compiler and runtime of the fuzz harnesses.
if [ "${1:-}" = fuzz ]; then packages+=(clang-14 libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run make again:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
