include(CMakePackageConfigHelpers)
include(cmake/VdDependencies.cmake)

vd_install_library(vd_messageText "vd_common's message texts")
vd_install_library(vd_common "Class library for very large, multi-resolution, georeferenced raster images")
install(DIRECTORY include/vandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT vd_commonTargets NAMESPACE vd_common:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common
  COMPONENT dev)

# pkg-config: the prefix is found from the file's own place (libdir/pkgconfig, however deep libdir
# is: lib, lib64, lib/x86_64-linux-gnu), so the tree can be staged or moved; directories given as
# absolute paths stay as given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(vd_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH vd_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" vd_pc_up "${vd_pc_up}")
  set(vd_pc_prefix "\${pcfiledir}/${vd_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(vd_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(vd_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

# One .pc file per installed library, and the CMake package's find_dependency calls, both from what
# each library links: the library's own siblings by name, outside libraries through the table in
# VdDependencies.cmake. A shared library's consumers need only its public dependencies; a static
# one's need all of them.
get_property(vd_libraries GLOBAL PROPERTY VD_INSTALLED_LIBRARIES)
set(vd_find_dependencies "")
function(vd_link_items target property out)
  get_target_property(items ${target} ${property})
  set(result "")
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item MATCHES "^\\$<" OR item STREQUAL "items-NOTFOUND")
      continue()  # build-tree flags, configuration-dependent options
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    list(APPEND result ${item})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

foreach(lib IN LISTS vd_libraries)
  vd_link_items(${lib} INTERFACE_LINK_LIBRARIES public_items)
  vd_link_items(${lib} LINK_LIBRARIES all_items)
  set(requires "")
  set(requires_private "")
  set(libs_private "")
  foreach(item IN LISTS all_items public_items)
    list(FIND public_items ${item} public_index)
    if(item IN_LIST vd_libraries)
      if(public_index GREATER -1)
        list(APPEND requires ${item})
      else()
        list(APPEND requires_private ${item})
      endif()
      continue()
    endif()
    vd_describe_dependency(${item} package pc flags)
    if(pc)
      list(APPEND requires_private ${pc})
      set_property(GLOBAL APPEND PROPERTY VD_PKGCONFIG_REQUIRED ${pc})
    endif()
    if(flags)
      list(APPEND libs_private ${flags})
    endif()
    if(package AND (public_index GREATER -1 OR NOT BUILD_SHARED_LIBS))
      list(APPEND vd_find_dependencies ${package})
    endif()
  endforeach()
  if(requires AND requires_private)
    list(REMOVE_ITEM requires_private ${requires})
  endif()
  foreach(v requires requires_private libs_private)
    list(REMOVE_DUPLICATES ${v})
    string(REPLACE ";" " " ${v} "${${v}}")
  endforeach()
  get_target_property(description ${lib} VD_DESCRIPTION)
  get_target_property(output_name ${lib} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${lib})
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc
"prefix=${vd_pc_prefix}
libdir=${vd_pc_LIBDIR}
includedir=${vd_pc_INCLUDEDIR}

Name: ${lib}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Requires.private: ${requires_private}
Libs: -L\${libdir} -l${output_name}
Libs.private: ${libs_private}
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
endforeach()

list(REMOVE_DUPLICATES vd_find_dependencies)
set(VD_FIND_DEPENDENCIES "")
foreach(package IN LISTS vd_find_dependencies)
  if(package MATCHES "^PkgConfig:([^:]+):(.+)$")
    string(APPEND VD_FIND_DEPENDENCIES "find_dependency(PkgConfig)\n"
      "if(NOT TARGET PkgConfig::${CMAKE_MATCH_1})\n"
      "  pkg_check_modules(${CMAKE_MATCH_1} REQUIRED QUIET IMPORTED_TARGET ${CMAKE_MATCH_2})\n"
      "endif()\n")
  else()
    string(APPEND VD_FIND_DEPENDENCIES "find_dependency(${package})\n")
  endif()
endforeach()

configure_package_config_file(cmake/vd_commonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common COMPONENT dev)
