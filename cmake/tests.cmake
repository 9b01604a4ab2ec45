# Unit tests mirror the source folders (one executable per folder); each
# integration test file is its own executable that drives the real binary.
find_package(GTest REQUIRED)
enable_testing()

set(TESTS ${CMAKE_SOURCE_DIR}/backend/tests)

file(GLOB SUPPORT_SRC CONFIGURE_DEPENDS ${TESTS}/support/*.cpp)
add_library(melvo_test_support STATIC ${SUPPORT_SRC})
target_include_directories(melvo_test_support PUBLIC ${TESTS} ${SRC})
target_link_libraries(melvo_test_support PUBLIC melvo_http GTest::gtest Threads::Threads)
target_compile_definitions(melvo_test_support PUBLIC MELVO_BINARY="$<TARGET_FILE:melvo>"
                                                     MELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

foreach(area core http outbound static config ai music_server settings app)
  file(GLOB files CONFIGURE_DEPENDS ${TESTS}/unit/${area}/*_test.cpp)
  add_executable(unit_${area} ${files})
  target_link_libraries(unit_${area} PRIVATE melvo_${area} melvo_test_support GTest::gtest_main)
  add_test(NAME unit_${area} COMMAND unit_${area})
endforeach()

file(GLOB INTEGRATION_TESTS CONFIGURE_DEPENDS ${TESTS}/integration/*_test.cpp)
foreach(f IN LISTS INTEGRATION_TESTS)
  get_filename_component(name ${f} NAME_WE)
  add_executable(integration_${name} ${f})
  target_link_libraries(integration_${name} PRIVATE melvo_test_support GTest::gtest_main)
  add_dependencies(integration_${name} melvo)
  add_test(NAME integration_${name} COMMAND integration_${name})
endforeach()

# Browser tests: Debian's chromium driven by playwright-core (see backend/tests/browser).
add_test(NAME browser COMMAND bash ${TESTS}/browser/run.sh $<TARGET_FILE:melvo> ${CMAKE_BINARY_DIR})

# The compression tests make precompressed copies and decode what the service
# sends with the same libraries browsers use.
target_link_libraries(integration_static_compression_test PRIVATE ZLIB::ZLIB PkgConfig::BROTLI)
