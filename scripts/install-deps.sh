#!/usr/bin/env bash
# Installs every Debian package the library, its tests and benchmarks need, when missing.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libprotobuf-dev
  protobuf-compiler libxml2-dev locales libsbml5-dev libsundials-dev mpich python3)
# `make fuzz` builds with clang and links libFuzzer (in the clang runtime
# package); only that target asks for them.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libsundials-dev drags in Open MPI, whose mpiexec refuses to run as root; the
# simulator is started as /usr/bin/mpiexec, so point that at MPICH.
if [ -e /usr/bin/mpirun.mpich ]; then
  current=$(readlink -f /usr/bin/mpiexec 2>/dev/null || true)
  case "$current" in
    *mpich* | *hydra*) ;;
    *) $SUDO update-alternatives --set mpirun /usr/bin/mpirun.mpich >/dev/null ;;
  esac
fi
