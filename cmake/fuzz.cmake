# libFuzzer targets over the service's pure functions (parsers, readers, path
# rules): one per fuzz/<name>_fuzz.cpp, its seeds in fuzz/corpus/<name>. They
# link the folders' libraries as this build makes them, so whatever a target
# needs is found by folder. Built by a clang tree with AddressSanitizer:
#   - the sanitizer tree of `make test` replays each corpus once, as a test
#     (an input that once broke a target stays in its corpus and keeps being
#     checked); hangs fail, the service's own log lines (on invalid config
#     files) are dropped;
#   - fuzz/run.sh (`make fuzz`) configures a tree with MELVO_FUZZING, whose
#     code is instrumented for coverage, and fuzzes with each target.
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
