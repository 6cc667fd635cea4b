#!/usr/bin/env bash
# Qt 6.4.2 for 64-bit Windows (mingw-w64) with MariaDB Connector/C: the SDK
# the Windows build compiles against. Prints its root folder on stdout (all
# else goes to stderr).
#
# Taken, in this order, from
#   1. $VELMORA_WIN_SDK: the tarball qt6.4.2-mingw64-sdk.tar.xz or a folder
#      holding it;
#   2. ../shared/windows/ beside the repository;
# when its SHA-256 is the one in sdk.sha256 beside this script. It is unpacked
# once into a cache outside the tree, keyed by that checksum:
#   ${VELMORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}/win-sdk/<sha256>/
# Otherwise the SDK is built here from Debian's source packages (qt6-base,
# sqlite3, mariadb) with Debian's mingw-w64, fetched with `apt-get source`
# through an APT configuration of its own (the system's is only read), and
# kept in the same cache under src-<recipe key>/. That takes ~6 min on 15
# cores and needs the archive's deb-src lists and the build packages (apt).
#
# Variables: VELMORA_WIN_SDK, VELMORA_CACHE, JOBS [nproc],
#   VELMORA_SDK_FROM_SOURCE=1 to build even when a tarball is at hand.
set -euo pipefail
# Tools print their words in the caller's language; what is parsed here is English.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
SDK_NAME=qt6.4.2-mingw64-sdk
TARBALL=$SDK_NAME.tar.xz
CACHE=${VELMORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}/win-sdk
JOBS=${JOBS:-$(nproc)}
# The Debian source versions the recipe was tested with; the newest one the
# archive has is taken (with a warning) when a pinned one is gone.
QT_DEB_VERSION=6.4.2+dfsg-10
SQLITE_DEB_VERSION=3.40.1-2+deb12u2
MARIADB_DEB_VERSION=1:10.11.18-0+deb12u1
# Bump when the build below changes, so that older builds are not reused.
RECIPE=2
TRIPLET=x86_64-w64-mingw32

say() { echo "sdk: $*" >&2; }
die() {
    echo "sdk: $*" >&2
    exit 1
}

esperado=$(awk 'NR == 1 { print $1 }' "$here/sdk.sha256")
[[ $esperado =~ ^[0-9a-f]{64}$ ]] || die "no checksum in $here/sdk.sha256"

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
# Runs of the tests at the same time share the cache: one unpacks or
# builds, the others wait for it.
flock 9

# ---------------------------------------------------------------- from a tarball
candidatos() {
    local c
    for c in "${VELMORA_WIN_SDK:-}" "$root/../shared/windows"; do
        [ -n "$c" ] || continue
        [ -d "$c" ] && c=$c/$TARBALL
        [ -f "$c" ] && echo "$c"
    done
    return 0
}

desempacotar() { # TARBALL SHA -> prints the SDK root
    local t=$1 sha=$2 dest=$CACHE/$2
    if [ ! -f "$dest/.pronto" ]; then
        say "unpacking $t into $dest"
        rm -rf "$dest" "$dest.tmp"
        mkdir -p "$dest.tmp"
        tar -xJf "$t" -C "$dest.tmp"
        [ -f "$dest.tmp/$SDK_NAME/lib/cmake/Qt6/qt.toolchain.cmake" ] || die "$t holds no $SDK_NAME/"
        touch "$dest.tmp/.pronto"
        mv "$dest.tmp" "$dest"
    fi
    echo "$dest/$SDK_NAME"
}

if [ "${VELMORA_SDK_FROM_SOURCE:-0}" != 1 ]; then
    while IFS= read -r t; do
        sha=$(sha256sum "$t" | awk '{ print $1 }')
        if [ "$sha" = "$esperado" ]; then
            desempacotar "$t" "$sha"
            exit 0
        fi
        say "ignoring $t: SHA-256 $sha, expected $esperado"
    done < <(candidatos)
fi

