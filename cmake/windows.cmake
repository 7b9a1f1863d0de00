# The Windows build's libraries: curl, nghttp2 and libidn2 as static libraries from the prefix that
# scripts/windows-deps fills, the header-only libraries from the build machine, and the system's.
set(PORTWRIGHT_WINDOWS_DEPS "" CACHE PATH "Prefix with the MinGW-w64 builds of curl, nghttp2 and libidn2")
if(NOT IS_DIRECTORY "${PORTWRIGHT_WINDOWS_DEPS}")
  message(FATAL_ERROR "PORTWRIGHT_WINDOWS_DEPS must name the prefix that scripts/windows-deps prints")
endif()

# Their headers declare DLL imports unless told that the library is static.
function(portwright_static_library target name definition)
  set(library ${PORTWRIGHT_WINDOWS_DEPS}/lib/lib${name}.a)
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "${library} is missing: run scripts/windows-deps")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${library}
    INTERFACE_INCLUDE_DIRECTORIES ${PORTWRIGHT_WINDOWS_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS ${definition})
endfunction()

portwright_static_library(portwright_nghttp2 nghttp2 NGHTTP2_STATICLIB)
portwright_static_library(portwright_idn2 idn2 IDN2_STATIC)
portwright_static_library(portwright_curl curl CURL_STATICLIB)
target_link_libraries(portwright_curl INTERFACE portwright_nghttp2)

# Boost, RapidJSON, CLI11 and fmt are used as headers only: a folder holding links to just these,
# never /usr/include itself, whose Linux headers would shadow the MinGW-w64 ones.
set(PORTWRIGHT_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PORTWRIGHT_HOST_HEADERS})
foreach(folder boost rapidjson CLI fmt)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${PORTWRIGHT_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(portwright_host_headers INTERFACE)
# SYSTEM keeps their warnings out of ours.
target_include_directories(portwright_host_headers SYSTEM INTERFACE ${PORTWRIGHT_HOST_HEADERS})

# Windows 10 and later; UNICODE makes every Win32 name its UTF-16 form.
add_library(portwright_windows_system INTERFACE)
target_compile_definitions(portwright_windows_system INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(portwright_windows_system INTERFACE
  ws2_32 mswsock crypt32 secur32 bcrypt wldap32 normaliz advapi32 ole32 shell32 uuid winhttp)

set(PORTWRIGHT_LIBRARIES
  portwright_host_headers portwright_curl portwright_nghttp2 portwright_idn2 portwright_windows_system)

# One executable with no DLLs beyond the system's.
add_link_options(-static)
