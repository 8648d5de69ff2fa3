# The installed CMake package: find_package(VXDump) gives VXDump::VXDump (header, ids and the
# libraries a host links) and VXDump::module (the VXDump.ax file). Each architecture installs
# its own targets file; VXDumpConfig.cmake loads the one that fits the consumer.
include(CMakePackageConfigHelpers)
set(package_dir lib/cmake/VXDump)

install(EXPORT VXDumpTargets NAMESPACE VXDump:: DESTINATION ${package_dir}
    FILE VXDumpTargets-${VXDUMP_ARCH}.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/VXDumpConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/VXDumpConfig.cmake @ONLY)
# The config file settles the architecture itself, so the version check does not.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VXDumpConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/VXDumpConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VXDumpConfigVersion.cmake
    DESTINATION ${package_dir})

# The recorder ships stripped like the module, with its debug information beside it in
# vxdump-record.exe.debug, which the installed program names in its .gnu_debuglink section.
set(recorder "\${CMAKE_INSTALL_PREFIX}/${VXDUMP_INSTALL_BINDIR}/vxdump-record.exe")
install(CODE "
    execute_process(COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${recorder} ${recorder}.debug
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${recorder}.debug
        ${recorder} COMMAND_ERROR_IS_FATAL ANY)")

# The toolchain files this build uses, for hosts built with mingw-w64.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
              ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
              ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
    DESTINATION share/vxdump/toolchain)

# The package reads on its own: its README at the top, the docs and the examples where the
# source tree has them, so that every link between them resolves in both.
install(FILES ${PROJECT_SOURCE_DIR}/docs/package/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/USAGE.md ${PROJECT_SOURCE_DIR}/docs/THREADS.md
              ${PROJECT_SOURCE_DIR}/docs/proppage.png
    DESTINATION docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples
    PATTERN run-examples EXCLUDE)