# ---------------------------------------------------------------- from source
chave=$(printf '%s\n' "$RECIPE" "$QT_DEB_VERSION" "$SQLITE_DEB_VERSION" "$MARIADB_DEB_VERSION" |
    sha256sum | cut -c1-16)
PRONTO=$CACHE/src-$chave
if [ -f "$PRONTO/.pronto" ]; then
    echo "$PRONTO/$SDK_NAME"
    exit 0
fi
say "no SDK tarball with the expected checksum: building it from Debian's sources"

WORK=$CACHE/work-$chave
SRC=$WORK/src BLD=$WORK/build STAGE=$WORK/stage
VPREFIX=/$SDK_NAME # written into the binaries; the tree is installed with DESTDIR
mkdir -p "$SRC" "$BLD" "$STAGE"
export DEBIAN_FRONTEND=noninteractive
# No build folder in the binaries (__FILE__ in Qt's asserts and messages).
export CFLAGS="-ffile-prefix-map=$WORK/=" CXXFLAGS="-ffile-prefix-map=$WORK/="

instalar_pacotes() {
    local pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev cmake ninja-build make gcc tcl dpkg-dev xz-utils perl python3
        qt6-base-dev qt6-base-dev-tools)
    local falta=() p
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || falta+=("$p")
    done
    [ ${#falta[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq >&2
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${falta[@]}" >&2
}

# deb-src entries for this release, derived from the machine's own "deb"
# entries (deb822 .sources and one-line .list files).
fontes_deb_src() {
    python3 - "$1" <<'PY'
import glob, os, re, sys
out = sys.argv[1]
cn = ""
for line in open("/etc/os-release"):
    if line.startswith("VERSION_CODENAME="):
        cn = line.split("=", 1)[1].strip().strip('"')
if not cn:
    sys.exit("no VERSION_CODENAME in /etc/os-release")
suite = re.compile(r"^%s(-updates|-security|/updates)?$" % re.escape(cn))
stanzas, lines = [], []
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(f).read()):
        fields, key = {}, None
        for l in block.splitlines():
            if l.startswith("#") or not l.strip():
                continue
            if l[0] in " \t" and key:
                fields[key] += "\n" + l
                continue
            key, _, val = l.partition(":")
            key = key.strip().lower()
            fields[key] = val.strip()
        if fields.get("enabled", "yes").lower() == "no" or "deb" not in fields.get("types", "").split():
            continue
        suites = [s for s in fields.get("suites", "").split() if suite.match(s)]
        if not suites:
            continue
        rest = "".join("%s: %s\n" % (k.capitalize(), v) for k, v in fields.items()
                       if k not in ("types", "suites", "enabled"))
        stanzas.append("Types: deb-src\nSuites: %s\n%s" % (" ".join(suites), rest))
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    if not os.path.exists(f):
        continue
    for l in open(f):
        m = re.match(r"^\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)(.*)$", l.split("#", 1)[0])
        if m and suite.match(m.group(3)):
            lines.append("deb-src %s%s %s%s\n" % (m.group(1) or "", m.group(2), m.group(3), m.group(4).rstrip()))
if stanzas:
    open(os.path.join(out, "derivadas.sources"), "w").write("\n".join(stanzas))
if lines:
    open(os.path.join(out, "derivadas.list"), "w").write("".join(lines))
if not stanzas and not lines:
    sys.exit("no Debian 'deb' entries for %s in /etc/apt" % cn)
PY
}

apt_proprio() {
    local A=$WORK/apt
    rm -rf "$A"
    mkdir -p "$A/parts" "$A/lists/partial" "$A/cache/archives/partial" "$A/prefs"
    fontes_deb_src "$A/parts"
    cat >"$A/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$A/parts";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$A/prefs";
Dir::State::Lists "$A/lists";
Dir::Cache "$A/cache";
CONF
    # As root, APT downloads as _apt: it must be able to write there.
    if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then chown -R _apt "$A/lists" "$A/cache" "$SRC"; fi
    export APT_CONFIG=$A/apt.conf
    apt-get update -q >&2
}

