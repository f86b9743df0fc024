# What outside dependencies mean to consumers: vd_pkg_config_module is called next to pkg_check_modules.
include(${CMAKE_CURRENT_LIST_DIR}/VdDependencies.cmake)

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

# A plug-in, transformer set or support library: plugins/<name>/src/*.cpp become the shared library
# vd_<name> (vd_common::vd_<name>), plugins/<name>/include its public headers; installed and exported
# with the core. Extra arguments are libraries it links privately. Its sources are compiled with
# VD_BUILDING_<NAME>, for the export macro of its own headers (VD_<NAME>_API).
function(vd_plugin name)
  set(dir ${PROJECT_SOURCE_DIR}/plugins/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(vd_${name} ${srcs})
  add_library(vd_common::vd_${name} ALIAS vd_${name})
  target_include_directories(vd_${name}
    PUBLIC $<BUILD_INTERFACE:${dir}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${dir}/src)
  target_link_libraries(vd_${name} PUBLIC vd_common PRIVATE $<BUILD_INTERFACE:vd_build_flags> ${ARGN})
  string(TOUPPER ${name} upper)
  target_compile_definitions(vd_${name} PRIVATE VD_BUILDING_${upper})
  set_target_properties(vd_${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  if(VD_BUILD_FUZZERS)
    target_compile_options(vd_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  vd_install_library(vd_${name} "vd_common plug-in ${name}")
  if(EXISTS ${dir}/include/vandrel)
    install(DIRECTORY ${dir}/include/vandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  endif()
endfunction()

# A plug-in's registration call, made by registerStandardFormats(): the plug-in, the public header
# that declares the call, and the call. Plug-ins are registered in the order of VD_PLUGINS.
function(vd_registers name header call)
  set_property(GLOBAL APPEND PROPERTY VD_REGISTRATIONS "${name}|${header}|${call}")
endfunction()

# Installs a library of the package (runtime files in the component "libs", the development link
# and archives in "dev") and records it for its pkg-config file and the CMake package's dependencies.
function(vd_install_library target description)
  install(TARGETS ${target} EXPORT vd_commonTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libs
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY VD_INSTALLED_LIBRARIES ${target})
  set_property(TARGET ${target} PROPERTY VD_DESCRIPTION "${description}")
endfunction()
