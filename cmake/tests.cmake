# Unit tests mirror the source folders (one executable per folder); the
# integration tests drive the real binary.
# Without GoogleTest (a fresh machine before `make test` installs it) the
# service still builds; the tests are left out.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the tests are not built (make test and make check install it)")
  return()
endif()
enable_testing()

set(TESTS ${CMAKE_SOURCE_DIR}/backend/tests)

# The tests' own code: gtest and the standard headers they share are parsed
# once per target (a precompiled header pays from three files on; it halves
# the time of a test file under clang -O0), and it is not optimised, as what
# the tests check, the service and its libraries, is built as released.
function(melvo_test_code target)
  get_target_property(files ${target} SOURCES)
  list(LENGTH files count)
  if(count GREATER_EQUAL 3)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem>
                              <functional> <map> <memory> <optional> <string> <string_view> <thread> <vector>)
  endif()
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# A slow or full disk for the service under test, loaded into it with
# LD_PRELOAD; plain code, as it runs ahead of any sanitizer's library.
add_library(melvo_disk_faults SHARED ${TESTS}/support/preload/disk_faults.cpp)
target_compile_options(melvo_disk_faults PRIVATE -fno-sanitize=all)
target_link_options(melvo_disk_faults PRIVATE -fno-sanitize=all)
target_link_libraries(melvo_disk_faults PRIVATE ${CMAKE_DL_LIBS})

file(GLOB SUPPORT_SRC CONFIGURE_DEPENDS ${TESTS}/support/*.cpp)
add_library(melvo_test_support STATIC ${SUPPORT_SRC})
target_include_directories(melvo_test_support PUBLIC ${TESTS} ${SRC})
target_link_libraries(melvo_test_support PUBLIC melvo_http GTest::gtest Threads::Threads)
add_dependencies(melvo_test_support melvo_disk_faults)
target_compile_definitions(melvo_test_support PUBLIC MELVO_BINARY="$<TARGET_FILE:melvo>"
                                                     MELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                     MELVO_DISK_FAULTS_LIBRARY="$<TARGET_FILE:melvo_disk_faults>")
melvo_test_code(melvo_test_support)

# A folder of unit tests per library: unit/<folder> tests melvo_<folder>.
file(GLOB UNIT_AREAS LIST_DIRECTORIES true RELATIVE ${TESTS}/unit CONFIGURE_DEPENDS ${TESTS}/unit/*)
foreach(area IN LISTS UNIT_AREAS)
  file(GLOB files CONFIGURE_DEPENDS ${TESTS}/unit/${area}/*_test.cpp)
  add_executable(unit_${area} ${files})
  target_link_libraries(unit_${area} PRIVATE melvo_${area} melvo_test_support GTest::gtest_main)
  melvo_test_code(unit_${area})
  add_test(NAME unit_${area} COMMAND unit_${area})
endforeach()

# One executable holds every integration test file; each test is still its
# own ctest entry (listed from the executable when ctest runs), so that tests
# run in parallel and a failure names the test.
include(GoogleTest)
file(GLOB INTEGRATION_TESTS CONFIGURE_DEPENDS ${TESTS}/integration/*_test.cpp)
add_executable(integration ${INTEGRATION_TESTS})
# The compression tests make precompressed copies and decode what the service
# sends with the same libraries browsers use.
target_link_libraries(integration PRIVATE melvo_test_support GTest::gtest_main ZLIB::ZLIB PkgConfig::BROTLI)
add_dependencies(integration melvo)
melvo_test_code(integration)
gtest_discover_tests(integration TEST_PREFIX "integration." DISCOVERY_MODE PRE_TEST)
# A sanitizer tree may run the same tests a second time against the release
# service (MELVO_RELEASE_BINARY, set by scripts/run-tests.sh), so that the
# release tree need not build them again: entries "release.<Suite>.<Test>".
set(MELVO_RELEASE_BINARY "" CACHE FILEPATH "A release build of the service for a second run of the integration tests")
if(MELVO_RELEASE_BINARY)
  gtest_discover_tests(integration TEST_PREFIX "release." DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "MELVO_SERVICE_BINARY=${MELVO_RELEASE_BINARY}")
endif()

# Browser tests: Debian's chromium driven by playwright-core (see backend/tests/browser).
# Its files run at once, each with a browser: alone, so that they do not
# crowd the processors under the integration tests that measure time.
add_test(NAME browser COMMAND bash ${TESTS}/browser/run.sh $<TARGET_FILE:melvo> ${CMAKE_BINARY_DIR})
set_tests_properties(browser PROPERTIES RUN_SERIAL TRUE)

