#!/usr/bin/env bash
# The C++ package as its users meet it. Installs ovik into a fresh prefix and builds the
# examples against it (find_package and pkg-config), then through add_subdirectory and through
# FetchContent; runs them; checks that the C++ loops and the Python classes give the same
# numbers bit for bit.
#   tests/cpp_consumer/run.sh
# Environment: PYTHON (default .venv/bin/python, with ovik installed), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
python=${PYTHON:-$root/.venv/bin/python}
jobs=${JOBS:-2}
work=$root/build/cpp-consumer
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"

# A step's output only when it failed.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Configures and builds the project in $1 into $2 with the remaining arguments.
build() {
  local source=$1 binary=$2
  shift 2
  quiet cmake -S "$source" -B "$binary" -DCMAKE_BUILD_TYPE=Release "$@"
  quiet cmake --build "$binary" -j "$jobs"
}

echo "install Debug, then Release, into one fresh prefix"
build . "$work/ovik_debug" -DOVIK_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug
quiet cmake --install "$work/ovik_debug" --prefix "$prefix"
build . "$work/ovik" -DOVIK_BUILD_PYTHON=OFF
quiet cmake --install "$work/ovik" --prefix "$prefix"
# The files a packager looks for in an installed tree, with the libraries' suffix ($2: a, so).
expect_installed() {
  local tree=$1 suffix=$2 installed
  for installed in include/ovik/siso.hpp include/ovik/mimo.hpp include/ovik/parameter_file.hpp \
    include/ovik/version.hpp include/ovik/siso_export.hpp "lib*/libovik_siso.$suffix" \
    "lib*/libovik_mimo.$suffix" "lib*/libovik_parameter_file.$suffix" 'lib*/cmake/ovik/ovikConfig.cmake' \
    'lib*/cmake/ovik/ovikConfigVersion.cmake' 'lib*/pkgconfig/ovik.pc' 'lib*/pkgconfig/ovik-siso.pc' \
    'lib*/pkgconfig/ovik-mimo.pc' 'lib*/pkgconfig/ovik-parameter-file.pc' share/doc/ovik/LICENSE \
    share/doc/ovik/CHANGELOG.md; do
    compgen -G "$tree/$installed" >/dev/null || { echo "not in $tree: $installed"; exit 1; }
  done
}
expect_installed "$prefix" a
for library in siso mimo parameter_file; do
  compgen -G "$prefix/lib*/libovik_${library}d.a" >/dev/null || { echo "the Debug libovik_$library is gone"; exit 1; }
done

echo "a Debug build of the examples links the Debug libraries, a Release build the Release ones"
build examples/cpp "$work/find_package_debug" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug
grep -q 'libovik_sisod\.a' "$work/find_package_debug/CMakeFiles/minimal_loop.dir/link.txt"

echo "examples through find_package(ovik 0.2 REQUIRED COMPONENTS siso mimo parameter_file)"
build examples/cpp "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix"
grep -q 'libovik_siso\.a' "$work/find_package/CMakeFiles/minimal_loop.dir/link.txt"
"$python" tests/cpp_consumer/compare_with_python.py "$work/find_package"

echo "the installed package leaves the user's Eigen alone"
if grep -rl EIGEN "$prefix"/lib*/cmake/ovik "$prefix"/lib*/pkgconfig; then
  echo "an Eigen switch reaches the user's build"
  exit 1
fi

# Users build with their own flags: the examples must give the same numbers with the CPU's newer
# instructions, under the sanitizers (which see any disagreement about the library's layout) and
# without exceptions, as much control software is built.
flag_sets=("-fsanitize=address,undefined -fno-sanitize-recover=all" "-fno-exceptions")
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && grep -qw bmi2 /proc/cpuinfo; then
  flag_sets+=("-march=x86-64-v3")
