#!/usr/bin/env bash
# Builds the C++ reference from the public headers' comments (docs/Doxyfile) into
# build/docs/doxygen: html/ for the site, xml/ for the test that every public name has an entry.
# Any Doxygen warning (an undocumented public name, a comment it cannot read) fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
# <ovik/version.hpp> is written by CMake from project(): configuring the smallest library writes it.
generated=build/docs/cmake
cmake -S . -B "$generated" -DOVIK_BUILD_PYTHON=OFF -DOVIK_MIMO=OFF -DOVIK_PARAMETER_FILE=OFF -DOVIK_INSTALL=OFF >/dev/null
header=$generated/include/ovik/version.hpp
rm -rf build/docs/doxygen
mkdir -p build/docs/doxygen
OVIK_VERSION=$(sed -n 's/^#define OVIK_VERSION_STRING "\(.*\)"$/\1/p' "$header") \
OVIK_VERSION_HEADER=$header OVIK_VERSION_INCLUDE_DIR=$generated/include \
  doxygen docs/Doxyfile
echo "C++ reference: build/docs/doxygen/html/index.html"
