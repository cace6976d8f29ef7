# Installs the Debian packages given, those missing only; sourced by the
# project's scripts so that a fresh machine needs nothing beforehand.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# libsndfile reads sound files, libsoxr resamples them, libasound (ALSA) is
# the sound card both ways, libpng writes QEB --screen's pictures (and reads
# them back in the tests); pkg-config finds their headers.
BUILD_PACKAGES=(g++ cmake ninja-build make libgtest-dev pkg-config libsndfile1-dev libsoxr-dev libasound2-dev
  libpng-dev)
# The terminal tests run the programs inside tmux; the install tests render
# the manual pages with man and make the Debian package, whose dependencies
# cpack finds with dpkg-shlibdeps, and which lintian judges; the README's
# commands use sox and aplay; the recording tests make their WAV files with
# MAME's castool and put them through sox, the worn-tape recordings too
# (their MP3 files libsndfile writes, through the LAME library it brings);
# python3 runs the check that the layers' includes run one way.
TEST_PACKAGES=(tmux man-db dpkg-dev lintian sox alsa-utils mame-tools python3)
# The checks against hostile input: clang with its libFuzzer and sanitizer
# runtimes, and valgrind.
CHECK_PACKAGES=(clang-14 libclang-rt-14-dev valgrind)
FUZZ_COMPILER=clang++-14
