# libcurl for the native builds: a static library that scripts/native-curl builds once from
# Debian's sources and caches (an instant answer afterwards). Asked on every configure, and a
# change to the script configures again, so a new recipe always reaches the build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/native-curl)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/native-curl
  OUTPUT_VARIABLE PORTWRIGHT_CURL_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${PORTWRIGHT_CURL_PREFIX}/lib/libcurl.a)
  message(FATAL_ERROR "scripts/native-curl failed (${status}); run it to see why")
endif()

find_package(OpenSSL REQUIRED)
add_library(portwright_curl STATIC IMPORTED)
set_target_properties(portwright_curl PROPERTIES
  IMPORTED_LOCATION ${PORTWRIGHT_CURL_PREFIX}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${PORTWRIGHT_CURL_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
target_link_libraries(portwright_curl INTERFACE OpenSSL::SSL OpenSSL::Crypto PkgConfig::NGHTTP2 PkgConfig::IDN2
  Threads::Threads)
