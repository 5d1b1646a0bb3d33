# One static library per subsystem folder. Sources are picked up from the folder
# itself, so adding a unit needs no CMake change; the link order (a lower
# subsystem never depends on a higher one) is stated with DEPENDS.
function(qel_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(qel_${name} STATIC ${sources})
  target_include_directories(qel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_${name} PUBLIC ${ARG_DEPENDS} ${ARG_PACKAGES})
  target_link_libraries(qel_libs INTERFACE qel_${name})
endfunction()

# Build speed of the test suites, which are most of the sanitizer builds'
# compile time: it goes into the GoogleTest and standard headers each source
# parses again and into the GoogleTest templates each object instantiates and
# compiles again.
#  - Unity build: a suite's sources are compiled a few at a time in one
#    translation unit (a third less work under ASan: each GoogleTest template
#    is instantiated and compiled once per unit). A source that cannot share
#    one (helpers named like another source's) is kept out with
#    SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
#  - Precompiled headers (GoogleTest and the standard headers the tests use
#    most), made once (qel_test_pch in tests/support) and reused by every suite.
#    ccache does not cache a compilation that uses one unless its sloppiness
#    setting allows it, so builds through a compiler launcher leave them off
#    unless asked (-DQEL_TEST_PCH=ON).
# Test code itself needs no -O2 (the libraries under test keep it); -O1
# halves the compile time of the GoogleTest-heavy sources. The sanitizers'
# instrumentation makes optimising them three times dearer again, so the
# sanitizer builds compile test code at -O0: every access in it stays
# instrumented, and the libraries under test keep the build's own level.
if(QEL_SANITIZE)
  set(QEL_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
else()
  set(QEL_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endif()
option(QEL_UNITY_BUILD "Compile the test suites as unity builds" ON)
set(QEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity translation unit")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(qel_pch_default OFF)
else()
  set(qel_pch_default ON)
endif()
option(QEL_TEST_PCH "Precompiled headers for the test suites" ${qel_pch_default})

function(qel_test_build_speed target)
  if(QEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QEL_UNITY_BATCH_SIZE})
  endif()
  if(QEL_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM qel_test_pch)
  endif()
endfunction()

# One GoogleTest executable per subsystem folder under tests/, registered with CTest.
# QEL_TEST_DATA_DIR points at tests/data for small fixtures. OWN_MAIN: the
# suite brings its own main (which runs GoogleTest) instead of GoogleTest's.
function(qel_test_suite name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPENDS} qel_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(test_${name} PRIVATE QEL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_compile_options(test_${name} PRIVATE ${QEL_TEST_OPTIMIZE})
  qel_test_build_speed(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
