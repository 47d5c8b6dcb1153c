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
# simulation service starts the simulator as /usr/bin/mpiexec. That name belongs to
# the system's "mpirun" alternative (mpirun and mpiexec together). It is pointed at
# MPICH only while the alternative is in automatic mode, that is while nobody has
# chosen an MPI for this machine, and the change is said with the way back. A choice
# made by hand is left alone, with a note. Nothing is done when mpiexec is MPICH's.
if [ -e /usr/bin/mpirun.mpich ]; then
  current=$(readlink -f /usr/bin/mpiexec 2>/dev/null || true)
  case "$current" in
    *mpich* | *hydra*) ;;
    *)
      mode=$(update-alternatives --query mpirun 2>/dev/null | sed -n 's/^Status: //p')
      if [ -z "$current" ] || [ "$mode" = "auto" ]; then
        $SUDO update-alternatives --set mpirun /usr/bin/mpirun.mpich >/dev/null
        echo "install-deps: the 'mpirun' alternative (mpirun, mpiexec) now points at MPICH" \
          "(was: ${current:-none}); undo with: sudo update-alternatives --auto mpirun"
      else
        echo "install-deps: /usr/bin/mpiexec is $current, chosen by hand; left as it is." \
          "The simulation service runs the simulator under it and Open MPI's refuses to" \
          "run as root; 'sudo update-alternatives --set mpirun /usr/bin/mpirun.mpich'" \
          "switches to MPICH."
      fi
      ;;
  esac
fi
