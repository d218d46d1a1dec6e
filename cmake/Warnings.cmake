# Warnings are errors only where asked for (the developer presets and CI turn
# ZELK_WERROR on): a user's build with a newer compiler must not fail on a
# warning that compiler added.
option(ZELK_WERROR "Treat compiler warnings as errors" OFF)

# Beyond -Wall -Wextra: what catches shadowed names, silent narrowing, casts
# that hide what they do and class hierarchies that break on a delete.
# -Wsign-conversion is left out: in the tests' index arithmetic it asks for
# casts that say nothing.
add_library(zelk_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(zelk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wold-style-cast -Wcast-qual -Wcast-align -Wformat=2 -Wnon-virtual-dtor -Woverloaded-virtual
    -Wmissing-declarations -Wimplicit-fallthrough -Wextra-semi -Wno-sign-conversion
    $<$<BOOL:${ZELK_WERROR}>:-Werror>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zelk_warnings INTERFACE -Wduplicated-cond -Wduplicated-branches)
  endif()
endif()

add_library(zelk_sanitizers INTERFACE)
if(ZELK_SANITIZE)
  target_compile_options(zelk_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zelk_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
