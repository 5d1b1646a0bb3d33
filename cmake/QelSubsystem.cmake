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
  # Test code itself needs no -O2 (the libraries under test keep it); -O1
  # halves the compile time of the GoogleTest-heavy sources.
  target_compile_options(test_${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
