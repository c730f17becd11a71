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
# The public header and its version macros are the only ones: the layers' headers stay in the
# source tree.
file(GLOB_RECURSE headers RELATIVE ${WORK}/prefix ${WORK}/prefix/*.h)
list(SORT headers)
if(NOT headers STREQUAL "include/zx264/zx264.h;include/zx264/zx264_version.h")
  message(FATAL_ERROR "headers installed beside zx264.h: ${headers}")
endif()
consumer(find_package -DCMAKE_PREFIX_PATH=${WORK}/prefix)
# The version: the package's (its ConfigVersion file, from project(VERSION)), which the .pc file
# and zxhost --version say too.
include(${WORK}/prefix/lib/cmake/zx264/zx264ConfigVersion.cmake)
set(version ${PACKAGE_VERSION})
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the package's version is '${version}'")
endif()
zx_run(${WORK}/prefix/bin/zxhost --version)
if(NOT zx_run_out MATCHES "^zxhost ${version} ")
  message(FATAL_ERROR "zxhost --version is not ${version}:\n${zx_run_out}")
endif()
# The installed library starts the helper under the prefix it was installed to however the
# program was built (with find_package or with pkg-config, from outside the prefix), and an
# out-of-process decode through it gives every picture of the stream.
set(helper ${WORK}/prefix/libexec/zx264/h264_decode_helper)
set(stream ${SHARED}/streams/crop_odd.264)
file(STRINGS ${SHARED}/streams/crop_odd.md5 md5s)
list(LENGTH md5s pictures)
function(outside program)
  zx_run(${program} ${stream})
  set(zx_run_out "\n${zx_run_out}")
  if(NOT zx_run_out MATCHES "\nc\\+\\+ 201703\n")
    message(FATAL_ERROR "${program} was not compiled as C++17:\n${zx_run_out}")
  endif()
  if(NOT zx_run_out MATCHES "\nhelper ([^\n]*)\n")
    message(FATAL_ERROR "${program} printed no helper:\n${zx_run_out}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL helper)
    message(FATAL_ERROR "${program} starts the helper '${CMAKE_MATCH_1}', not ${helper}")
  endif()
  # The header's macros, the library's Version() and the package found agree with the
  # project's version.
  if(NOT zx_run_out MATCHES "\nversion ${version} ${version} ${version} ${version} same\n")
    message(FATAL_ERROR "${program}: the versions do not agree with ${version}:\n${zx_run_out}")
  endif()
  if(NOT zx_run_out MATCHES "\npictures ${pictures} failed 0\n")
    message(FATAL_ERROR "${program}: not every picture out of process:\n${zx_run_out}")
  endif()
endfunction()
outside(${WORK}/find_package/outside)
# Without CMake: the compiler and pkg-config alone build the decode example, which decodes the
# repository's sample, and the outside program.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/lib/pkgconfig)
  zx_run(${PKG_CONFIG} --modversion zx264)
  if(NOT zx_run_out STREQUAL "${version}\n")
    message(FATAL_ERROR "the .pc file's version is ${zx_run_out}, not ${version}")
  endif()
  zx_run(${PKG_CONFIG} --cflags --libs zx264)
  string(STRIP "${zx_run_out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(flags MATCHES "-std=")
    message(FATAL_ERROR "pkg-config --cflags forces a standard: ${flags}")
  endif()
  # The program chooses its standard (C++17 at least, which clang++ before 16 does not default
  # to): the flags of the package must leave it.
  zx_run(${CXX} -std=c++17 -O1 -o ${WORK}/decode_pkgconfig ${SOURCE}/examples/decode_to_y4m.cc
         ${flags})
  zx_run(${WORK}/decode_pkgconfig ${SOURCE}/samples/intra_cavlc_5.264 ${WORK}/sample.y4m)
  file(READ ${WORK}/sample.y4m head LIMIT 16)
  if(NOT head MATCHES "^YUV4MPEG2 ")
    message(FATAL_ERROR "the pkg-config build of the decode example wrote no y4m")
  endif()
  zx_run(${CXX} -std=c++17 -O1 -o ${WORK}/outside_pkgconfig
         ${CMAKE_CURRENT_LIST_DIR}/outside_main.cc ${flags})
  outside(${WORK}/outside_pkgconfig)
  message(STATUS "pkg-config: the decode example and the outside program built and ran")
else()
  message(FATAL_ERROR "no pkg-config")
endif()
# So does the installed zxhost, which finds the helper beside itself.
zx_run(${WORK}/prefix/bin/zxhost decode ${stream} --fork --md5)
file(READ ${SHARED}/streams/crop_odd.md5 want)
if(NOT zx_run_out STREQUAL want)
  message(FATAL_ERROR "the installed zxhost --fork: its MD5s of crop_odd are not the corpus's")
endif()
# Without its helper, an out-of-process session does not open.
file(RENAME ${helper} ${helper}.away)
execute_process(COMMAND ${WORK}/find_package/outside ${stream} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out)
file(RENAME ${helper}.away ${helper})
if(NOT rc EQUAL 1 OR NOT out MATCHES "\nopen status -1, ")
  message(FATAL_ERROR "a session out of process without its helper: exit ${rc}\n${out}")
endif()
# The library's own build type is the project's: none here, the quickest to compile.
consumer(add_subdirectory -DZX264_SOURCE_DIR=${SOURCE})
