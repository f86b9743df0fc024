# Debian packages from the install rules' components (cpack -G DEB, or `scripts/dev.sh package`):
# libvd-common (the libraries), libvd-common-dev (headers, CMake package, pkg-config files), vdtool
# (the tool, its manual page and completion) and python3-vandrel (the Python package).
# Package builds configure for the prefix /usr without install RPATHs.
set(VD_PACKAGE_MAINTAINER "vd_common developers <vd-common@example.org>" CACHE STRING
  "Maintainer named in the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vd-common)
set(CPACK_PACKAGE_VENDOR "vd_common developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tool)
if(VD_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The libraries' own staging folder, so dpkg-shlibdeps knows them when the tool and the module
# need them (the dependency on libvd-common is stated by the component dependencies).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/libs/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE_OBSOLETE "")

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libvd-common)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_LIBS_DESCRIPTION "raster library for very large georeferenced images
vd_common reads, navigates and writes very large, multi-resolution,
georeferenced raster images: image buffers filled strip by strip, format
plug-ins (TIFF/GeoTIFF/COG, PNG, JPEG, PPM), a navigator over image
pyramids, metadata, files and URLs.
.
This package holds the shared libraries.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvd-common-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS libs)
set(CPACK_COMPONENT_DEV_DESCRIPTION "raster library for very large georeferenced images - development files
vd_common reads, navigates and writes very large, multi-resolution,
georeferenced raster images.
.
This package holds the headers, the CMake package and the pkg-config
files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vdtool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
set(CPACK_COMPONENT_TOOL_DEPENDS libs)
# `vdtool serve` hands out Debian's Leaflet; --open starts the desktop's browser.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libjs-leaflet")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "inspect, extract and convert very large georeferenced rasters
vdtool prints what an image holds (size, levels, layout, georeferencing,
metadata), extracts regions and views to PNG, JPEG, TIFF or raw samples,
and converts images to tiled or cloud-optimized GeoTIFF, from local
files or URLs.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vandrel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS libs)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, python3-affine, python3-pyproj")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-xarray")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "very large georeferenced rasters from Python
vandrel reads windows, bands and levels of very large, multi-resolution,
georeferenced images into NumPy arrays, with Dask and xarray layers, and
writes them.")

# The development package brings what pkg-config and a static build's consumers need: the Debian
# packages that own the outside libraries' .pc files.
set(vd_dev_depends "")
find_program(VD_DPKG dpkg)
find_program(VD_PKG_CONFIG pkg-config)
if(VD_DPKG AND VD_PKG_CONFIG)
  get_property(vd_pc_modules GLOBAL PROPERTY VD_PKGCONFIG_REQUIRED)
  foreach(module IN LISTS vd_pc_modules)
    execute_process(COMMAND ${VD_PKG_CONFIG} --path ${module} OUTPUT_VARIABLE pc_path
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      continue()
    endif()
    file(REAL_PATH "${pc_path}" pc_path)
    execute_process(COMMAND ${VD_DPKG} -S "${pc_path}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
      list(APPEND vd_dev_depends ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES vd_dev_depends)
  list(SORT vd_dev_depends)
  string(REPLACE ";" ", " vd_dev_depends "${vd_dev_depends}")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${vd_dev_depends}")

# Each package's copyright and changelog, as Debian's policy asks.
string(TIMESTAMP vd_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog
"vd-common (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${VD_PACKAGE_MAINTAINER}  ${vd_package_date}
")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(vd_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
