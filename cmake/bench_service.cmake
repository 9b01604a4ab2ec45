# Benchmarks that drive the real service binary (bench/run.sh runs them).
add_executable(service_bench ${CMAKE_SOURCE_DIR}/bench/service_bench.cpp)
target_link_libraries(service_bench PRIVATE Threads::Threads)
add_dependencies(service_bench melvo)
