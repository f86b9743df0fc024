include(CMakePackageConfigHelpers)

install(TARGETS vd_common vd_messageText EXPORT vd_commonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/vandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vd_commonTargets NAMESPACE vd_common::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common)

configure_package_config_file(cmake/vd_commonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vd_commonConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vd_common)

# pkg-config: the prefix is found from the file's own place (libdir/pkgconfig, however deep libdir
# is: lib, lib64, lib/x86_64-linux-gnu), so the tree can be staged or moved; directories given as
# absolute paths stay as given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH vd_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" vd_pc_up "${vd_pc_up}")
  set(VD_PC_PREFIX "\${pcfiledir}/${vd_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VD_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VD_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/vd_common.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vd_common.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vd_common.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
