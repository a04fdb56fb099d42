#!/usr/bin/env bash
# Obtains Debian's source package of Lua 5.4 and lays out the two trees the
# build compiles:
#   third_party/lua/debian/   upstream Lua with Debian's patches 0003-0005
#                             (C linkage under C++, CVE-2022-28805, CVE-2022-33099)
#   third_party/lua/src/      the same plus the project's patches, in name order
# The two archives are checked against fixed SHA-256 digests and kept in a cache
# (QUORLET_CACHE_DIR, by default ~/.cache/quorlet-pico8), so a second set-up
# needs no network. apt is pointed at a temporary list of source repositories
# derived from the machine's own Debian sources, through -o options only: the
# system's apt configuration is left as it was. Quiet when nothing changes.
set -euo pipefail
cd "$(dirname "$0")/.."

version=5.4.4-3+deb12u1
upstream=lua5.4_5.4.4.orig.tar.gz
upstream_sha256=164c7849653b80ae67bec4b7473b884bf5cc8d2dca05653475ec2ed27b9ebf61
debian=lua5.4_5.4.4-3+deb12u1.debian.tar.xz
debian_sha256=2d8e0e380722c648cfeffb8d58287865619b4d035544d93d7ef3a2eaf627abe6
debian_patches=(0003-extern_C.patch 0004-cve-2022-28805.patch 0005-cve-2022-33099.patch)

cache="${QUORLET_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorlet-pico8}/lua5.4-$version"
tree=third_party/lua
patches=("$tree"/patches/*.patch)

fail() { echo "fetch_lua: $*" >&2; exit 1; }

# deb-src entries for every Debian repository this machine installs from, in
# the deb822 form (one-line lists are converted).
write_source_list() {
  local out=$1 file
  : > "$out"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         /(^|\n)Types:[^\n]*deb/ {
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^#/) continue
             if ($i ~ /^Types:/) $i = "Types: deb-src"
             print $i
           }
           print ""
         }' "$file" >> "$out"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
           n = 2; options = ""
           if ($2 ~ /^\[/) { while ($n !~ /\]$/) { options = options " " $n; n++ } options = options " " $n; n++ }
           printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $n, $(n + 1)
           for (i = n + 2; i <= NF; i++) printf " %s", $i
           printf "\n"
           if (options ~ /signed-by=/) { sub(/.*signed-by=/, "", options); sub(/[] ].*/, "", options); printf "Signed-By: %s\n", options }
           printf "\n"
         }' "$file" >> "$out"
  done
  [ -s "$out" ] || fail "no Debian package sources found under /etc/apt"
}

download() {
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/parts" "$work/lists/partial" "$work/download"
  write_source_list "$work/parts/debian-src.sources"
  local apt_options=(
    -o Dir::Etc::SourceList="$work/none.list"
    -o Dir::Etc::SourceParts="$work/parts"
    -o Dir::State::Lists="$work/lists"
    -o Debug::NoLocking=true
    -o APT::Sandbox::User=root
  )
  echo "fetch_lua: downloading Debian's source package lua5.4 $version"
  apt-get "${apt_options[@]}" -qq update >/dev/null 2>"$work/update.log" \
    || { cat "$work/update.log" >&2; fail "cannot read the source package lists"; }
  (cd "$work/download" &&
   apt-get "${apt_options[@]}" -qq source --download-only "lua5.4=$version" >/dev/null 2>"$work/source.log") \
    || { cat "$work/source.log" >&2; fail "cannot download lua5.4 $version"; }
  for name in "$upstream" "$debian"; do
    [ -f "$work/download/$name" ] || fail "the source package has no $name"
  done
  check "$work/download/$upstream" "$upstream_sha256"
  check "$work/download/$debian" "$debian_sha256"
  mkdir -p "$cache"
  cp "$work/download/$upstream" "$work/download/$debian" "$cache/"
}

check() {
  local file=$1 expected=$2 actual
  actual=$(sha256sum "$file" | cut -d' ' -f1)
  [ "$actual" = "$expected" ] ||
    fail "$file has SHA-256 $actual, expected $expected; refusing it (delete it to download again)"
}

# The digest of everything that decides the trees' content.
wanted_stamp() {
  { echo "$version"; cat "$0" "${patches[@]}"; } | sha256sum | cut -d' ' -f1
}

unpack() {
  local into=$1 work
  shift
  work=$(mktemp -d "$tree/.unpack.XXXXXX")
  tar -xzf "$cache/$upstream" -C "$work"
  tar -xJf "$cache/$debian" -C "$work"
  for p in "${debian_patches[@]}"; do
    patch -s -p1 -d "$work/lua-5.4.4" < "$work/debian/patches/$p" || fail "Debian's $p does not apply"
  done
  for p in "$@"; do
    patch -s -p1 -d "$work/lua-5.4.4" < "$p" || fail "$p does not apply"
  done
  rm -rf "$into"
  mv "$work/lua-5.4.4/src" "$into"
  rm -rf "$work"
}

if [ -f "$cache/$upstream" ] && [ -f "$cache/$debian" ]; then
  check "$cache/$upstream" "$upstream_sha256"
  check "$cache/$debian" "$debian_sha256"
else
  download
fi

stamp=$(wanted_stamp)
if [ "$(cat "$tree/src/.stamp" 2>/dev/null)" != "$stamp" ]; then
  unpack "$tree/debian"
  unpack "$tree/src" "${patches[@]}"
  echo "$stamp" > "$tree/src/.stamp"
fi
