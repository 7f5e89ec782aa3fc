#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./make.sh run    install what is missing, build, start the tool
#   ./make.sh test   install what is missing, build, run every test
#   ./make.sh build  install what is missing and build only
#   ./make.sh package  build, then the Debian package build/txtenc_<version>_<arch>.deb
#   ./make.sh install-check  build the package, install it, try it, remove it again
# CI=true turns compiler warnings into errors.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
build_dir=${BUILD_DIR:-build}
deps_dir=$build_dir/deps

packages=(cmake g++ make pkg-config libuchardet-dev libgtest-dev
          libsqlite3-dev libzstd-dev libssl-dev
          qt6-base-dev qt6-translations-l10n xvfb xauth fonts-wqy-microhei dpkg-dev
          file librsvg2-bin desktop-file-utils appstream libxml2-utils man-db)

say() { printf '[make.sh] %s\n' "$*" >&2; }

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# The UTF-8 and GB18030 probers are not part of the library's public interface, so
# their sources come from the library's own Debian source package, of exactly the
# installed version. Debian's source indexes are not enabled by default: a private
# apt configuration (sources, lists and cache under the build folder) reads them
# without touching the system's own apt setup.
fetch_uchardet_source() {
  local version
  version=$(dpkg-query -W -f='${Version}' libuchardet-dev)
  local dest=$deps_dir/uchardet-$version
  if [ -f "$dest/src/nsUTF8Prober.cpp" ]; then
    echo "$dest"
    return
  fi
  local apt_dir=$here/$deps_dir/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*$/Types: deb deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -E 's/^deb (.*)$/deb-src \1/p' /etc/apt/sources.list > "$apt_dir/sources.list.d/from-sources-list.list"
  fi
  local opts=(-o "Dir::Etc::sourcelist=/dev/null"
              -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
              -o "Dir::State::Lists=$apt_dir/lists"
              -o "Dir::Cache=$apt_dir/cache")
  say "fetching the uchardet $version source package"
  apt-get "${opts[@]}" update -q >&2
  local work=$deps_dir/src-work
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get "${opts[@]}" source -q --download-only "uchardet=$version" >&2)
  local dsc
  dsc=$(ls "$work"/uchardet_*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$dest" >&2
  rm -rf "$work" "$apt_dir"
  echo "$dest"
}

configure_and_build() {
  install_packages
  local src
  src=$(fetch_uchardet_source)
  local werror=OFF
  [ "${CI:-}" = true ] && werror=ON
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DUCHARDET_SOURCE_DIR="$here/$src" -DTXTENC_WERROR=$werror >&2
  cmake --build "$build_dir" -j "$(nproc)" >&2
}

build_package() {
  configure_and_build
  (cd "$build_dir" && cpack -G DEB >&2)
  local version arch
  version=$("$build_dir/bin/txtenc" --version | awk '{print $2}')
  arch=$(dpkg --print-architecture)
  echo "$build_dir/txtenc_${version}_${arch}.deb"
}

# dpkg with the given arguments, tried again while another dpkg holds its lock.
dpkg_waiting() {
  local tries=0 err
  until err=$(dpkg "$@" 2>&1 1>&3); do
    printf '%s\n' "$err" >&2
    if [[ $err != *lock* ]] || ((++tries >= 30)); then return 1; fi
    sleep 10
  done 3>&2
  [ -z "$err" ] || printf '%s\n' "$err" >&2
}

# Installs the package on this machine, checks that the program and its man pages
# are found, and removes it again, so the machine ends as it began. A txtenc package
# that was installed before is left alone and the check is skipped, said loudly.
install_check() {
  local deb
  deb=$(build_package)
  (
    # Two checks on one machine would race on the same package: take turns. The lock
    # is held on dpkg's own program file, which every machine has, so none is left over.
    flock 9
    if dpkg-query -W -f='${Status}' txtenc 2>/dev/null | grep -q 'install ok installed'; then
      say "SKIPPED the install check: a txtenc package was installed here before; it is left as it is"
      exit 0
    fi
    local before after status=0
    before=$(dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort)
    if ! dpkg_waiting -i "$deb"; then
      dpkg_waiting -r txtenc || true
      say "the install check failed: dpkg -i $deb"
      exit 1
    fi
    say "installed $(basename "$deb"): $(command -v txtenc); $(txtenc --version); $(man -w txtenc)"
    [ "$(command -v txtenc)" = /usr/bin/txtenc ] || status=1
    [ "$(txtenc --version)" = "$("$build_dir/bin/txtenc" --version)" ] || status=1
    [ "$(man -w txtenc)" = /usr/share/man/man1/txtenc.1.gz ] || status=1
    [ "$(man -w txtenc-gui)" = /usr/share/man/man1/txtenc-gui.1.gz ] || status=1
    dpkg_waiting -r txtenc || status=1
    after=$(dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort)
    if [ "$before" != "$after" ]; then
      say "the installed packages changed:"
      diff <(echo "$before") <(echo "$after") >&2 || true
      status=1
    fi
    local f
    for f in /usr/bin/txtenc /usr/bin/txtenc-gui /usr/share/man/man1/txtenc.1.gz /usr/share/doc/txtenc \
             /usr/share/applications/txtenc.desktop /usr/share/bash-completion/completions/txtenc; do
      if [ -e "$f" ]; then
        say "left behind after dpkg -r: $f"
        status=1
      fi
    done
    ((status == 0)) || { say "the install check failed"; exit 1; }
    say "install check passed: installed, found, removed"
  ) 9<"$(command -v dpkg)"
}

case "${1:-}" in
  deps)
    install_packages
    fetch_uchardet_source
    ;;
  build)
    configure_and_build
    ;;
  run)
    configure_and_build
    if [ -x "$build_dir/bin/txtenc-gui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      exec "$build_dir/bin/txtenc-gui"
    fi
    exec "$build_dir/bin/txtenc" --help
    ;;
  test)
    configure_and_build
    # Window tests draw on Qt's offscreen platform; no display is needed.
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
    # A CI machine is disposable: there the package is also installed and removed.
    if [ "${CI:-}" = true ]; then install_check; fi
    ;;
  package)
    build_package
    ;;
  install-check)
    install_check
    ;;
  *)
    echo "usage: ./make.sh run|test|build|deps|package|install-check" >&2
    exit 2
    ;;
esac
