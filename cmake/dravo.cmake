# dravo_library(NAME SOURCES... [DEPS targets...])
# One static library per room of src/, named dravo_NAME, with src/ on the include path
# so that code includes "base/json.h".
function(dravo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(dravo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(dravo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(dravo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# dravo_test(NAME [CONCURRENCY] SOURCES... DEPS targets...)
# One GoogleTest executable; each test case becomes a CTest test. Tests run with the
# source tree as working directory so that conf/, templates/ and static/ are found.
# CONCURRENCY: code that threads share, whose tests CI runs once more under ThreadSanitizer;
# they carry the label "concurrency" and are built by the target `concurrency_tests`.
function(dravo_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(environment "")
  if(DRAVO_SANITIZE)
    set(environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(test_${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit ENVIRONMENT "${environment}")
  if(ARG_CONCURRENCY)
    # The discovery script would split a list of labels into properties, so the second label
    # is set by a file that CTest reads after the discovered tests.
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake)
    file(WRITE ${labels} "if(DEFINED test_${name}_TESTS)\n"
      "  set_tests_properties(\${test_${name}_TESTS} PROPERTIES LABELS \"unit;concurrency\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
    add_dependencies(concurrency_tests test_${name})
  endif()
endfunction()
