# The build rules of ovik's own targets. They stay on those targets (PRIVATE) and never reach
# a project that links ovik.

if(OVIK_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ovik_ipo_supported OUTPUT ovik_ipo_message LANGUAGES CXX)
  if(NOT ovik_ipo_supported)
    message(WARNING "OVIK_LTO: link-time optimisation is not supported here: ${ovik_ipo_message}")
  endif()
endif()

# ovik_target_options(target [NO_LTO]): NO_LTO keeps link-time optimisation off even when
# OVIK_LTO is on.
function(ovik_target_options target)
  cmake_parse_arguments(PARSE_ARGV 1 option "NO_LTO" "" "")
  target_compile_features(${target} PRIVATE cxx_std_23)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  # Results must be reproducible bit for bit: no contraction into fused multiply-add, no
  # fast-math, on every platform.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math)
  if(OVIK_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(OVIK_LTO AND ovik_ipo_supported AND NOT option_NO_LTO)
    # The per-sample call crosses from the binding into the core's step, estimator and law;
    # link-time optimisation lets them inline into one function. It compiles again at link
    # time, where the same floating-point rule must hold.
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    target_link_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  endif()
endfunction()
