# Runs the example programs and checks what they write against zxhost:
#   cmake -DDECODE=decode_to_y4m -DENCODE=encode_y4m -DZXHOST=zxhost -DSHARED=../shared
#         -DWORK=scratch-dir -P check_examples.cmake
# decode_to_y4m must write the pictures zxhost writes for the stream (the y4m frames after the
# stream headers, which differ in what they state); encode_y4m must write the stream zxhost's
# library road writes for the source, and at a bit rate one of as many pictures as it holds.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/zx_script.cmake)
zx_require(DECODE ENCODE ZXHOST SHARED WORK)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The bytes after the first line of a file, as hexadecimal.
function(after_first_line path var)
  file(READ ${path} head LIMIT 256 HEX)
  string(FIND "${head}" "0a" at)
  math(EXPR offset "${at} / 2 + 1")
  file(READ ${path} body OFFSET ${offset} HEX)
  set(${var} "${body}" PARENT_SCOPE)
endfunction()

set(stream ${SHARED}/streams/crop_odd.264)
zx_run(${DECODE} ${stream} ${WORK}/example.y4m)
zx_run(${ZXHOST} decode ${stream} -o ${WORK}/zxhost.y4m)
after_first_line(${WORK}/example.y4m example)
after_first_line(${WORK}/zxhost.y4m reference)
string(LENGTH "${reference}" length)
if(NOT example STREQUAL reference OR length LESS 1000)
  message(FATAL_ERROR "decode_to_y4m: its pictures of ${stream} are not zxhost's")
endif()

set(source ${SHARED}/sources/foreman_352x288.y4m)
zx_run(${ENCODE} ${source} ${WORK}/example.264)
zx_run(${ZXHOST} encode ${source} --road library -o ${WORK}/zxhost.264)
file(SHA256 ${WORK}/example.264 example)
file(SHA256 ${WORK}/zxhost.264 reference)
if(NOT example STREQUAL reference)
  message(FATAL_ERROR "encode_y4m: its stream of ${source} is not zxhost's (--road library)")
endif()
zx_run(${ENCODE} ${source} ${WORK}/example_rate.264 500)
zx_run(${ZXHOST} decode ${WORK}/example_rate.264 --md5)
string(REGEX MATCHALL "\n" decoded "${zx_run_out}")
list(LENGTH decoded pictures)
zx_run(${ZXHOST} decode ${WORK}/zxhost.264 --md5)
string(REGEX MATCHALL "\n" reference "${zx_run_out}")
list(LENGTH reference frames)
if(NOT pictures EQUAL frames OR frames EQUAL 0)
  message(FATAL_ERROR "encode_y4m: ${pictures} pictures decoded at 500 kbit/s, the source has ${frames}")
endif()
message(STATUS "examples: ${stream} decoded and ${source} encoded as zxhost does; ${pictures} pictures at 500 kbit/s")
