# Installs the Debian packages the project needs that are missing.
# Sourced by the other scripts: ensure_packages PKG...
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Qt Charts' CMake package asks for Qt OpenGL's, which qt6-charts-dev does
# not pull in.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev qt6-charts-dev
  libqt6opengl6-dev)
# What the tests need beyond the build: a private message bus for the
# RealtimeKit client's tests.
TEST_PACKAGES=(dbus-daemon)
