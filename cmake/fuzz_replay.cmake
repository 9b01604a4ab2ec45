# The fuzz targets replayed once over their seed corpora, as tests of the
# AddressSanitizer tree: an input that once broke a target stays in its corpus
# and keeps being checked, without a build of its own. The targets link the
# libraries as this tree builds them; fuzzing itself (fuzz/run.sh) uses the
# fuzz project, whose code is instrumented for coverage.
# Hangs fail; the service's own log lines (on invalid config files) are dropped.
if(NOT (MELVO_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  return()
endif()

set(FUZZ ${CMAKE_SOURCE_DIR}/fuzz)
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${FUZZ}/*_fuzz.cpp)
foreach(f IN LISTS FUZZ_SOURCES)
  get_filename_component(name ${f} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${f})
  target_link_libraries(fuzz_${name} PRIVATE melvo_ai melvo_static)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz_${name} COMMAND fuzz_${name} -runs=0 -timeout=10 -close_fd_mask=2 ${FUZZ}/corpus/${name})
endforeach()
