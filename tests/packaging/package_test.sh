#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what a user would get:
# the files and nothing else, dependencies that cover every linked library, desktop
# files that pass their validators, man pages that render without warnings, and the
# files the window looks up relative to its own folder.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$("$build/bin/txtenc" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
app_id=$(sed -n 's/^set(TXTENC_APP_ID \(.*\))$/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version && -n $app_id ]] || { echo "FAIL: cannot read the version or the AppStream ID"; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$scratch/out/txtenc_${version}_${arch}.deb
[[ -f $deb ]] || { ls "$scratch/out"; echo "FAIL: no $deb"; exit 1; }

# --- control fields -------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == txtenc ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the program says $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
[[ -n $depends ]] || fail "no Depends"
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"
# Without bash-completion installed, the completions are never loaded.
[[ ", $(field Recommends)," == *", bash-completion,"* ]] ||
  fail "Recommends lacks bash-completion: $(field Recommends)"
maintainer=$(field Maintainer)
name_address='^[^<]+ <[^@>]+@[a-z0-9.-]+\.[a-z]+>$'
[[ $maintainer =~ $name_address ]] || fail "Maintainer is not 'Name <address>': $maintainer"
# Reserved names that no one can receive mail at.
[[ $maintainer != *.invalid\>* && $maintainer != *.example\>* && $maintainer != *localhost* ]] ||
  fail "Maintainer is a placeholder: $maintainer"

# --- contents: exactly these files ----------------------------------------------
expected=(
  usr/bin/txtenc
  usr/bin/txtenc-gui
  usr/share/applications/txtenc.desktop
  usr/share/bash-completion/completions/txtenc
  usr/share/bash-completion/completions/txtenc-gui
  usr/share/doc/txtenc/README.md
  usr/share/doc/txtenc/changelog.gz
  usr/share/doc/txtenc/copyright
  usr/share/icons/hicolor/scalable/apps/txtenc.svg
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/man/man1/txtenc.1.gz
  usr/share/man/man1/txtenc-gui.1.gz
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/txtenc.png"); done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files" >"$scratch/files.diff"; then
  cat "$scratch/files.diff"
  fail "the package's files differ from the expected list (- missing, + unexpected)"
fi
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' >/dev/null; then
  fail "files not owned by root"
fi
# No maintainer scripts: installing and removing only adds and deletes these files.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -vxE '|control|md5sums' >"$scratch/ctrl" &&
  fail "unexpected control files: $(tr '\n' ' ' <"$scratch/ctrl")"

root=$scratch/root
dpkg-deb -x "$deb" "$root"

# --- copyright and changelog, as Debian reads them ---------------------------------
doc=$root/usr/share/doc/txtenc
head -n1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
for license in Expat MPL-1.1 GPL-2+ LGPL-2.1+; do
  grep -q "^License: $license\$" "$doc/copyright" || fail "the copyright file does not state the $license text"
done
[[ $(sed -n 's/^Upstream-Contact: //p' "$doc/copyright") == "$maintainer" ]] ||
  fail "the copyright file's contact is not the maintainer $maintainer"
# gzip -9n: no file name and no time in the header (flags byte 0, time 0), so the
# same changelog compresses to the same bytes.
[[ $(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' \n') == 0000000000 ]] ||
  fail "changelog.gz carries a name or a time: compress with gzip -9n"
changelog=$scratch/changelog
gzip -dc "$doc/changelog.gz" >"$changelog" || fail "changelog.gz is not gzip"
[[ $(dpkg-parsechangelog -l "$changelog" -S Version) == "$version" ]] ||
  fail "the changelog's newest entry is $(dpkg-parsechangelog -l "$changelog" -S Version), the package $version"
[[ $(dpkg-parsechangelog -l "$changelog" -S Maintainer) == "$maintainer" ]] ||
  fail "the changelog's newest entry is signed by someone other than the maintainer"
release_date=$(sed -n 's/^set(TXTENC_RELEASE_DATE \(.*\))$/\1/p' "$source_dir/CMakeLists.txt")
[[ $(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F) == "$release_date" ]] ||
  fail "the changelog's newest entry is not dated $release_date, the release date"

# --- programs: stripped and hardened as Debian builds them, runnable, every linked
# library's package in Depends ------------------------------------------------------
for program in txtenc txtenc-gui; do
  bin=$root/usr/bin/$program
  file "$bin" | grep -q ', stripped' || fail "$program is not stripped"
  # Read whole first: grep -q would end the pipe early, and pipefail count that.
  elf=$(readelf -hlSdW --dyn-syms "$bin")
  grep -qE '\] \.(comment|note) ' <<<"$elf" && fail "$program keeps a .comment or .note section"
  grep -q 'Position-Independent Executable' <<<"$elf" || fail "$program is not PIE"
  grep -q GNU_RELRO <<<"$elf" || fail "$program has no read-only relocations (relro)"
  grep -qE 'BIND_NOW|Flags:.* NOW' <<<"$elf" || fail "$program does not bind every symbol at start (bindnow)"
  grep -q ' __[a-z0-9_]*_chk@' <<<"$elf" || fail "$program calls no fortified function"
  grep -q ' __stack_chk_fail@' <<<"$elf" || fail "$program has no stack protector"
  while read -r lib; do
    path=$(ldd "$bin" | awk -v l="$lib" '$1 == l {print $3}')
    [[ -n $path ]] || { fail "$program: $lib not found by ldd"; continue; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null)
    package=${owner%%:*}
    [[ -n $package ]] || { fail "$program: no package owns $path"; continue; }
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
      fail "$program links $lib from $package, which Depends lacks: $depends"
  done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
[[ $("$root/usr/bin/txtenc" --version) == "txtenc $version" ]] ||
  fail "the packaged txtenc --version says '$("$root/usr/bin/txtenc" --version)'"

# --- desktop entry, AppStream metainfo, icons -----------------------------------
desktop=$root/usr/share/applications/txtenc.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
[[ $(sed -n 's/^Icon=//p' "$desktop") == txtenc ]] || fail "the desktop entry's Icon is not txtenc"
[[ $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop") == txtenc-gui ]] || fail "the desktop entry does not start txtenc-gui"
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
# Pedantic: nothing worse than a remark ("I:") is accepted.
appstreamcli validate --pedantic --no-net "$metainfo" >"$scratch/appstream" 2>&1 ||
  fail "appstreamcli validate: $(cat "$scratch/appstream")"
grep -E '^[EW]:' "$scratch/appstream" && fail "appstreamcli validate --pedantic warns"
[[ $app_id =~ ^[a-z][a-z0-9]*(\.[a-z0-9_]+){2,}$ && $app_id != invalid.* ]] ||
  fail "the AppStream ID $app_id is not a reverse domain name"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's ID is not $app_id"
grep -q '<launchable type="desktop-id">txtenc.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch txtenc.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
for s in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/txtenc.png
  file "$png" | grep -q "PNG image data, $s x $s," || fail "$png is not a ${s}x${s} PNG: $(file -b "$png")"
done
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/txtenc.svg" || fail "the SVG icon is not well-formed"

# --- the window's files, where it looks for them relative to usr/bin -------------
home_page=$(sed -n 's/.*kHomePage = "\(.*\)";/\1/p' "$source_dir/ui/main_window.h")
icon_folder=$(sed -n 's/.*kIconFolder = "\(.*\)";/\1/p' "$source_dir/ui/main.cpp")
[[ -n $home_page && -f $root/usr/bin/$home_page ]] || fail "the window's README '$home_page' is not installed"
[[ -n $icon_folder && -f $root/usr/bin/$icon_folder/48x48/apps/txtenc.png ]] ||
  fail "the window's icon folder '$icon_folder' holds no icon"

# --- man pages -------------------------------------------------------------------
for page in txtenc txtenc-gui; do
  gz=$root/usr/share/man/man1/$page.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$gz" 2>&1 >"$scratch/$page.txt")
  [[ -z $warnings ]] || fail "man $page: $warnings"
  grep -q "txtenc $version" "$scratch/$page.txt" || fail "man $page does not show the version $version"
done

if ((failures)); then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package: $(basename "$deb") passed every check"
