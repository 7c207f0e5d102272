# Shared compile settings of every d2 target: warnings are errors, optional sanitizers.
add_library(d2_options INTERFACE)
target_compile_options(d2_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wno-unused-parameter)
# GCC 12 reports false -Wrestrict positives inside std::string at -O3 (and false -Wnull-dereference ones,
# which is why that warning is not enabled).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(d2_options INTERFACE -Wno-restrict)
endif()
if(D2_SANITIZE)
  target_compile_options(d2_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(d2_options INTERFACE -fsanitize=address,undefined)
endif()

# d2_library(NAME SOURCES...) declares one framework or engine static library.
function(d2_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC d2_options)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
