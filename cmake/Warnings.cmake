add_library(zelk_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(zelk_warnings INTERFACE -Wall -Wextra -Werror)
endif()

add_library(zelk_sanitizers INTERFACE)
if(ZELK_SANITIZE)
  target_compile_options(zelk_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zelk_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
