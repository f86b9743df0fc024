file(REMOVE_RECURSE ${VD_WORK_DIR})
set(prefix ${VD_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${VD_BINARY_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${VD_CONSUMER_DIR} -B ${VD_WORK_DIR}/build -G ${VD_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${VD_WORK_DIR}/build)
run(${VD_WORK_DIR}/build/consumer)

# The pkg-config file names the same library.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib64/pkgconfig)
  run(${PKG_CONFIG} --exists vd_common)
  execute_process(COMMAND ${PKG_CONFIG} --variable=includedir vd_common OUTPUT_VARIABLE inc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS ${inc}/vandrel/vd_common.h)
    message(FATAL_ERROR "pkg-config names the include directory ${inc}, which lacks vandrel/vd_common.h")
  endif()
endif()

# A system install: prefix /usr, whose libdir GNUInstallDirs makes lib/<multiarch> on Debian, staged
# in DESTDIR as a package build does. The library alone, unoptimised, to keep this quick.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed for the staged install check")
endif()
set(system_build ${VD_WORK_DIR}/usr-build)
set(stage ${VD_WORK_DIR}/stage)
run(${CMAKE_COMMAND} -S ${VD_SOURCE_DIR} -B ${system_build} -G ${VD_GENERATOR} -DCMAKE_INSTALL_PREFIX=/usr
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_COMPILER=${VD_CXX}
    -DVD_BUILD_TESTS=OFF -DVD_BUILD_EXAMPLES=OFF -DVD_BUILD_BENCHMARKS=OFF -DVD_BUILD_FUZZERS=OFF -DVD_BUILD_PYTHON=OFF)
run(${CMAKE_COMMAND} --build ${system_build} --parallel 4)
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${system_build})

file(GLOB_RECURSE pc_files ${stage}/usr/*/vd_common.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one vd_common.pc below ${stage}/usr, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vd_common OUTPUT_VARIABLE flags RESULT_VARIABLE rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs vd_common failed in ${pc_dir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(include_dirs)
set(lib_dirs)
foreach(flag ${flags})
  if(flag MATCHES "^-I(.+)")
    file(REAL_PATH ${CMAKE_MATCH_1} dir)
    list(APPEND include_dirs ${dir})
  elseif(flag MATCHES "^-L(.+)")
    file(REAL_PATH ${CMAKE_MATCH_1} dir)
    list(APPEND lib_dirs ${dir})
  endif()
endforeach()
if(NOT include_dirs STREQUAL "${stage}/usr/include")
  message(FATAL_ERROR "pkg-config answers '${flags}': the headers are in ${stage}/usr/include")
endif()
file(REAL_PATH ${pc_dir}/.. expected_lib_dir)
if(NOT lib_dirs STREQUAL expected_lib_dir OR NOT EXISTS ${expected_lib_dir}/libvd_common.so)
  message(FATAL_ERROR "pkg-config answers '${flags}': the libraries are in ${expected_lib_dir}")
endif()

# The answer builds and runs the consumer.
run(${VD_CXX} -std=c++17 ${VD_CONSUMER_DIR}/main.cpp ${flags} -o ${VD_WORK_DIR}/consumer-pc)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${expected_lib_dir} ${VD_WORK_DIR}/consumer-pc)
