# Sourced by the scripts that build a library from Debian's source package.

# Unpacks the named source packages into the current folder, with Debian's patches (security fixes
# included) applied, after making Debian's sources known once: a deb-src twin of the machine's
# package list.
unpack_debian_sources() {
  local sudo_if_needed=()
  [ "$(id -u)" -ne 0 ] && sudo_if_needed=(sudo)
  if ! apt-cache showsrc curl 2>/dev/null | grep -q '^Version:'; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_if_needed[@]}" tee /etc/apt/sources.list.d/portwright-deb-src.sources >/dev/null
    "${sudo_if_needed[@]}" apt-get update -qq >&2
  fi
  apt-get source "$@" >&2
}
