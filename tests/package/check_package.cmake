# The library as another project uses it:
#   cmake -DSOURCE=zx264-tree -DBUILD=its-build-tree -DWORK=scratch-dir -DGENERATOR=Ninja
#         -DCXX=compiler -DZXHOST=zxhost -DSHARED=../shared -P check_package.cmake
# installs the build tree into a prefix under WORK, then configures and builds the consumer
# project beside this script twice, against that prefix with find_package() and against the
# source tree with add_subdirectory() (the library built again inside it), and runs the example
# programs it builds through check_examples.cmake.
foreach(var SOURCE BUILD WORK GENERATOR CXX ZXHOST SHARED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_package.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: exit ${rc}\n${out}")
  endif()
endfunction()

function(consumer name)
  set(dir ${WORK}/${name})
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${dir} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DEXAMPLES_DIR=${SOURCE}/examples ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir} -j 8)
  run(${CMAKE_COMMAND} -DDECODE=${dir}/decode_to_y4m -DENCODE=${dir}/encode_y4m
      -DZXHOST=${ZXHOST} -DSHARED=${SHARED} -DWORK=${dir}/run
      -P ${SOURCE}/examples/check_examples.cmake)
  message(STATUS "${name}: the examples built and ran")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
foreach(file lib/cmake/zx264/zx264Config.cmake include/zx264/decoder/component/decompressor.h
             include/zx264/encoder/component/compressor.h bin/zxhost)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
consumer(find_package -DCMAKE_PREFIX_PATH=${WORK}/prefix)
# The library's own build type is the project's: none here, the quickest to compile.
consumer(add_subdirectory -DZX264_SOURCE_DIR=${SOURCE})
