# Install rules: headers, the libraries (one export set each, so that a component's
# dependencies are looked for only when it is asked for), the CMake package, a pkg-config file
# per component, the licence and the changelog.
include(CMakePackageConfigHelpers)

set(ovik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ovik)

# A component left out of the build leaves its headers out too.
set(ovik_headers_left_out)
if(NOT OVIK_MIMO)
  list(APPEND ovik_headers_left_out PATTERN "mimo*.hpp" EXCLUDE)
endif()
if(NOT OVIK_PARAMETER_FILE)
  list(APPEND ovik_headers_left_out PATTERN "parameter_file.hpp" EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ovik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${ovik_headers_left_out})
install(FILES ${PROJECT_BINARY_DIR}/include/ovik/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovik)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(component IN LISTS ovik_components)
  install(FILES ${PROJECT_BINARY_DIR}/include/ovik/${component}_export.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovik)
  install(TARGETS ovik_${component} EXPORT ovik_${component}_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ovik_${component}_targets NAMESPACE ovik:: DESTINATION ${ovik_cmake_dir}
    FILE ovik-${component}-targets.cmake)
endforeach()

configure_package_config_file(cmake/ovikConfig.cmake.in ${PROJECT_BINARY_DIR}/ovikConfig.cmake
  INSTALL_DESTINATION ${ovik_cmake_dir})
# Before 1.0 a minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovikConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ovikConfig.cmake ${PROJECT_BINARY_DIR}/ovikConfigVersion.cmake
  DESTINATION ${ovik_cmake_dir})

# The .pc files find their prefix from their own place, so the tree can be installed (or
# unpacked from a package) under any prefix.
set(ovik_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ovik_pc_to_prefix /prefix/${ovik_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" ovik_pc_to_prefix "${ovik_pc_to_prefix}")
# ovik-<component>.pc: name, what it is, the packages it requires. A static library's own
# dependencies must be linked by the user too; a shared one brings them itself.
set(ovik_pc_siso "Single-loop controllers" "")
set(ovik_pc_mimo "Multi-loop controllers" "ovik-siso")
set(ovik_pc_parameter_file "YAML parameter file of the single-loop controllers" "ovik-siso")
set(ovik_pc_private_parameter_file yaml-0.1)
set(ovik_pc_requires_all "")
foreach(component IN LISTS ovik_components)
  string(REPLACE "_" "-" ovik_pc_name "ovik-${component}")
  list(GET ovik_pc_${component} 0 ovik_pc_description)
  list(GET ovik_pc_${component} 1 ovik_pc_requires)
  set(ovik_pc_requires_private "${ovik_pc_private_${component}}")
  if(NOT BUILD_SHARED_LIBS)
    string(JOIN " " ovik_pc_requires ${ovik_pc_requires} ${ovik_pc_requires_private})
    set(ovik_pc_requires_private "")
  endif()
  # One .pc file per component, whatever the configuration: it names the library of the
  # configuration installed last.
  set(ovik_pc_library ovik_${component})
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    string(APPEND ovik_pc_library d)
  endif()
  configure_file(cmake/ovik-component.pc.in ${PROJECT_BINARY_DIR}/${ovik_pc_name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${ovik_pc_name}.pc DESTINATION ${ovik_pc_dir})
  string(APPEND ovik_pc_requires_all " ${ovik_pc_name}")
endforeach()
if(TARGET ovik_all)
  configure_file(cmake/ovik.pc.in ${PROJECT_BINARY_DIR}/ovik.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ovik.pc DESTINATION ${ovik_pc_dir})
endif()

if(PROJECT_IS_TOP_LEVEL)
  include(cmake/ovik_package.cmake)
endif()
