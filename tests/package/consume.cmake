# The installed package as its consumers see it.
# 1. The tree's own (shared) build installed into a temporary prefix: a small outside project finds
#    the core and the formats umbrella with find_package alone, and pkg-config names the same
#    libraries.
# 2. A static build configured for the prefix /usr (a Debian multiarch libdir), staged in DESTDIR
#    as a package build does: pkg-config --static and find_package each bring every outside
#    library a static consumer needs (TIFF, PNG, JPEG, curl, ...).
file(REMOVE_RECURSE ${VD_WORK_DIR})
set(prefix ${VD_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

function(consume_with_cmake name prefix_path)
  run(${CMAKE_COMMAND} -S ${VD_CONSUMER_DIR} -B ${VD_WORK_DIR}/${name} -G ${VD_GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix_path} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${VD_CXX})
  run(${CMAKE_COMMAND} --build ${VD_WORK_DIR}/${name})
  run(${VD_WORK_DIR}/${name}/consumer)
  run(${CMAKE_COMMAND} -E chdir ${VD_WORK_DIR}/${name} ${VD_WORK_DIR}/${name}/formats_consumer)
endfunction()

# pkg-config's answer for MODULE (with --static when STATIC is set) builds and runs SOURCE.
function(consume_with_pkg_config module source static)
  set(args --cflags --libs)
  if(static)
    list(PREPEND args --static)
  endif()
  execute_process(COMMAND ${PKG_CONFIG} ${args} ${module} OUTPUT_VARIABLE flags RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${args} ${module} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  get_filename_component(stem ${source} NAME_WE)
  set(exe ${VD_WORK_DIR}/${stem}-${module}-pc)
  run(${VD_CXX} -std=c++17 ${VD_CONSUMER_DIR}/${source} ${flags} -o ${exe})
  run(${CMAKE_COMMAND} -E chdir ${VD_WORK_DIR} ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${exe})
  set(pc_flags "${flags}" PARENT_SCOPE)
endfunction()

find_program(PKG_CONFIG pkg-config REQUIRED)

run(${CMAKE_COMMAND} --install ${VD_BINARY_DIR} --prefix ${prefix})
consume_with_cmake(shared ${prefix})
file(GLOB_RECURSE pc_files ${prefix}/*/vd_formats.pc)
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
consume_with_pkg_config(vd_common main.cpp OFF)
consume_with_pkg_config(vd_formats formats.cpp OFF)

# A system install, static and unoptimised to keep it quick.
set(system_build ${VD_WORK_DIR}/usr-build)
set(stage ${VD_WORK_DIR}/stage)
run(${CMAKE_COMMAND} -S ${VD_SOURCE_DIR} -B ${system_build} -G ${VD_GENERATOR} -DCMAKE_INSTALL_PREFIX=/usr
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0
    -DCMAKE_CXX_COMPILER=${VD_CXX} -DVD_BUILD_TESTS=OFF -DVD_BUILD_EXAMPLES=OFF -DVD_BUILD_BENCHMARKS=OFF
    -DVD_BUILD_FUZZERS=OFF -DVD_BUILD_PYTHON=OFF)
run(${CMAKE_COMMAND} --build ${system_build} --parallel 4)
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${system_build})

file(GLOB_RECURSE pc_files ${stage}/usr/*/vd_common.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one vd_common.pc below ${stage}/usr, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
file(REAL_PATH ${pc_dir}/.. lib_dir)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
consume_with_pkg_config(vd_common main.cpp ON)
# The answer names the staged folders, found from the .pc file's own place.
set(include_dirs)
set(lib_dirs)
foreach(flag ${pc_flags})
  if(flag MATCHES "^-I(.+)")
    file(REAL_PATH ${CMAKE_MATCH_1} dir)
    list(APPEND include_dirs ${dir})
  elseif(flag MATCHES "^-L(.+)")
    file(REAL_PATH ${CMAKE_MATCH_1} dir)
    list(APPEND lib_dirs ${dir})
  endif()
endforeach()
if(NOT include_dirs STREQUAL "${stage}/usr/include" OR NOT lib_dirs STREQUAL lib_dir
   OR NOT EXISTS ${lib_dir}/libvd_common.a)
  message(FATAL_ERROR "pkg-config answers '${pc_flags}': the headers are in ${stage}/usr/include, "
                      "the libraries in ${lib_dir}")
endif()
consume_with_pkg_config(vd_formats formats.cpp ON)
consume_with_cmake(static ${stage}/usr)
