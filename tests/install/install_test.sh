#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs a host
# against it twice: found with pkg-config, and with CMake's find_package.
set -eu
cmake=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
static_prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$static_prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" > /dev/null
export USER="dvmux-install-test-$$" SHELL=/bin/sh

libdir=$(dirname "$(find "$prefix" -name dvmux.pc | head -n 1)")/..
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs dvmux)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror -o "$prefix/pkg_host" "$here/host.c" $flags -Wl,-rpath,"$libdir"
"$prefix/pkg_host"

# The manual pages and completions are where man, bash-completion and zsh look.
MANPATH="$prefix/share/man" man -P cat dvmux 2>/dev/null | grep -q 'dvmux - terminal sessions'
MANPATH="$prefix/share/man" man -P cat 7 dvmux-protocol 2>/dev/null | grep -q 'ping'
test -s "$prefix/share/bash-completion/completions/dvmux"
test -s "$prefix/share/zsh/site-functions/_dvmux"

# Linked statically: the archive and the private dependencies pkg-config
# names are enough. A copy of the install without the shared library makes
# the linker take the archive.
cp -a "$prefix/." "$static_prefix"
find "$static_prefix" -name 'libdravik-multiplexer.so*' -delete
static_libdir=$(dirname "$(find "$static_prefix" -name dvmux.pc | head -n 1)")/..
static_flags=$(PKG_CONFIG_PATH="$static_libdir/pkgconfig" pkg-config --static --cflags --libs dvmux)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror -o "$prefix/static_host" "$here/host.c" $static_flags
if ldd "$prefix/static_host" | grep -q dravik-multiplexer; then
    echo "static host still loads the shared library" >&2
    exit 1
fi
"$prefix/static_host"

# The README's host program, built as the README says.
awk '/^## A host program in C/ { section = 1 } section && /^```c$/ { code = 1; next }
     code && /^```$/ { exit } code' "$here/../../README.md" > "$prefix/readme_host.c"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror -o "$prefix/readme_host" "$prefix/readme_host.c" $flags \
    -Wl,-rpath,"$libdir"
"$prefix/readme_host" | grep -q '42$'

"$cmake" -S "$here/find_package" -B "$prefix/cmake_host" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" > /dev/null
"$cmake" --build "$prefix/cmake_host" > /dev/null
"$prefix/cmake_host/installed_host"
