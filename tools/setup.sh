#!/usr/bin/env bash
# d2 setup: installs the Debian packages that the build, the tests and the demo need.
# Idempotent and quick when nothing is missing; installs only what is missing, from Debian's archive only.
set -euo pipefail

# package : why it is needed
PACKAGES=(
  "g++:C++20 compiler"
  "cmake:build system"
  "ninja-build:build backend"
  "pkg-config:finding libraries"
  "libgtest-dev:unit tests"
  "libgmock-dev:unit tests"
  "libbenchmark-dev:benchmarks"
  "nlohmann-json3-dev:JSON for preferences and data assets"
  "libluajit2-5.1-dev:the Lua VM of the script host"
  "luajit2:the Lua interpreter for script checks"
  "lua-cjson-dev:the cjson modules preloaded for scripts"
  "libprotobuf-dev:the pb module and message contracts"
  "protobuf-compiler:generating message code and descriptor sets"
  "libzip-dev:bundle files (zip archives) in the bundle store and d2pack"
  "libstb-dev:PNG decoding of pictures and sprite atlases"
  "zlib1g-dev:inflating bundle entries in the bundle store"
  "libcurl4-openssl-dev:the HTTP client (downloads, uploads, HTTP JSON requests)"
  "libsodium-dev:Ed25519 signatures and SHA-256 of update content (d2pack, the updater)"
  "libasio-dev:TCP connections of the platform layer and the development server d2devserver"
  "nginx:a real content server for the hot-update test (started by the test itself on loopback)"
)

missing=()
for entry in "${PACKAGES[@]}"; do
  pkg=${entry%%:*}
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing missing packages:"
for entry in "${PACKAGES[@]}"; do
  pkg=${entry%%:*}
  for m in "${missing[@]}"; do
    [ "$m" = "$pkg" ] && echo "  $pkg (${entry#*:})"
  done
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "setup: not root and no sudo; install these packages by hand: ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
# Packaged services (a web server used by tests, say) must not start during installation.
policy_dir=/usr/sbin
if [ ! -e "$policy_dir/policy-rc.d" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy_dir/policy-rc.d" >/dev/null
  $SUDO chmod +x "$policy_dir/policy-rc.d"
  trap '$SUDO rm -f "$policy_dir/policy-rc.d"' EXIT
fi
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: done"