versao_disponivel() { # PKG WANTED -> the version to fetch
    local pkg=$1 quer=$2 todas
    todas=$(apt-cache showsrc "$pkg" 2>/dev/null |
        awk -v p="$pkg" '/^Package: /{ cur = $2 } /^Version: /{ if (cur == p) print $2 }' | sort -u)
    [ -n "$todas" ] || die "no source package $pkg in the archive's deb-src lists"
    if grep -qxF "$quer" <<<"$todas"; then
        echo "$quer"
        return
    fi
    local melhor="" v
    for v in $todas; do
        if [ -z "$melhor" ] || dpkg --compare-versions "$v" gt "$melhor"; then melhor=$v; fi
    done
    say "WARNING: $pkg $quer is no longer in the archive; using $melhor"
    echo "$melhor"
}

buscar() { # PKG WANTED DIR: unpacked with Debian's patches applied
    local pkg=$1 v
    v=$(versao_disponivel "$pkg" "$2")
    (cd "$SRC" && apt-get source -q --download-only "$pkg=$v" >&2)
    rm -rf "${SRC:?}/$3"
    dpkg-source --no-copy -x "$SRC/${pkg}_${v#*:}.dsc" "$SRC/$3" >&2
    echo "$pkg $v" >>"$SRC/versions.txt"
}

construir_sqlite() {
    # Debian's qt6-base tarball drops Qt's copy of SQLite: make the
    # amalgamation from Debian's sqlite3 and put it back.
    local b=$BLD/sqlite
    rm -rf "$b"
    mkdir -p "$b"
    (cd "$b" && "$SRC/sqlite3/configure" -q --disable-tcl >/dev/null && make -s sqlite3.c) >&2
    mkdir -p "$SRC/qtbase/src/3rdparty/sqlite"
    cp "$b"/{sqlite3.c,sqlite3.h,sqlite3ext.h} "$SRC/qtbase/src/3rdparty/sqlite/"
}

construir_mariadb() {
    # Connector/C, with everything the program may need built into
    # libmariadb.dll; TLS through Schannel.
    local b=$BLD/mariadb
    rm -rf "$b" "$STAGE/mariadb"
    cmake -G Ninja -S "$SRC/mariadb/libmariadb" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$VPREFIX" \
        -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_MSI=OFF -DWITH_EXTERNAL_ZLIB=OFF \
        -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
        -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
        -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF \
        -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC >&2
    cmake --build "$b" --parallel "$JOBS" >&2
    DESTDIR=$STAGE/mariadb cmake --install "$b" >&2
}

construir_qt() {
    local b=$BLD/qtbase mdb=$STAGE/mariadb$VPREFIX host
    host=$(dpkg-query -W -f '${Version}' qt6-base-dev-tools 2>/dev/null || true)
    case "$host" in 6.4.2*) ;; *) die "the host's qt6-base-dev-tools is '$host'; moc, rcc and uic must be 6.4.2" ;; esac
    rm -rf "$b" "$STAGE/qt"
    # No OpenGL, D-Bus, print support or OpenSSL (Schannel instead); the
    # dfsg tarball has no wintab, hence no tablet events. Qt's own copies
    # of the third-party libraries: there are no Windows builds of Debian's.
    cmake -G Ninja -S "$SRC/qtbase" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$VPREFIX" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
        -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
        -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON \
        -DFEATURE_system_sqlite=OFF -DFEATURE_sql_mysql=ON -DMySQL_INCLUDE_DIR="$mdb/include/mariadb" \
        -DMySQL_LIBRARY="$mdb/lib/mariadb/liblibmariadb.dll.a" -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF \
        -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF >&2
    cmake --build "$b" --parallel "$JOBS" >&2
    DESTDIR=$STAGE/qt cmake --install "$b" >/dev/null
    [ -f "$STAGE/qt$VPREFIX/plugins/sqldrivers/qsqlmysql.dll" ] || die "the QMYSQL plugin was not built"
}

