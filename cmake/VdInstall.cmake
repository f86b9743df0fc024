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

configure_file(cmake/vd_common.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vd_common.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vd_common.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
