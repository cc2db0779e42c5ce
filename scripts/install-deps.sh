#!/usr/bin/env bash
# Installs every Debian package needed to build, test and benchmark the decoder.
# Idempotent: packages already present are left alone, and the package lists are
# only refreshed when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libcrypto++-dev libsodium-dev portaudio19-dev libfmt-dev libboost-dev
  libsndfile1-dev libsndfile1 libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libisal-dev libicu-dev
  # clang compiles the sanitizer build and the fuzz targets; its sanitizers
  # name a report's frames through the symbolizer of llvm-14.
  clang libclang-rt-14-dev llvm-14
  jackd2 libjack-jackd2-dev libasound2-dev curl python3 python3-websockets argon2 socat
  chromium
  tzdata
  libasound2 libasound2-data
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js with npm comes with the machine; Debian's packages stand in where it does not.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks about real-time priorities during installation; answer no.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages the tests use, pinned, into a git-ignored folder.
bash "$(dirname "$0")/install-node-clients.sh"
