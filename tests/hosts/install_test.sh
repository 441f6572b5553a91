#!/usr/bin/env bash
# cmake --install of a build folder, into a scratch home and prefix: the app
# lands in <prefix>/bin as velmora-rombel with its menu entry, icon and man page
# under <prefix>/share, the rombel tool beside it with its man page, the VST3 and LV2 bundles in ~/.vst3 and ~/.lv2 and
# nowhere else, and the installed LV2 bundle is the one an LV2 host finds by
# the plug-in's URI. What only the Debian package holds stays out.
#
#   install_test.sh <build dir> <work dir>
set -euo pipefail

build=$1 work=$2
rm -rf "$work" && mkdir -p "$work/home" "$work/prefix"

HOME="$work/home" cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; exit 1; }

fail() { echo "install_test: $*" >&2; (cd "$work" && find . | sort) >&2; exit 1; }

app="$work/prefix/bin/velmora-rombel"
vst3="$work/home/.vst3/velmora Rombel.vst3/Contents/x86_64-linux/velmora Rombel.so"
lv2="$work/home/.lv2/velmora Rombel.lv2"

[ -x "$app" ] || fail "no app at $app"
"$work/prefix/bin/rombel" --help > /dev/null || fail "no working rombel tool in <prefix>/bin"
[ -f "$vst3" ] || fail "no VST3 binary at $vst3"
[ -f "$work/home/.vst3/velmora Rombel.vst3/Contents/Resources/moduleinfo.json" ] || fail "no moduleinfo.json"
for f in manifest.ttl dsp.ttl "libvelmora Rombel.so"; do
  [ -f "$lv2/$f" ] || fail "no $f in $lv2"
done
grep -q "<urn:velmora:rombel>" "$lv2/manifest.ttl" || fail "manifest.ttl does not name urn:velmora:rombel"
for f in applications/velmora-rombel.desktop icons/hicolor/scalable/apps/velmora-rombel.svg \
         icons/hicolor/48x48/apps/velmora-rombel.png metainfo/org.velmora.Rombel.metainfo.xml \
         man/man1/velmora-rombel.1.gz man/man1/rombel.1.gz; do
  [ -f "$work/prefix/share/$f" ] || fail "no $f under <prefix>/share"
done
[ ! -e "$work/prefix/lib" ] || fail "plug-ins under <prefix>/lib in a user install"
[ ! -e "$work/prefix/share/doc" ] || fail "the package's doc folder in a user install"
home_dirs=$(cd "$work/home" && ls -A | tr '\n' ' ')
[ "$home_dirs" = ".lv2 .vst3 " ] || fail "the install wrote $home_dirs into the home folder"
echo "install_test: passed"