montar() { # the layout of the shared SDK, in $1
    local sdk=$1/$SDK_NAME mdb=$STAGE/mariadb$VPREFIX f
    rm -rf "$1"
    mkdir -p "$1"
    cp -a "$STAGE/qt$VPREFIX" "$sdk"
    cp -a "$mdb/include/mariadb" "$sdk/include/"
    mkdir -p "$sdk/lib/mariadb/plugin"
    cp -a "$mdb/lib/mariadb/liblibmariadb.dll.a" "$sdk/lib/mariadb/"
    ln -s liblibmariadb.dll.a "$sdk/lib/mariadb/libmariadb.dll.a"
    cp -a "$mdb"/lib/mariadb/plugin/*.dll "$sdk/lib/mariadb/plugin/" 2>/dev/null || true
    cp -a "$mdb/lib/mariadb/libmariadb.dll" "$sdk/bin/"
    for f in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$("$TRIPLET-g++-posix" -print-file-name=$f)" "$sdk/bin/$f"
    done
    find "$sdk" -name '*.dll' -type f -exec "$TRIPLET-strip" --strip-unneeded {} +
    # Relocatable: Qt's CMake files find their own place; qmake, qtpaths
    # and the toolchain file chainloaded by default need these.
    cp "$root/cmake/mingw64-toolchain.cmake" "$sdk/lib/cmake/mingw64-toolchain.cmake"
    sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")$|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/../mingw64-toolchain.cmake")|' \
        "$sdk/lib/cmake/Qt6/qt.toolchain.cmake"
    cat >"$sdk/bin/target_qt.conf" <<CONF
[Paths]
Prefix=..
HostPrefix=..
HostBinaries=/usr/lib/qt6/bin
HostLibraries=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
HostLibraryExecutables=/usr/lib/qt6/libexec
HostData=.
Sysroot=
SysrootifyPrefix=false
TargetSpec=win32-g++
HostSpec=
CONF
    sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$sdk"/lib/pkgconfig/*.pc 2>/dev/null || true
    sed -i '/^QMAKE_PRL_BUILD_DIR /d' "$sdk"/lib/*.prl 2>/dev/null || true
    # The licences of what is shipped from here.
    local lic=$sdk/share/licenses
    mkdir -p "$lic"/{qtbase,mariadb-connector-c,sqlite,mingw-w64-runtime}
    cp "$SRC/qtbase/debian/copyright" "$lic/qtbase/"
    cp "$SRC"/qtbase/LICENSES/{LGPL-3.0-only,GPL-2.0-only,GPL-3.0-only}.txt "$lic/qtbase/" 2>/dev/null || true
    cp "$SRC/mariadb/libmariadb/COPYING.LIB" "$SRC/mariadb/debian/copyright" "$lic/mariadb-connector-c/"
    cp "$SRC/sqlite3/debian/copyright" "$lic/sqlite/"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$lic/mingw-w64-runtime/copyright.mingw-w64"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/mingw-w64-runtime/copyright.gcc" 2>/dev/null || true
    {
        echo "$SDK_NAME built by scripts/windows/sdk.sh (recipe $RECIPE) from Debian source packages:"
        sed 's/^/  /' "$SRC/versions.txt"
    } >"$sdk/SDK-VERSIONS.txt"
    touch "$1/.pronto"
}

t0=$(date +%s)
instalar_pacotes
apt_proprio
rm -f "$SRC/versions.txt"
buscar qt6-base "$QT_DEB_VERSION" qtbase
buscar sqlite3 "$SQLITE_DEB_VERSION" sqlite3
buscar mariadb "$MARIADB_DEB_VERSION" mariadb
unset APT_CONFIG
construir_sqlite
construir_mariadb
construir_qt
montar "$PRONTO.tmp"
rm -rf "$PRONTO"
mv "$PRONTO.tmp" "$PRONTO"
rm -rf "$WORK"
say "SDK built in $(($(date +%s) - t0)) s: $PRONTO/$SDK_NAME"
echo "$PRONTO/$SDK_NAME"
