# Warnings are errors only where asked for (the developer presets and CI turn
# ZELK_WERROR on): a user's build with a newer compiler must not fail on a
# warning that compiler added.
option(ZELK_WERROR "Treat compiler warnings as errors" OFF)

add_library(zelk_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(zelk_warnings INTERFACE -Wall -Wextra $<$<BOOL:${ZELK_WERROR}>:-Werror>)
endif()

add_library(zelk_sanitizers INTERFACE)
if(ZELK_SANITIZE)
  target_compile_options(zelk_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zelk_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
