# Run by the install step: compiles the helper path of the pkg-config package with the prefix
# being installed to (CMAKE_INSTALL_PREFIX here is the one of `cmake --install --prefix`, and
# file(INSTALL) stages under DESTDIR), and installs it as libzx_helper_path_pkgconfig.a.
# Takes ZX_HELPER_RELPATH, ZX_LIBDIR, ZX_WORK, ZX_CXX and ZX_AR from the install rules.
set(helper "${CMAKE_INSTALL_PREFIX}/${ZX_HELPER_RELPATH}")
string(REPLACE "\\" "\\\\" helper "${helper}")
string(REPLACE "\"" "\\\"" helper "${helper}")
file(MAKE_DIRECTORY ${ZX_WORK})
file(WRITE ${ZX_WORK}/helper_path.cc
"// Made by the install step: the decode helper under the prefix installed to.
namespace zx {
const char* DefaultDecodeHelperPath();
const char* DefaultDecodeHelperPath() { return \"${helper}\"; }
}  // namespace zx
")
file(REMOVE ${ZX_WORK}/libzx_helper_path_pkgconfig.a)
execute_process(COMMAND ${ZX_CXX} -O2 -fPIC -c helper_path.cc -o helper_path.o
                WORKING_DIRECTORY ${ZX_WORK} RESULT_VARIABLE rc)
if(rc EQUAL 0)
  execute_process(COMMAND ${ZX_AR} rcs libzx_helper_path_pkgconfig.a helper_path.o
                  WORKING_DIRECTORY ${ZX_WORK} RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the helper path of the pkg-config package could not be compiled")
endif()
file(INSTALL ${ZX_WORK}/libzx_helper_path_pkgconfig.a
     DESTINATION ${CMAKE_INSTALL_PREFIX}/${ZX_LIBDIR})
