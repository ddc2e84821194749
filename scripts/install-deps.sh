#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing, with apt-get (via sudo when
# not root). Usage: scripts/install-deps.sh build|test|run [more sets...]
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev
            libcurl4-openssl-dev libsecret-1-dev libbrotli-dev libidn2-dev libgdk-pixbuf-2.0-dev
            googletest libgtest-dev libgmock-dev)
# The sandbox of the end-to-end tests: a private network, X server, window manager,
# session bus with a real Secret Service, a test CA and the fake platform.
test_pkgs=(python3 openssl iproute2 util-linux mount procps xvfb xauth openbox dbus dbus-x11
           gnome-keyring libsecret-tools x11-utils xdotool wmctrl curl ca-certificates clang
           libclang-rt-14-dev libbenchmark-dev python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1 gdb)
# Programs the shell starts for its features.
run_pkgs=(xdg-utils speech-dispatcher pkexec debianutils)

wanted=()
for set in "$@"; do
  case "$set" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    run) wanted+=("${run_pkgs[@]}") ;;
    *) echo "install-deps: unknown set '$set' (build, test, run)" >&2; exit 2 ;;
  esac
done
# node's test runner checks the bridge script; any node >= 18 will do.
if [[ " $* " == *" test "* ]] && ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
