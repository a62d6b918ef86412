# Shared by the scripts: build directories, the two builds, and one persistent
# wineserver per run in a throw-away prefix inside the Windows build directory.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DROVLIN_BUILD_DIR:-$root/build}
linux_dir=$build/linux
windows_dir=$build/windows
asan_dir=$build/asan
fuzz_dir=$build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

build_windows() {
  cmake -S "$root" -B "$windows_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$windows_dir" -j "$jobs"
}

build_linux() {
  cmake -S "$root" -B "$linux_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDROVLIN_WINDOWS_EXE="$windows_dir/drovlin.exe" >/dev/null
  cmake --build "$linux_dir" -j "$jobs"
}

# The unit tests, the door and the end-to-end tests (with the test BBS node)
# with AddressSanitizer and UndefinedBehaviorSanitizer.
build_asan() {
  cmake -S "$root" -B "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DDROVLIN_SANITIZE=ON >/dev/null
  cmake --build "$asan_dir" -j "$jobs" --target unit_tests e2e_tests
}

# The libFuzzer targets of tests/fuzz, built by clang 16.
build_fuzz() {
  cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
    -DDROVLIN_TESTS=OFF -DDROVLIN_FUZZ=ON >/dev/null
  cmake --build "$fuzz_dir" -j "$jobs"
}

# Fails, naming them, when C++ sources do not follow .clang-format; the
# generated tables are left as their generator writes them.
check_format() {
  local files bad=()
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git -C "$root" ls-files '*.cpp' '*.h' '*.c')
  else
    files=$(cd "$root" && find src tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c')
  fi
  for f in $files; do
    [ -f "$root/$f" ] || continue
    clang-format --dry-run --Werror "$root/$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted as .clang-format says (clang-format -i fixes them): ${bad[*]}" >&2
    return 1
  fi
}

# Starts the run's own wineserver and primes the prefix with every stream
# redirected, so that no Wine helper holds a test's standard error open.
start_wine() {
  export WINEPREFIX=$windows_dir/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES=winedbg.exe=d
  mkdir -p "$WINEPREFIX"
  # Exit code 2: a server for this prefix is running already, which serves too.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap 'WINEPREFIX=$windows_dir/wineprefix wineserver -k >/dev/null 2>&1 || true' EXIT
}