fi
for flags in "${flag_sets[@]}"; do
  echo "examples built with $flags"
  binary=$work/flags_${#flags}
  build examples/cpp "$binary" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags"
  ASAN_OPTIONS=detect_leaks=1 "$python" tests/cpp_consumer/compare_with_python.py "$binary"
done

echo "each installed header compiles alone, without a warning, also without exceptions"
for header in "$prefix"/include/ovik/*.hpp "$prefix"/include/ovik/detail/*.hpp; do
  for exceptions in -fexceptions -fno-exceptions; do
    if ! printf '#include <ovik/%s>\n' "${header#"$prefix"/include/ovik/}" |
      g++ -std=c++23 "$exceptions" -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -fsyntax-only \
        -I"$prefix/include" -x c++ -; then
      echo "does not compile alone with $exceptions: $header"
      exit 1
    fi
  done
done

echo "mistakes the installed headers refuse to compile"
# The line marked MISTAKE must make the compiler refuse the program, which compiles without it.
refused() {
  local description=$1 program=$2
  local compile=(g++ -std=c++23 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ -)
  if ! sed '/MISTAKE/d' <<<"$program" | "${compile[@]}"; then
    echo "does not compile even without the mistake: $description"
    exit 1
  fi
  if "${compile[@]}" <<<"$program" 2>/dev/null; then
    echo "compiles, but must not: $description"
    exit 1
  fi
}
refused "a dropped refusal of a checked setter" '
#include <ovik/siso.hpp>
int main() {
  auto p = ovik::siso::PfdlController::create(ovik::siso::default_config(ovik::Form::Pfdl)).value();
  const double two[] = {0.5, 0.5};
  (void)p.set_phi_hat(two);
  p.set_phi_hat(two);  // MISTAKE
}'
refused "a bare single-loop record, whose orders would be the compact form's" '
#include <ovik/siso.hpp>
int main() {
  (void)ovik::siso::PfdlController::create(ovik::siso::default_config(ovik::Form::Pfdl));
  (void)ovik::siso::PfdlController::create({});  // MISTAKE
}'
refused "a part of the controllers named as if it were the API" '
#include <ovik/siso.hpp>
int main() {
  (void)ovik::siso::default_config(ovik::Form::Pfdl);
  (void)ovik::siso::saturate(1.0, 0.0, 2.0);  // MISTAKE
}'
refused "a bare multi-loop record" '
#include <ovik/mimo.hpp>
int main() {
  ovik::mimo::Config config = ovik::mimo::default_config(2, ovik::Form::Pfdl);
  config = ovik::mimo::Config{};  // MISTAKE
  (void)config;
}'

echo "examples through pkg-config, each with its component only, without Eigen on the include path"
pc_dir=$(dirname "$(compgen -G "$prefix/lib*/pkgconfig/ovik.pc")")
for example_and_package in minimal_loop:ovik-siso mimo_loop:ovik-mimo pfdl_parameter_file:ovik-parameter-file \
  default_controllers:ovik; do
  example=${example_and_package%%:*}
  # shellcheck disable=SC2046  # pkg-config's flags are meant to split
  g++ -std=c++23 -ffp-contract=off -o "$work/${example}_pkg_config" examples/cpp/$example.cpp \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs "${example_and_package#*:}")
  arguments=(60)
  [[ $example == pfdl_parameter_file ]] && arguments=(examples/config.yaml 60)
  cmp <("$work/${example}_pkg_config" "${arguments[@]}") <("$work/find_package/$example" "${arguments[@]}")
done
if PKG_CONFIG_PATH=$pc_dir pkg-config --print-requires ovik-siso | grep -q .; then
  echo "ovik-siso requires other packages"
  exit 1
fi

echo "version macros agree with the package"
printf '#include <cstdio>\n#include <ovik/version.hpp>\n#if OVIK_VERSION != OVIK_VERSION_MAJOR * 10000 + OVIK_VERSION_MINOR * 100 + OVIK_VERSION_PATCH\n#error\n#endif\nint main() { std::puts(OVIK_VERSION_STRING); }\n' |
  g++ -std=c++23 -I"$prefix/include" -x c++ - -o "$work/version"
[[ $("$work/version") == $(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion ovik) ]]

