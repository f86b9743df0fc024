# Warning and sanitizer flags shared by every target of the tree.
add_library(vd_build_flags INTERFACE)
target_compile_options(vd_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic>
  $<$<BOOL:${VD_WERROR}>:-Werror>)
if(VD_SANITIZE)
  target_compile_options(vd_build_flags INTERFACE -fsanitize=${VD_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(vd_build_flags INTERFACE -fsanitize=${VD_SANITIZE})
endif()

# Private sources of a subsystem: every .cpp below src/<dir>.
function(vd_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
