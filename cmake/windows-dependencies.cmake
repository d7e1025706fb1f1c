# The libraries of the Windows build (MinGW-w64 cross build on Debian), under the same target
# names the Linux build gets from find_package, so each folder's CMakeLists names them once.
#
# CLI11, nlohmann-json, spdlog and fmt are the build host's Debian packages, used as headers:
# a private folder of links to just those folders is the include path, so no other host
# header can leak into a Windows compile. fmt and spdlog are compiled once
# (cmake/windows/fmt_spdlog.cpp). GoogleTest is built from Debian's sources.

enable_language(RC)  # the programs' icon and version resources
# The wide (UTF-16) Windows API throughout; no min/max macros from windows.h.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

set(DRAVO_HOST_HEADERS /usr/include CACHE PATH "where the host's header-only libraries are")
set(dravo_private_include ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${dravo_private_include})
foreach(folder CLI nlohmann spdlog fmt)
  if(NOT IS_DIRECTORY ${DRAVO_HOST_HEADERS}/${folder})
    message(FATAL_ERROR "${DRAVO_HOST_HEADERS}/${folder} is missing: run scripts/setup "
                        "(libcli11-dev, nlohmann-json3-dev, libspdlog-dev, libfmt-dev)")
  endif()
  file(CREATE_LINK ${DRAVO_HOST_HEADERS}/${folder} ${dravo_private_include}/${folder} SYMBOLIC)
endforeach()

add_library(dravo_header_libraries INTERFACE)
target_include_directories(dravo_header_libraries SYSTEM INTERFACE ${dravo_private_include})
add_library(CLI11::CLI11 ALIAS dravo_header_libraries)
add_library(nlohmann_json::nlohmann_json ALIAS dravo_header_libraries)

# File names in spdlog are wide strings, as std::filesystem::path holds them on Windows, so a
# log file in a folder with non-ANSI characters can be opened.
add_library(dravo_fmt_spdlog STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/fmt_spdlog.cpp)
target_compile_definitions(dravo_fmt_spdlog PUBLIC
  SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)
target_link_libraries(dravo_fmt_spdlog PUBLIC dravo_header_libraries)
add_library(spdlog::spdlog ALIAS dravo_fmt_spdlog)
add_library(fmt::fmt ALIAS dravo_fmt_spdlog)

if(DRAVO_BUILD_TESTS)
  enable_testing()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its sources are not ours: no warnings as errors there.
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
  include(GoogleTest)
endif()