echo "binary packages (.tar.gz, .deb) of the release build"
(cd "$work/ovik" && quiet cpack -G "TGZ;DEB")
mkdir -p "$work/tgz" "$work/deb"
tar -xzf "$(compgen -G "$work/ovik/libovik-dev-*.tar.gz")" -C "$work/tgz" --strip-components=1
dpkg-deb -x "$(compgen -G "$work/ovik/libovik-dev*.deb")" "$work/deb"
expect_installed "$work/tgz" a
expect_installed "$work/deb/usr" a
for unpacked in tgz deb/usr; do
  build examples/cpp "$work/examples_${unpacked%%/*}" -DCMAKE_PREFIX_PATH="$work/$unpacked"
  "$python" tests/cpp_consumer/compare_with_python.py "$work/examples_${unpacked%%/*}"
done

echo "shared libraries"
build . "$work/ovik_shared" -DOVIK_BUILD_PYTHON=OFF -DBUILD_SHARED_LIBS=ON
quiet cmake --install "$work/ovik_shared" --prefix "$work/prefix_shared"
expect_installed "$work/prefix_shared" so
build examples/cpp "$work/find_package_shared" -DCMAKE_PREFIX_PATH="$work/prefix_shared"
"$python" tests/cpp_consumer/compare_with_python.py "$work/find_package_shared"
if nm -DC --defined-only "$work"/prefix_shared/lib*/libovik_siso.so | grep -q PseudoGradientEstimator; then
  echo "libovik_siso.so exports the parts the controllers are built from"
  exit 1
fi
# Private members (a controller's step, its constructor from a bare record) stay inside too.
if nm -DC --defined-only "$work"/prefix_shared/lib*/libovik_*.so |
  grep -E 'Controller::step\(|Controller::(Cfdl|Pfdl|Ffdl)Controller\(ovik::(siso|mimo)::Config const&\)'; then
  echo "the shared libraries export private members"
  exit 1
fi

echo "the single-loop library alone needs neither Eigen nor libyaml"
quiet cmake -S . -B "$work/siso_only" -DOVIK_BUILD_PYTHON=OFF -DOVIK_MIMO=OFF -DOVIK_PARAMETER_FILE=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Eigen3=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON

echo "examples through add_subdirectory"
build tests/cpp_consumer/add_subdirectory "$work/add_subdirectory" -DOVIK_SOURCE_DIR="$root"
"$python" tests/cpp_consumer/compare_with_python.py "$work/add_subdirectory/examples"

echo "examples through FetchContent"
build tests/cpp_consumer/fetch_content "$work/fetch_content" -DOVIK_SOURCE_DIR="$root"
"$python" tests/cpp_consumer/compare_with_python.py "$work/fetch_content/examples"

# Compiles a program using std::expected with the compiler and flags given.
offers_expected() {
  printf '#include <expected>\nint main() { std::expected<int, int> e = 0; return *e; }\n' |
    "$@" -std=c++2b -x c++ - -o "$work/expected_probe" 2>/dev/null
}
clang=""
for candidate in clang++-20 clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$candidate" >/dev/null && offers_expected "$candidate" -stdlib=libc++; then
    clang=$candidate
    break
  fi
done
[[ -n $clang ]] || { echo "no clang 16 or later with libc++ (scripts/setup.sh --test installs one)"; exit 1; }

echo "the controllers built from source with $clang and libc++, bit for bit against Python"
build tests/cpp_consumer/loops_only "$work/clang_libcxx" -DOVIK_SOURCE_DIR="$root" -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
"$python" tests/cpp_consumer/compare_with_python.py "$work/clang_libcxx" minimal_loop mimo_loop default_controllers

if ! offers_expected "$clang"; then
  echo "$clang with a libstdc++ that withholds std::expected is told why"
  refusal=$(printf '#include <ovik/siso.hpp>\nint main() {}\n' |
    "$clang" -std=c++2b -fsyntax-only -I"$prefix/include" -x c++ - 2>&1 || true)
  if [[ $refusal != *'error: "ovik needs std::expected'* ]]; then
    echo "the headers do not say why they cannot be used"
    exit 1
  fi
fi
