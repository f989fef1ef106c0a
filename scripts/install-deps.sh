#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the system needs.
# Safe to run again: it only calls apt-get when something is missing.
#
#   scripts/install-deps.sh          (as root, or as a user with sudo)
#
# It takes no arguments: any, an empty one too, is refused with exit status 2 before anything is
# installed. --help shows this text.
set -euo pipefail

# This script's own file, through any links: a link's folder holds no command-line.sh.
script=$(readlink -f "${BASH_SOURCE[0]}")
source "$(dirname "$script")/command-line.sh"
take_no_arguments "$script" install-deps "usage: scripts/install-deps.sh   (--help tells more)" "$@"

packages=(
    # toolchain and test tools
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
    libgtest-dev libgmock-dev libbenchmark-dev
    # holds chosen system calls of the sandbox's commands in its tests, so that a kill lands between them
    strace
    # cipher, transports, RPC
    libssl-dev openssl zlib1g-dev thrift-compiler libthrift-dev libboost-dev
    python3 python3-thrift python3-cryptography
    libusb-1.0-0-dev umockdev libumockdev-dev
    # print filter and CUPS
    libcups2-dev cups cups-filters cups-client cups-ipp-utils ghostscript
    libjsoncpp-dev libpugixml-dev libxml2-utils
    # windowed programs
    qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n libqt5sql5-sqlite
    libsqlcipher-dev sqlcipher libxlsxwriter-dev python3-openpyxl libcpp-httplib-dev
    fonts-wqy-zenhei xvfb
    # a window manager on the tests' own X server, the X client library they ask it through, and
    # the keyboard they type with
    openbox libxcb1-dev xdotool
    # Java binding of the cipher
    openjdk-17-jdk-headless
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
