# Sanitizer builds, chosen at configure time:
#   -DMELVO_SANITIZE=address,undefined   every target, for the unit and integration tests
#   -DMELVO_SANITIZE=thread              adds tsan_unit: the HTTP client, model client and
#                                        rate limiter tests, the code that threads share
# Any report ends the process with a failure (no recovery), so a test that
# trips one fails. -O1 without debug information keeps these extra builds
# quick; the reports still name every function on the stack.
set(MELVO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread (empty: none)")

if(MELVO_SANITIZE)
  add_compile_options(-fsanitize=${MELVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -O1 -g0)
  add_link_options(-fsanitize=${MELVO_SANITIZE})

  if(MELVO_SANITIZE MATCHES "thread")
    # Defined once the test support library exists (tests.cmake comes later).
    function(melvo_add_tsan_unit)
      if(NOT TARGET melvo_test_support)
        return()
      endif()
      set(tests ${CMAKE_SOURCE_DIR}/backend/tests/unit)
      # The limiter is compiled in directly: building all of melvo_server for
      # it would cost more than the tests themselves.
      add_executable(tsan_unit EXCLUDE_FROM_ALL
                     ${tests}/ai/http_client_test.cpp ${tests}/ai/model_client_test.cpp
                     ${tests}/server/rate_limiter_test.cpp ${CMAKE_SOURCE_DIR}/backend/src/server/rate_limiter.cpp)
      target_link_libraries(tsan_unit PRIVATE melvo_ai melvo_test_support GTest::gtest_main)
      add_test(NAME tsan_unit COMMAND tsan_unit)
    endfunction()
    cmake_language(DEFER CALL melvo_add_tsan_unit)
  endif()
endif()
