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
