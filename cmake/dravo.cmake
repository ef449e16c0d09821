# dravo_library(NAME SOURCES... [DEPS targets...])
# One static library per room of src/, named dravo_NAME, with src/ on the include path
# so that code includes "base/json.h".
function(dravo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(dravo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(dravo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(dravo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# dravo_test(NAME SOURCES... DEPS targets...)
# One GoogleTest executable; each test case becomes a CTest test. Tests run with the
# source tree as working directory so that conf/, templates/ and static/ are found.
function(dravo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(environment "")
  if(DRAVO_SANITIZE)
    set(environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(test_${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit ENVIRONMENT "${environment}")
endfunction()
