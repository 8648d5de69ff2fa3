# GoogleTest from Debian's source package, built with the cross toolchain.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# One wineserver for the whole run: a server that exits between two test
# processes costs about a second to start again.
add_test(NAME wineserver.start COMMAND ${CMAKE_BINARY_DIR}/wine-run --start-server)
add_test(NAME wineserver.stop COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop-server)
set_tests_properties(wineserver.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wineserver.stop PROPERTIES FIXTURES_CLEANUP wine)

# vxdump_test(NAME SOURCES... [LIBS...] [PROPERTIES...]): a test program whose cases run one per
# process under Wine, each under the watchdog of the shared test main; PROPERTIES are test
# properties added to every case.
function(vxdump_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE vxdump_test_main ${T_LIBS})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 150
                   ENVIRONMENT "VXDUMP_SCRATCH=${CMAKE_BINARY_DIR}/scratch" ${T_PROPERTIES})
endfunction()
