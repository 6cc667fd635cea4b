#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the
# development run need and this machine lacks; arguments name more packages.
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C
pkgs=(
    build-essential cmake ninja-build clang clang-format libclang-rt-14-dev lld git
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-mysql libgl-dev
    mariadb-server mariadb-client libmariadb-dev galera-4 rsync
    libtomlplusplus-dev libbenchmark-dev
    xvfb xauth imagemagick python3 fonts-dejavu-core openssl
    "$@" # more, from the caller (scripts/windows/deps.sh)
)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# The server package must not start a system-wide service of its own.
if [ ! -e /usr/sbin/policy-rc.d ] && [ "$(id -u)" = 0 ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
