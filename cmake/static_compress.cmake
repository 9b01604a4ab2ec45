# Compression of static files: Accept-Encoding, brotli and gzip, the cache of
# compressed bodies and the rules for precompressed copies. Pure code with no
# Asio, so that it builds and tests on its own.
if(NOT TARGET melvo_static_compress)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

  add_library(melvo_static_compress STATIC
    ${SRC}/static/accept_encoding.cpp
    ${SRC}/static/compression.cpp
    ${SRC}/static/compressed_cache.cpp
    ${SRC}/static/precompressed.cpp)
  target_link_libraries(melvo_static_compress PUBLIC melvo_core ZLIB::ZLIB PkgConfig::BROTLI)
endif()
