# toml++ (header-only), the real TOML reader the tests check the written
# configuration with: target velmora_tomlplusplus.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
    # The headers are plain C++: take Debian's copy, but only its toml++
    # folder, so that no other host header can leak into the target build.
    find_path(TOMLPLUSPLUS_HOST_DIR NAMES toml++/toml.hpp toml++/toml.h
        PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TOMLPLUSPLUS_HOST_DIR)
        message(FATAL_ERROR "toml++ not found in /usr/include (apt-get install libtomlplusplus-dev)")
    endif()
    set(TOMLPLUSPLUS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/toml-include)
    file(COPY ${TOMLPLUSPLUS_HOST_DIR}/toml++ DESTINATION ${TOMLPLUSPLUS_INCLUDE_DIR})
else()
    find_path(TOMLPLUSPLUS_INCLUDE_DIR NAMES toml++/toml.hpp toml++/toml.h REQUIRED)
endif()

add_library(velmora_tomlplusplus INTERFACE)
target_include_directories(velmora_tomlplusplus SYSTEM INTERFACE ${TOMLPLUSPLUS_INCLUDE_DIR})
