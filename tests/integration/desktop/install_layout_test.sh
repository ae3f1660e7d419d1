#!/usr/bin/env bash
# Installs the build under a prefix of its own and checks what a desktop needs: the program and its
# resources, the desktop entry, the icon in every hicolor size, the AppStream data and the man page, each
# passing its own validator.
#   install_layout_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
app_id=org.corvane.Corvane
prefix=$(mktemp -d /tmp/corvane-install.XXXXXX)/opt/corvane
trap 'rm -rf "$(dirname "$(dirname "$prefix")")"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# Every installed file the desktop or the program looks for.
for path in \
    bin/corvane \
    share/corvane/assets/icon-32.png share/corvane/assets/icon.ico share/corvane/assets/banner-00-560.png \
    share/corvane/assets/pop.wav share/corvane/assets/LICENSE.md share/corvane/assets/DefaultPrompt.md \
    share/applications/$app_id.desktop \
    share/icons/hicolor/scalable/apps/$app_id.svg \
    share/metainfo/$app_id.metainfo.xml \
    share/man/man1/corvane.1; do
    [ -f "$prefix/$path" ] || fail "$path not installed"
done
[ -x "$prefix/bin/corvane" ] || fail "bin/corvane is not executable"

# The PNG icons, each as large as the folder it is in says (IHDR width and height, big-endian).
for size in 16 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    if [ ! -f "$icon" ]; then
        fail "no ${size}x${size} icon"
        continue
    fi
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$icon")
    width=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
    height=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "${size}x${size} icon is ${width}x${height}"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "scalable icon is no SVG"

desktop="$prefix/share/applications/$app_id.desktop"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate rejects the desktop entry"
# Hints too: an entry in two main categories shows twice in some menus.
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry does not name the installed icon"
grep -qx "Exec=corvane" "$desktop" || fail "desktop entry does not start corvane"
grep -qx "Categories=Utility;Accessibility;" "$desktop" || fail "desktop entry's categories"

metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the AppStream data"
grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream data has no release $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "AppStream data does not launch the desktop entry"
grep -q "<binary>corvane</binary>" "$metainfo" || fail "AppStream data does not provide the binary"

manpage="$prefix/share/man/man1/corvane.1"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage" 2>&1 >/dev/null) || true
[ -z "$warnings" ] || fail "man page warnings: $warnings"
for option in --help --version --data-dir --toggle-edit --toggle-transcribe --toggle-command --cancel --retry --show; do
    grep -qF -- "${option//-/\\-}" "$manpage" || fail "man page does not describe $option"
done
# The man page and --help name the same options, short forms included.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/corvane" --help)
for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$manpage" || fail "man page does not describe $option, which --help names"
done
for option in $(grep -oE -- '\\-(\\-)?[a-z][a-z\\-]*' "$manpage" | sed 's/\\//g' | sort -u); do
    grep -qE -- "(^|[ ,])$option([ ,=]|\$)" <<<"$help" || fail "--help does not name $option, which the man page describes"
done
# Every setting of the README's table, and the package's places.
for key in $(sed -n '/^### Settings/,/^## /p' "$(dirname "$0")/../../../README.md" | grep -oE '^\| `[A-Z_]+`(, `[A-Z_]+`)*' |
    grep -oE '[A-Z_]+'); do
    grep -qw -- "$key" "$manpage" ||
        fail "man page does not document $key"
done
grep -qF "/usr/share/corvane/assets/" "$manpage" || fail "man page does not name the package's assets folder"
! grep -qF "/usr/local" "$manpage" || fail "man page names /usr/local, where the package puts nothing"
[ -f "$prefix/share/doc/corvane/copyright" ] || fail "share/doc/corvane/copyright not installed"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "installed layout, desktop entry, AppStream data and man page are valid"
