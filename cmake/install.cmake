# Installs the library, its header, a pkg-config file and a CMake package,
# so hosts find it with `pkg-config dvmux` or `find_package(dvmux)`.
include(CMakePackageConfigHelpers)

install(TARGETS dravik-multiplexer
    EXPORT dvmuxTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_BINARY_DIR}/src/libdravik-multiplexer.a DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT dvmuxTargets
    NAMESPACE dvmux::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dvmux)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dvmuxConfig.cmake.in
    ${PROJECT_BINARY_DIR}/dvmuxConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dvmux)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dvmuxConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dvmuxConfig.cmake ${PROJECT_BINARY_DIR}/dvmuxConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dvmux)

# The pkg-config file finds the prefix from where it lies, so an install
# moved elsewhere (or made with --prefix) still points at its own files.
file(RELATIVE_PATH DVMUX_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/dvmux.pc.in ${PROJECT_BINARY_DIR}/dvmux.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dvmux.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
