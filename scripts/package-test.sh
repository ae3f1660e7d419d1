#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it, and runs the installed program as a new user
# would: `corvane --version`, then a start on a private test desktop from a fresh home folder far from the
# checkout (tests/integration/desktop/program_start_test.sh). Removes the package again afterwards unless
# it was installed before. Needs a build tree with the tests built (for close_window).
#   bash scripts/package-test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: package-test.sh BUILD_DIR}" && pwd)"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/corvane_${version}_amd64.deb"
rm -f "$deb"
echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: cpack made no $(basename "$deb")"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
for library in libqt6widgets6 libqt6websockets6 libportaudio2 libcurl4 libsndfile1 libopusenc0 libx11-6 libxtst6; do
    [[ ", $depends," =~ ,\ $library[\ ,] ]] || { echo "FAIL: the package does not depend on $library"; exit 1; }
done

was_installed=no
dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q "install ok installed" && was_installed=yes
echo "== apt-get install $deb"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "$deb" >"$build/package-install.log" 2>&1 ||
    { cat "$build/package-install.log"; exit 1; }
remove_package() {
    if [ "$was_installed" = no ]; then
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q corvane >/dev/null 2>&1 || true
    fi
}
trap remove_package EXIT

# Far from the checkout and the build tree, so nothing there can be found by accident.
away=$(mktemp -d /tmp/corvane-package.XXXXXX)
cd "$away"
[ "$(command -v corvane)" = /usr/bin/corvane ] || { echo "FAIL: corvane is not /usr/bin/corvane"; exit 1; }
# The live session's module, where the program looks for it from its own place, with every library it needs.
module=$(dpkg -L corvane | grep '/corvane/corvane_live\.so$') || { echo "FAIL: the package has no corvane_live.so"; exit 1; }
[[ "$module" == /usr/lib*/corvane/corvane_live.so ]] || { echo "FAIL: the live module is at $module"; exit 1; }
if ldd "$module" | grep -q "not found"; then
    echo "FAIL: the live module lacks libraries:"; ldd "$module"; exit 1
fi

echo "== corvane --version"
output=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 corvane --version 2>&1) || {
    echo "FAIL: corvane --version without a display: $output"
    exit 1
}
[[ "$output" == *"$version"* ]] || { echo "FAIL: corvane --version printed '$output', not $version"; exit 1; }
echo "$output"

echo "== what the package documents"
[ -f /usr/share/doc/corvane/copyright ] || { echo "FAIL: no /usr/share/doc/corvane/copyright"; exit 1; }
grep -q "^License: Expat" /usr/share/doc/corvane/copyright || { echo "FAIL: the copyright file names no licence"; exit 1; }
page=$(dpkg -L corvane | grep -E '/man1/corvane\.1(\.gz)?$') || { echo "FAIL: the package has no man page"; exit 1; }
# The places the man page names are the package's own.
for place in $(zcat -f "$page" | grep -oE '/usr/[A-Za-z0-9/._-]+' | sort -u); do
    [ -e "$place" ] || { echo "FAIL: the man page names $place, which the package does not have"; exit 1; }
done
zcat -f "$page" | grep -qF /usr/share/corvane/assets/ || { echo "FAIL: the man page does not name the assets"; exit 1; }
validation=$(desktop-file-validate /usr/share/applications/org.corvane.Corvane.desktop 2>&1) &&
    [ -z "$validation" ] || { echo "FAIL: desktop-file-validate: $validation"; exit 1; }

echo "== start from a fresh home folder on a test desktop"
# shellcheck source=scripts/test-env.sh
. "$here/scripts/test-env.sh"
stop_all() {
    corvane_test_env_stop
    remove_package
    rm -rf "$away"
}
trap stop_all EXIT
corvane_test_env_start
bash "$here/tests/integration/desktop/program_start_test.sh" /usr/bin/corvane \
    "$build/tests/integration/desktop/close_window" /usr/share/applications/org.corvane.Corvane.desktop
echo "package test passed"
