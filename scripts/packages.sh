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

# What the browser test and the page's benchmark need: Chromium ($CHROMIUM, `chromium` on the
# PATH or /usr/bin/chromium), Node.js with npm, python3 (the static server) and xvfb-run.
#   install_browser_tools WHO
install_browser_tools() {
  local who="$1" missing=()
  if [[ -z "${CHROMIUM:-}" ]] && ! command -v chromium >/dev/null &&
    [[ ! -x /usr/bin/chromium ]]; then
    missing+=(chromium)
  fi
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  command -v python3 >/dev/null || missing+=(python3)
  command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
  apt_install "$who" "${missing[@]}"
}
