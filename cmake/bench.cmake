# Benchmarks: speed and memory goals are measured here, never in tests.
add_executable(model_client_bench ${CMAKE_SOURCE_DIR}/bench/model_client_bench.cpp)
target_link_libraries(model_client_bench PRIVATE melvo_chat_api)
include(${CMAKE_SOURCE_DIR}/cmake/bench_service.cmake)
