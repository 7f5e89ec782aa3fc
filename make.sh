#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./make.sh run    install what is missing, build, start the tool
#   ./make.sh test   install what is missing, build, run every test
#   ./make.sh build  install what is missing and build only
#   ./make.sh fuzz [SECONDS]  build the fuzz targets and run each (default 60 s)
#   ./make.sh package  build, then the Debian package build/txtenc_<version>_<arch>.deb
#   ./make.sh install-check  build the package, check it with lintian, install it, try
#                            it, remove it again
# `test` runs the suite in build/ (with CI=true also the install check), then again
# under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/) and the
# threaded modules under ThreadSanitizer (build-tsan/), then every fuzz target for
# FUZZ_SECONDS (default 45) in build-fuzz/. CI=true turns compiler warnings into errors.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
build_dir=${BUILD_DIR:-build}
deps_dir=$build_dir/deps

packages=(cmake g++ make pkg-config libuchardet-dev libgtest-dev
          libsqlite3-dev libzstd-dev libssl-dev
          qt6-base-dev qt6-translations-l10n xvfb xauth fonts-wqy-microhei dpkg-dev
          file librsvg2-bin desktop-file-utils appstream libxml2-utils man-db lintian
          dbus at-spi2-core python3-gi gir1.2-atspi-2.0 fonts-noto-color-emoji
          clang libclang-rt-14-dev manpages-zh)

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

# configure_and_build DIR [CMAKE_ARGS...] [-- TARGETS...]
configure_and_build() {
  local dir=$1
  shift
  local args=() targets=()
  while (($#)) && [ "$1" != -- ]; do args+=("$1"); shift; done
  (($#)) && shift && targets=("$@")
  install_packages
  local src
  src=$(fetch_uchardet_source)
  local werror=OFF
  [ "${CI:-}" = true ] && werror=ON
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DUCHARDET_SOURCE_DIR="$here/$src" -DTXTENC_WERROR=$werror "${args[@]}" >&2
  local target_args=()
  ((${#targets[@]})) && target_args=(--target "${targets[@]}")
  cmake --build "$dir" -j "$(nproc)" "${target_args[@]}" >&2
}

run_ctest() {
  # Window tests draw on Qt's offscreen platform; no display is needed.
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$(nproc)" "${@:2}"
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded modules (batch and its pipeline, search, journal, command line) under
# ThreadSanitizer. Both build with -O1 and minimal debug information (file and
# line, which is what reports need) and without the benchmarks, at a fraction of
# the full build's time.
sanitizer_tests() {
  local sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
                   -DTXTENC_BUILD_BENCH=OFF)
  say "AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite"
  # This build is never installed: it also honours the kill points, and runs the
  # tests that end a run at each point of its write order.
  configure_and_build build-asan -DTXTENC_SANITIZE=address "${sanitized[@]}" \
    "-DTXTENC_TEST_MODULES=platform;codec;discovery;journal;batch;cli;ui" -DTXTENC_KILL_POINTS=ON
  ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=suppressions=$here/tests/sanitizer/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan
  say "ThreadSanitizer: batch and its pipeline, search, journal, command line"
  configure_and_build build-tsan -DTXTENC_SANITIZE=thread -DTXTENC_BUILD_GUI=OFF \
    "-DTXTENC_TEST_MODULES=platform;discovery;journal;batch;cli" "${sanitized[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizer/tsan.supp \
    run_ctest build-tsan
}

# Builds the libFuzzer targets with clang and runs each for $1 seconds, two at a
# time, on a working copy of its seed corpus (the repository's corpus stays as it is).
fuzz() {
  local seconds=$1
  configure_and_build build-fuzz -DTXTENC_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DTXTENC_BUILD_GUI=OFF -DTXTENC_BUILD_TESTS=OFF
  local targets=(fuzz_detect fuzz_convert fuzz_read_file fuzz_plan fuzz_wildcard)
  local pids=() names=() t failed=0
  for t in "${targets[@]}"; do
    local work=build-fuzz/corpus/$t artifacts=build-fuzz/artifacts/$t
    mkdir -p "$work" "$artifacts"
    cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
    say "fuzzing $t for ${seconds}s"
    build-fuzz/bin/"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" \
      > "build-fuzz/$t.log" 2>&1 &
    pids+=($!)
    names+=("$t")
    if ((${#pids[@]} >= $(nproc))); then
      wait "${pids[0]}" || { say "fuzz target ${names[0]} failed:"; tail -n 40 "build-fuzz/${names[0]}.log" >&2; failed=1; }
      pids=("${pids[@]:1}")
      names=("${names[@]:1}")
    fi
  done
  local i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { say "fuzz target ${names[$i]} failed:"; tail -n 40 "build-fuzz/${names[$i]}.log" >&2; failed=1; }
  done
  for t in "${targets[@]}"; do
    grep -h -E '^stat::(number_of_executed_units|new_units_added)' "build-fuzz/$t.log" |
      sed "s/^/[make.sh] $t /" >&2 || true
  done
  return $failed
}

build_package() {
  configure_and_build "$build_dir"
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

# Debian's own package checker: any error or warning fails, and so do the remarks
# on hardening and on sections a program should not carry, which Debian's tools
# show only as information but which a package built as Debian builds must not get.
lint_package() {
  local deb=$1 report status=0
  say "lintian $(basename "$deb")"
  report=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1) || status=1
  printf '%s\n' "$report" | grep -v '^running with root privileges' >&2 || true
  if grep -qE '^I: [^ ]+: (hardening-[a-z-]+|binary-has-unneeded-section) ' <<<"$report"; then
    status=1
  fi
  ((status == 0)) || say "lintian: the package is not one Debian would take (see above)"
  return $status
}

# Checks the package with lintian, installs it on this machine, checks that the
# program and its man pages are found, and removes it again, so the machine ends as
# it began. A txtenc package that was installed before is left alone and the install
# is skipped, said loudly.
install_check() {
  local deb
  deb=$(build_package)
  lint_package "$deb" || return 1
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
             /usr/share/applications/txtenc.desktop /usr/share/bash-completion/completions/txtenc \
             /usr/share/bash-completion/completions/txtenc-gui; do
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
    configure_and_build "$build_dir"
    ;;
  run)
    configure_and_build "$build_dir"
    if [ -x "$build_dir/bin/txtenc-gui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      exec "$build_dir/bin/txtenc-gui"
    fi
    exec "$build_dir/bin/txtenc" --help
    ;;
  test)
    configure_and_build "$build_dir"
    run_ctest "$build_dir"
    # A CI machine is disposable: there the package is also installed and removed.
    if [ "${CI:-}" = true ]; then install_check; fi
    sanitizer_tests
    fuzz "${FUZZ_SECONDS:-45}"
    ;;
  fuzz)
    fuzz "${2:-60}"
    ;;
  package)
    build_package
    ;;
  install-check)
    install_check
    ;;
  *)
    echo "usage: ./make.sh run|test|build|deps|fuzz [SECONDS]|package|install-check" >&2
    exit 2
    ;;
esac
