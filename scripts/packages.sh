# Sourced by the other scripts: installs Debian packages that are missing, as root or through
# sudo. Every script that needs a package installs it itself, so each works on a fresh machine.
#   install_packages WHO PACKAGE...         installs those that dpkg does not list as installed
#   apt_install WHO PACKAGE...              installs these (the caller found them missing)
# WHO names the script in the line that says what is being installed.

apt_install() {
  local who="$1"
  shift
  (($#)) || return 0
  echo "$who: installing $*"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "$who: these packages are missing and this is not root: $*" >&2
      return 1
    fi
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update </dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "$@" \
    </dev/null
}

install_packages() {
  local who="$1"
  shift
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  apt_install "$who" "${missing[@]}"
}
