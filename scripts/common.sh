# Shared by the scripts: build directories, the two builds, and one persistent
# wineserver per run in a throw-away prefix inside the Windows build directory.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DROVLIN_BUILD_DIR:-$root/build}
linux_dir=$build/linux
windows_dir=$build/windows
asan_dir=$build/asan
fuzz_dir=$build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

# The compiler cache (ccache, when installed; DROVLIN_CCACHE=0 turns it off)
# keys sources by their path below the checkout, so that checkouts at other
# paths share its entries. Its directory is ccache's own (CCACHE_DIR, or the
# user's default), which outlives the build directories. The releases never
# use it (scripts/release).
compiler_cache() {
  if [ "${DROVLIN_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
    launcher=ccache
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    # The precompiled headers of the test targets are cached as well.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  else
    launcher=
  fi
}

# Configures a build directory with the compiler cache and, when installed,
# Ninja (a directory made by another generator is configured anew); the
# arguments after the directory go to cmake.
configure() {
  local dir=$1 generator=() launcher
  shift
  compiler_cache
  if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
}

# The Windows build; arguments name targets (default: all of them).
build_windows() {
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  configure "$windows_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  cmake --build "$windows_dir" -j "$jobs" "${targets[@]}"
}

# The Linux build; arguments name targets (default: all of them).
build_linux() {
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  configure "$linux_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDROVLIN_WINDOWS_EXE="$windows_dir/drovlin.exe"
  cmake --build "$linux_dir" -j "$jobs" "${targets[@]}"
}

# The unit tests, the door and the end-to-end tests (with the test BBS node)
# with AddressSanitizer and UndefinedBehaviorSanitizer.
build_asan() {
  configure "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DDROVLIN_SANITIZE=ON
  cmake --build "$asan_dir" -j "$jobs" --target unit_tests e2e_tests
}

# The libFuzzer targets of tests/fuzz, built by clang 16; one build at a
# time in the directory (scripts/test builds them beside the suites).
build_fuzz() {
  mkdir -p "$fuzz_dir"
  (
    flock 9
    configure "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
      -DDROVLIN_TESTS=OFF -DDROVLIN_FUZZ=ON
    cmake --build "$fuzz_dir" -j "$jobs"
  ) 9>"$fuzz_dir/.lock"
}

# Fails, naming them, where a header breaks the rule for field names
# (CONTRIBUTING): data other code reads (the fields of a struct, a class's
# public data) begins with a capital, a class's private members end in '_',
# and a type declared privately inside a class keeps its own names. Every
# header but the Windows-only one is parsed once, by clang-query.
check_names() {
  local query=clang-query-14 tu out bad dirs=() d
  command -v "$query" >/dev/null 2>&1 || {
    echo "$query is not installed (scripts/setup installs it)" >&2
    return 1
  }
  tu=$(mktemp --suffix=.cpp)
  (cd "$root" && git ls-files 'src/*.h' 'tests/*.h' 2>/dev/null ||
    find src tests -name '*.h') | grep -v '_windows\.h$\|/win32\.h$' |
    sed "s|.*|#include \"$root/&\"|" >"$tu"
  for d in src src/base src/line src/publish src/bbs src/store tests/support tests/unit tests/e2e tests/tools; do
    dirs+=(-iquote "$root/$d")
  done
  out=$("$query" -c 'set output diag' \
    -c 'match fieldDecl(isPublic(), matchesName("::[a-z][A-Za-z0-9_]*$"), unless(hasAncestor(cxxRecordDecl(isPrivate()))))' \
    -c 'match fieldDecl(unless(isPublic()), unless(matchesName("_$")), unless(hasParent(cxxRecordDecl(isLambda()))), unless(hasAncestor(cxxRecordDecl(isPrivate()))))' \
    "$tu" -- -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined \
    "${dirs[@]}" 2>&1)
  local rc=$?
  rm -f "$tu"
  # Each match: "<path>:<line>:<column>: note: ... binds here", then the line.
  bad=$(awk -v root="$root/" 'index($0, root) == 1 && /binds here/ {
      sub(/: note:.*/, ""); where = substr($0, length(root) + 1)
      getline code; sub(/^[ \t]+/, "", code); print where "  " code }' <<<"$out" | sort -u)
  if [ $rc -ne 0 ] || grep -q ' error: ' <<<"$out"; then
    grep ' error: ' <<<"$out" | head -5 >&2
    echo "clang-query could not read the headers" >&2
    return 1
  fi
  [ -z "$bad" ] && return 0
  echo "fields named against the rule in CONTRIBUTING (a capital for data other code reads, '_' after a private member):" >&2
  echo "$bad" >&2
  return 1
}

# Fails, naming them, when C++ sources do not follow .clang-format; the
# generated tables are left as their generator writes them.
check_format() {
  local list files=() f out bad
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list=$(git -C "$root" ls-files '*.cpp' '*.h' '*.c')
  else
    list=$(cd "$root" && find src tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c')
  fi
  for f in $list; do
    [ -f "$root/$f" ] && files+=("$f")
  done
  # One clang-format for all files; it names each file it would change.
  out=$(cd "$root" && clang-format --dry-run --Werror "${files[@]}" 2>&1) && return 0
  bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$out" | sort -u | tr '\n' ' ')
  if [ -n "$bad" ]; then
    echo "not formatted as .clang-format says (clang-format -i fixes them): $bad" >&2
  else
    echo "$out" >&2
  fi
  return 1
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
