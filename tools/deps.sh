#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed.
#   tools/deps.sh GROUP...         groups: build, windows, fuzz, coverage, panel, browser, format
#   tools/deps.sh --list GROUP...  prints the groups' packages, one line
# As root, installs what is missing with apt-get; otherwise stops with one
# line naming the packages to install.
set -euo pipefail

declare -A group_packages=(
  [build]="cmake ninja-build g++ pkgconf libgtest-dev googletest libbenchmark-dev librsvg2-dev libcairo2-dev fonts-dejavu-core"
  [windows]="g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 python3"
  [fuzz]="clang libclang-rt-14-dev"
  [coverage]="clang libclang-rt-14-dev llvm-14 python3"
  [panel]="libboost1.74-dev libstb-dev zlib1g-dev libz-mingw-w64-dev libgif-dev libcpp-httplib-dev"
  [browser]="python3-selenium chromium chromium-driver"
  [format]="clang-format"
)

list=0
if [[ "${1:-}" == --list ]]; then
  list=1
  shift
fi

wanted=()
for group in "$@"; do
  [[ -n "${group_packages[$group]:-}" ]] || { echo "deps.sh: unknown group '$group'" >&2; exit 2; }
  read -r -a packages <<<"${group_packages[$group]}"
  wanted+=("${packages[@]}")
done

installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]
}

if [[ $list -eq 1 ]]; then
  echo "${wanted[*]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

needs_i386=0
for package in "${missing[@]}"; do [[ "$package" == *:i386 ]] && needs_i386=1; done

if [[ "$(id -u)" -ne 0 ]]; then
  prefix=""
  [[ $needs_i386 -eq 1 ]] && prefix="sudo dpkg --add-architecture i386 && "
  echo "missing packages: ${missing[*]} -- install them with: ${prefix}sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q "${missing[@]}" >/dev/null
