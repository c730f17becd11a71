# The library as another project uses it:
#   cmake -DSOURCE=zx264-tree -DBUILD=its-build-tree -DWORK=scratch-dir -DGENERATOR=Ninja
#         -DCXX=compiler -DZXHOST=zxhost -DSHARED=../shared -P check_package.cmake
# installs the build tree into a prefix under WORK, then configures and builds the consumer
# project beside this script twice, against that prefix with find_package() and against the
# source tree with add_subdirectory() (the library built again inside it), and runs the example
# programs it builds through check_examples.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/zx_script.cmake)
zx_require(SOURCE BUILD WORK GENERATOR CXX ZXHOST SHARED)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(consumer name)
  set(dir ${WORK}/${name})
  zx_run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${dir} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DEXAMPLES_DIR=${SOURCE}/examples ${ARGN})
  zx_run(${CMAKE_COMMAND} --build ${dir} -j 8)
  zx_run(${CMAKE_COMMAND} -DDECODE=${dir}/decode_to_y4m -DENCODE=${dir}/encode_y4m
      -DZXHOST=${ZXHOST} -DSHARED=${SHARED} -DWORK=${dir}/run
      -P ${SOURCE}/examples/check_examples.cmake)
  message(STATUS "${name}: the examples built and ran")
endfunction()

zx_run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
foreach(file lib/cmake/zx264/zx264Config.cmake lib/pkgconfig/zx264.pc include/zx264/zx264.h
             bin/zxhost)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The public header is the only one: the layers' headers stay in the source tree.
file(GLOB_RECURSE headers RELATIVE ${WORK}/prefix ${WORK}/prefix/*.h)
if(NOT headers STREQUAL "include/zx264/zx264.h")
  message(FATAL_ERROR "headers installed beside zx264.h: ${headers}")
endif()
consumer(find_package -DCMAKE_PREFIX_PATH=${WORK}/prefix)
# Without CMake: the compiler and pkg-config alone build the decode example, which decodes the
# repository's sample.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/lib/pkgconfig)
  zx_run(${PKG_CONFIG} --cflags --libs zx264)
  string(STRIP "${zx_run_out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  zx_run(${CXX} -O1 -o ${WORK}/decode_pkgconfig ${SOURCE}/examples/decode_to_y4m.cc ${flags})
  zx_run(${WORK}/decode_pkgconfig ${SOURCE}/samples/intra_cavlc_5.264 ${WORK}/sample.y4m)
  file(READ ${WORK}/sample.y4m head LIMIT 16)
  if(NOT head MATCHES "^YUV4MPEG2 ")
    message(FATAL_ERROR "the pkg-config build of the decode example wrote no y4m")
  endif()
  message(STATUS "pkg-config: the decode example built and ran")
endif()
# The installed library finds the helper under the prefix it was installed to, and so does the
# installed zxhost: an out-of-process decode that names no helper gives every picture.
set(helper ${WORK}/prefix/libexec/zx264/h264_decode_helper)
zx_run(${WORK}/find_package/helper_path)
string(STRIP "${zx_run_out}" found)
if(NOT found STREQUAL helper)
  message(FATAL_ERROR "the installed library starts the helper '${found}', not ${helper}")
endif()
zx_run(${WORK}/prefix/bin/zxhost decode ${SHARED}/streams/crop_odd.264 --fork --md5)
file(READ ${SHARED}/streams/crop_odd.md5 want)
if(NOT zx_run_out STREQUAL want)
  message(FATAL_ERROR "the installed zxhost --fork: its MD5s of crop_odd are not the corpus's")
endif()
# The library's own build type is the project's: none here, the quickest to compile.
consumer(add_subdirectory -DZX264_SOURCE_DIR=${SOURCE})
