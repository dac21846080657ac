# Install rules: headers, the three libraries (one export set each, so that a component's
# dependencies are looked for only when it is asked for), the CMake package and ovik.pc.
include(CMakePackageConfigHelpers)

set(ovik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ovik)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ovik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/ovik/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovik)

foreach(component IN ITEMS siso mimo parameter_file)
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

# ovik.pc finds its prefix from its own place, so the tree can be installed under any prefix.
set(ovik_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ovik_pc_to_prefix /prefix/${ovik_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" ovik_pc_to_prefix "${ovik_pc_to_prefix}")
configure_file(cmake/ovik.pc.in ${PROJECT_BINARY_DIR}/ovik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovik.pc DESTINATION ${ovik_pc_dir})
