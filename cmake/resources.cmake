# The compiled resources of the module on the host.
#
# admin/ktxmon.rc is compiled with mingw-w64's windres (the resource
# compiler of the windows build) into a .res file, and the .res bytes are
# turned into a generated source that registers them with the host's window
# manager when the module is loaded.  LoadStringA and DialogBoxParamA on the
# module's instance read the very templates and string blocks that the
# windows DLL links.  Sets KTX_RESOURCE_SOURCES.
#
# Run as a script (cmake -P) with KTX_RES_IN and KTX_RES_OUT, it does the
# .res to source step.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${KTX_RES_IN} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  file(WRITE ${KTX_RES_OUT}.tmp
"/* Generated from admin/ktxmon.rc by cmake/resources.cmake: do not edit. */
#include <stddef.h>

namespace sim {
int RegisterModuleResources(const void *anchor, const unsigned char *res, size_t size);
}

/* The compiled resource file (.res) of the module. */
static const unsigned char KtxResBytes[${size}] = {
    ${bytes}
};

/* Registered at load time under the module that holds these bytes; the
 * symbol is kept by the linker even from a static library. */
extern \"C\" const int KtxModuleResources =
    sim::RegisterModuleResources(KtxResBytes, KtxResBytes, sizeof KtxResBytes);
")
  file(RENAME ${KTX_RES_OUT}.tmp ${KTX_RES_OUT})
  return()
endif()

find_program(KTX_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)

set(KTX_RES_FILE ${CMAKE_BINARY_DIR}/generated/ktxmon.res)
set(KTX_RES_SOURCE ${CMAKE_BINARY_DIR}/generated/ktxmon_res.cpp)
add_custom_command(
  OUTPUT ${KTX_RES_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${KTX_WINDRES} -I${CMAKE_SOURCE_DIR}/admin -O res -i ${KTX_RC} -o ${KTX_RES_FILE}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/admin
  DEPENDS ${KTX_RC} ${CMAKE_SOURCE_DIR}/admin/resource.h ${CMAKE_SOURCE_DIR}/admin/ktxmon.ico
  COMMENT "Compiling admin/ktxmon.rc with windres"
  VERBATIM)
add_custom_command(
  OUTPUT ${KTX_RES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DKTX_RES_IN=${KTX_RES_FILE} -DKTX_RES_OUT=${KTX_RES_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${KTX_RES_FILE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the compiled resources"
  VERBATIM)
set(KTX_RESOURCE_SOURCES ${KTX_RES_SOURCE})

# The tests link the system as a static library: keep the resource object
# (nothing else refers to it) once the library target exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  target_link_options ktxsys INTERFACE "LINKER:--undefined=KtxModuleResources")
