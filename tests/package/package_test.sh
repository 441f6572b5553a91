#!/usr/bin/env bash
# Checks of the Debian package, one per call:
#
#   package_test.sh build      CPack makes the package from the build tree; unpacked into work/root
#   package_test.sh lintian    Debian's lintian finds no error and no warning that is not overridden
#   package_test.sh metadata   desktop entry, AppStream data, changelog and versions agree
#   package_test.sh contents   exactly the files a musician needs, in Debian's places, nothing else
#   package_test.sh lv2        an LV2 host finds the plug-in in the unpacked folder
#   package_test.sh tool       the rombel tool answers --help (exit 77: built without it)
#   package_test.sh app        the app starts from the unpacked folder and shows its window,
#                              with the menu entry's icon (run under tests/hosts/with_xvfb.sh)
#   package_test.sh icons [--update]
#                              the PNG icons are the SVG drawn at each size (--update redraws them)
#
# The CMake test definitions pass ROMBEL_PACKAGE_WORK, ROMBEL_SOURCE_DIR,
# ROMBEL_BUILD_DIR, ROMBEL_JUCE_DIR, ROMBEL_VERSION and ROMBEL_HAS_TOOL.
set -euo pipefail

check=${1:?which check}
work=${ROMBEL_PACKAGE_WORK:-}
ROMBEL_SOURCE_DIR=${ROMBEL_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
root="$work/root"
icon_sizes=(16 22 24 32 48 64 128 256)

fail() { echo "package_test $check: $*" >&2; exit 1; }
deb_file() { ls "$work"/out/*.deb 2>/dev/null | head -n 1; }
field() { dpkg-deb -f "$(deb_file)" "$1"; }

case $check in
build)
  rm -rf "$work" && mkdir -p "$work/out" "$work/packager-home"
  # An empty home for the packager: making the package must not install
  # anything into one (the user install's plug-in rules would).
  HOME="$work/packager-home" cpack --config "$ROMBEL_BUILD_DIR/CPackConfig.cmake" -B "$work/out" \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  [ -z "$(ls -A "$work/packager-home")" ] || fail "packaging wrote into the home folder: $(ls -A "$work/packager-home")"
  rm -rf "$work/out/_CPack_Packages"
  deb=$(deb_file)
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "velmora-rombel_${ROMBEL_VERSION}-1_${arch}.deb" ] \
    || fail "package file is $(basename "$deb"), not Debian's velmora-rombel_<version>-<revision>_<arch>.deb"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$work/control"
  ;;

lintian)
  # Warnings fail too: each one kept must be overridden in
  # packaging/lintian-overrides, with its reason.
  status=0
  lintian --fail-on error,warning --display-info "$(deb_file)" > "$work/lintian.log" 2>&1 || status=$?
  grep -v "running with root privileges" "$work/lintian.log" || true
  [ "$status" = 0 ] || fail "lintian exits $status"
  ;;

metadata)
  desktop="$root/usr/share/applications/velmora-rombel.desktop"
  metainfo="$root/usr/share/metainfo/org.velmora.Rombel.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
  # Offline: the validator cannot fetch the screenshot from the web here.
  appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects the metainfo"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"

  entry() { sed -n "s/^$1=//p" "$desktop"; }
  [ "$(entry Name)" = "velmora Rombel" ] || fail "menu entry is named '$(entry Name)'"
  [ -x "$root/usr/bin/$(entry Exec)" ] || fail "menu entry starts '$(entry Exec)', which the package does not hold"
  icon=$(entry Icon)
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"
  for size in "${icon_sizes[@]}"; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}x${size} icon named $icon"
  done
  # The desktop matches the window to this entry (and its icon) by the
  # window's class, which the app sets to its name.
  [ "$(entry StartupWMClass)" = "velmora Rombel" ] || fail "StartupWMClass is '$(entry StartupWMClass)'"
  for category in AudioVideo Audio; do
    [[ ";$(entry Categories)" == *";$category;"* ]] || fail "categories $(entry Categories) lack $category"
  done

  version=$(field Version)
  [ "$version" = "${ROMBEL_VERSION}-1" ] || fail "package version $version, project version $ROMBEL_VERSION"
  grep -q "<release version=\"$ROMBEL_VERSION\"" "$metainfo" || fail "metainfo has no release $ROMBEL_VERSION"
  grep -q "<project_license>AGPL-3.0-or-later</project_license>" "$metainfo" || fail "metainfo licence"
  grep -q "<screenshot type=\"default\">" "$metainfo" || fail "metainfo has no screenshot"
  head=$(zcat "$root/usr/share/doc/velmora-rombel/changelog.Debian.gz" | head -n 1)
  [[ "$head" == "velmora-rombel ($version) "* ]] || fail "changelog starts '$head', not version $version"
  grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$root/usr/share/doc/velmora-rombel/copyright" || fail "copyright file is not machine-readable"
  ;;

contents)
  # Every file the package holds, and nothing else.
  expected=$(
    echo ./usr/bin/velmora-rombel
    [ "${ROMBEL_HAS_TOOL:-0}" = 1 ] && echo ./usr/bin/rombel
    echo "./usr/lib/lv2/velmora Rombel.lv2/dsp.ttl"
    echo "./usr/lib/lv2/velmora Rombel.lv2/libvelmora Rombel.so"
    echo "./usr/lib/lv2/velmora Rombel.lv2/manifest.ttl"
    echo "./usr/lib/lv2/velmora Rombel.lv2/ui.ttl"
    echo "./usr/lib/vst3/velmora Rombel.vst3/Contents/Resources/moduleinfo.json"
    echo "./usr/lib/vst3/velmora Rombel.vst3/Contents/x86_64-linux/velmora Rombel.so"
    echo ./usr/share/applications/velmora-rombel.desktop
    echo ./usr/share/doc/velmora-rombel/changelog.Debian.gz
    echo ./usr/share/doc/velmora-rombel/copyright
    for size in "${icon_sizes[@]}"; do echo "./usr/share/icons/hicolor/${size}x${size}/apps/velmora-rombel.png"; done
    echo ./usr/share/icons/hicolor/scalable/apps/velmora-rombel.svg
    echo ./usr/share/lintian/overrides/velmora-rombel
    [ "${ROMBEL_HAS_TOOL:-0}" = 1 ] && echo ./usr/share/man/man1/rombel.1.gz
    echo ./usr/share/man/man1/velmora-rombel.1.gz
    echo ./usr/share/metainfo/org.velmora.Rombel.metainfo.xml
  )
  actual=$(cd "$root" && find . ! -type d | LC_ALL=C sort)
  expected=$(LC_ALL=C sort <<< "$expected")
  [ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "file list differs (< expected, > packaged)"; }

  # No maintainer scripts: installing writes the files above and nothing else,
  # in no one's home.
  controls=$(ls "$work/control" | LC_ALL=C sort | tr '\n' ' ')
  [ "$controls" = "control md5sums " ] || fail "control archive holds $controls"

  # Nothing from the machine that built it.
  for path in "$ROMBEL_SOURCE_DIR" "$ROMBEL_BUILD_DIR" "$ROMBEL_JUCE_DIR" "$(cd "$ROMBEL_JUCE_DIR" && pwd -P)"; do
    if found=$(grep -rlF -- "$path" "$root" "$work/control"); then fail "build path $path in: $found"; fi
  done

  # Binaries stripped; the plug-in libraries loaded, not run.
  while IFS= read -r -d '' elf; do
    file -b "$elf" | grep -q ", stripped" || fail "not stripped: $elf"
  done < <(find "$root" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -print0)
  while IFS= read -r -d '' lib; do
    [ "$(stat -c %a "$lib")" = 644 ] || fail "$lib has mode $(stat -c %a "$lib")"
  done < <(find "$root/usr/lib" -name '*.so' -print0)

  # Library dependencies come from the binaries (dpkg-shlibdeps gives the
  # versions); JACK is recommended, not required.
  depends=$(field Depends)
  for lib in libc6 libasound2 libfreetype6 libstdc++6 libx11-6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
  done
  [[ "$depends" == *"libc6 (>= "* ]] || fail "Depends has no computed libc6 version: $depends"
  [[ "$depends" != *jack* ]] || fail "JACK is required: $depends"
  [[ "$(field Recommends)" == *jackd2* ]] || fail "Recommends lacks jackd2: $(field Recommends)"
  [ "$(field Package)" = velmora-rombel ] && [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] \
    || fail "package $(field Package) for $(field Architecture)"
  ;;

lv2)
  found=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
  [ "$found" = "urn:velmora:rombel" ] || fail "lv2ls lists '$found'"
  ;;

tool)
  if [ "${ROMBEL_HAS_TOOL:-0}" != 1 ]; then echo "this build has no rombel tool"; exit 77; fi
  tool="$root/usr/bin/rombel"
  out=$("$tool" --help 2>&1) || fail "rombel --help exits $?"
  for command in info export-midi render import-midi; do
    [[ "$out" == *"$command"* ]] || fail "rombel --help does not name $command"
    "$tool" "$command" --help > /dev/null 2>&1 || fail "rombel $command --help exits $?"
  done
  ;;

app)
  [ -n "${DISPLAY:-}" ] || fail "needs an X display (run under with_xvfb.sh)"
  home="$work/home" && rm -rf "$home" && mkdir -p "$home"
  HOME="$home" "$root/usr/bin/velmora-rombel" > "$work/app.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  window=""
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "the app exited"; }
    for w in $(xdotool search --onlyvisible --name '^velmora Rombel$' 2>/dev/null); do
      [ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | awk '{print $3}')" = "$pid" ] && window=$w
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window within 30 s"
  xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "the window is not shown"
  class=$(xprop -id "$window" WM_CLASS)
  [ "$class" = 'WM_CLASS(STRING) = "velmora Rombel", "velmora Rombel"' ] || fail "window class: $class"
  # The window shows the menu entry's icon: the packaged 256 px picture, pixel
  # for pixel. The framework keeps pictures with premultiplied alpha, so the
  # colour of a see-through pixel may come back a step or two off.
  xprop -len 4194304 -id "$window" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON > "$work/window-icon.txt"
  grep -q '^_NET_WM_ICON=' "$work/window-icon.txt" || fail "the window has no icon: $(head -c 200 "$work/window-icon.txt")"
  convert "$root/usr/share/icons/hicolor/256x256/apps/velmora-rombel.png" -depth 8 rgba:"$work/menu-icon.rgba"
  python3 - "$work/window-icon.txt" "$work/menu-icon.rgba" <<'EOF' || fail "the window's icon is not the menu entry's"
import sys
cardinals = [int(v) for v in open(sys.argv[1]).read().split("=", 1)[1].split(",")]
png = open(sys.argv[2], "rb").read()
width, height, pixels = cardinals[0], cardinals[1], cardinals[2:]
if (width, height, len(pixels)) != (256, 256, len(png) // 4):
    sys.exit("icon of %d x %d with %d pixels" % (width, height, len(pixels)))
for i, argb in enumerate(pixels):
    a, rgb = argb >> 24 & 255, [argb >> 16 & 255, argb >> 8 & 255, argb & 255]
    r, g, b, alpha = png[4 * i:4 * i + 4]
    if a != alpha or any(abs(c * a - p * alpha) > 2 * 255 for c, p in zip(rgb, (r, g, b))):
        sys.exit("pixel (%d, %d) is %08x, the picture's is %02x%02x%02x%02x" % (i % 256, i // 256, argb, alpha, r, g, b))
EOF
  ;;

icons)
  dir="$ROMBEL_SOURCE_DIR/packaging/icons"
  tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
  for size in "${icon_sizes[@]}"; do
    png="$dir/velmora-rombel-$size.png"
    rsvg-convert -w "$size" -h "$size" "$dir/velmora-rombel.svg" -o "$tmp/$size.png"
    if [ "${2:-}" = --update ]; then cp "$tmp/$size.png" "$png"; continue; fi
    [ -f "$png" ] || fail "no $png"
    file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is $(file -b "$png")"
    # Another renderer version may round an edge differently, nothing more.
    differing=$(compare -metric AE -fuzz 3% "$png" "$tmp/$size.png" null: 2>&1) || true
    [ "$differing" -le $((size * size / 100)) ] 2>/dev/null \
      || fail "$png differs from the SVG in $differing pixels (redraw with: $0 icons --update)"
  done
  ;;

*) echo "package_test: unknown check $check" >&2; exit 2 ;;
esac
echo "package_test $check: passed"
