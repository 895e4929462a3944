#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for both builds and their tests; quick
# when everything is already there.
set -euo pipefail

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || missing+=(cmake)
have g++ || missing+=(g++)
have python3 || missing+=(python3)
have tmux || missing+=(tmux)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
[ -f /usr/include/openssl/evp.h ] || missing+=(libssl-dev)
[ -f /usr/include/lzma.h ] || missing+=(liblzma-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# Header-only, so the Windows build takes the same headers.
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
# clang 14 with its sanitizer and libFuzzer runtimes: the sanitizer build and fuzzing.
have clang++-14 || missing+=(clang-14)
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  missing+=(libclang-rt-14-dev)
if [ "${1:-}" != "--native" ]; then
  have x86_64-w64-mingw32-g++-posix || missing+=(g++-mingw-w64-x86-64-posix)
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing+=(libz-mingw-w64-dev)
  [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
  # apt-get source unpacks with dpkg-source (liblzma for Windows, below).
  have dpkg-source || missing+=(dpkg-dev)
  # A Windows installer signed as a team signs it, with a certificate made for the test.
  have osslsigncode || missing+=(osslsigncode)
  have openssl || missing+=(openssl)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ "${1:-}" != "--native" ]; then
  "$(dirname "$0")/build-liblzma-mingw.sh"
fi
