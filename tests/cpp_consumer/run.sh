#!/usr/bin/env bash
# The C++ package as its users meet it. Installs ovik into a fresh prefix and builds the
# examples against it (find_package and pkg-config), then through add_subdirectory and through
# FetchContent; runs them; checks that the C++ loops and the Python classes give the same
# numbers bit for bit, and that the README's C++ loops are the examples they name.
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

echo "README: the C++ loops are examples/cpp/minimal_loop.cpp and guarded_loop.cpp"
"$python" - <<'PY'
import pathlib, re, sys
blocks = re.findall(r"```cpp\n(.*?)```", pathlib.Path("README.md").read_text(), re.S)
for example in ("minimal_loop.cpp", "guarded_loop.cpp"):
    if (pathlib.Path("examples/cpp") / example).read_text() not in blocks:
        sys.exit(f"README.md: no C++ block is examples/cpp/{example}")
PY

echo "install into a fresh prefix"
build . "$work/ovik" -DOVIK_BUILD_PYTHON=OFF
quiet cmake --install "$work/ovik" --prefix "$prefix"
for installed in include/ovik/siso.hpp include/ovik/mimo.hpp include/ovik/parameter_file.hpp \
  include/ovik/version.hpp 'lib*/libovik_siso.a' 'lib*/libovik_mimo.a' 'lib*/libovik_parameter_file.a' \
  'lib*/cmake/ovik/ovikConfig.cmake' 'lib*/cmake/ovik/ovikConfigVersion.cmake' 'lib*/pkgconfig/ovik.pc'; do
  compgen -G "$prefix/$installed" >/dev/null || { echo "not installed: $installed"; exit 1; }
done

echo "examples through find_package(ovik 0.2 REQUIRED COMPONENTS siso mimo parameter_file)"
build examples/cpp "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix"
"$python" tests/cpp_consumer/compare_with_python.py "$work/find_package"

echo "the installed package leaves the user's Eigen alone"
if grep -rl EIGEN "$prefix"/lib*/cmake/ovik "$prefix"/lib*/pkgconfig; then
  echo "an Eigen switch reaches the user's build"
  exit 1
fi

# Users build with their own flags: the examples must give the same numbers with the CPU's newer
# instructions and under the sanitizers (which see any disagreement about the library's layout).
flag_sets=("-fsanitize=address,undefined -fno-sanitize-recover=all")
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && grep -qw bmi2 /proc/cpuinfo; then
  flag_sets+=("-march=x86-64-v3")
fi
for flags in "${flag_sets[@]}"; do
  echo "examples built with $flags"
  binary=$work/flags_${#flags}
  build examples/cpp "$binary" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags"
  ASAN_OPTIONS=detect_leaks=1 "$python" tests/cpp_consumer/compare_with_python.py "$binary"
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
refused "a bare multi-loop record" '
#include <ovik/mimo.hpp>
int main() {
  ovik::mimo::MimoConfig config = ovik::mimo::default_config(2, ovik::Form::Pfdl);
  config = ovik::mimo::MimoConfig{};  // MISTAKE
  (void)config;
}'

echo "examples through pkg-config, without Eigen on the include path"
pc_dir=$(dirname "$(compgen -G "$prefix/lib*/pkgconfig/ovik.pc")")
for example in minimal_loop mimo_loop; do
  # shellcheck disable=SC2046  # pkg-config's flags are meant to split
  g++ -std=c++23 -ffp-contract=off -o "$work/${example}_pkg_config" examples/cpp/$example.cpp \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs ovik)
  cmp <("$work/${example}_pkg_config" 60) <("$work/find_package/$example" 60)
done

echo "examples through add_subdirectory"
build tests/cpp_consumer/add_subdirectory "$work/add_subdirectory" -DOVIK_SOURCE_DIR="$root"
"$python" tests/cpp_consumer/compare_with_python.py "$work/add_subdirectory/examples"

echo "examples through FetchContent"
build tests/cpp_consumer/fetch_content "$work/fetch_content" -DOVIK_SOURCE_DIR="$root"
"$python" tests/cpp_consumer/compare_with_python.py "$work/fetch_content/examples"
