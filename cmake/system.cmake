# The system's layers, one target each, for both builds.
#
#   ktx_monitor   monitor/entry.cpp: the monitor table, on top of all
#   ktx_job       job/: StartDocPort to EndDocPort, the job's status
#   ktx_admin     admin/: AddPort, ConfigurePort, the browse dialog
#   ktx_lpr       lpr/: the delivery of an LPR job
#   ktx_enum      monitor/enumports.cpp: EnumPorts, DeletePort, the scan
#   ktx_ports     the port list, its settings and our small runtime
#
# Each is an OBJECT library that links the layers it calls.  A target
# defines KTX_LAYER_<NAME> for itself and for the targets that link it,
# and every layer's header refuses to compile without its definition, so
# a call against the layering (say, from lpr/ into job/job.h) does not
# build.  KTX_SYSTEM_LAYER marks the system's own sources, which the
# check binds; the tests and tools include what they drive.
#
# Sets KTX_SYSTEM_LAYERS, every layer target, for the module and the
# tests' static library, which take all their objects.

# On the host each layer below the top is also linked on its own, with
# the objects of the layers it names and the platform, refusing any
# undefined symbol (<layer>_closed): a call that a hand-written
# declaration slips past the headers' check fails there.
function(ktx_layer name macro)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} OBJECT ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC KTX_LAYER_${macro} PRIVATE KTX_SYSTEM_LAYER)
  target_link_libraries(${name} PUBLIC ${L_LINKS})
  set(closure ${name})
  foreach(dep ${L_LINKS})
    if(DEFINED KTX_CLOSURE_${dep})
      list(APPEND closure ${KTX_CLOSURE_${dep}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(KTX_CLOSURE_${name} ${closure} PARENT_SCOPE)
  if(KTX_PLATFORM_TARGET AND NOT name STREQUAL "ktx_monitor")
    set(objects "")
    foreach(layer ${closure})
      list(APPEND objects $<TARGET_OBJECTS:${layer}>)
    endforeach()
    add_library(${name}_closed SHARED ${objects})
    target_link_libraries(${name}_closed PRIVATE ${KTX_PLATFORM_TARGET})
    target_link_options(${name}_closed PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

ktx_layer(ktx_ports PORTS SOURCES
    ${CMAKE_SOURCE_DIR}/monitor/crt.cpp
    ${CMAKE_SOURCE_DIR}/monitor/portlist.cpp
    ${CMAKE_SOURCE_DIR}/monitor/settings.cpp
    LINKS ${KTX_PLATFORM_TARGET})
ktx_layer(ktx_enum ENUM SOURCES
    ${CMAKE_SOURCE_DIR}/monitor/enumports.cpp
    LINKS ktx_ports)
ktx_layer(ktx_lpr LPR SOURCES
    ${CMAKE_SOURCE_DIR}/lpr/submit.cpp
    ${CMAKE_SOURCE_DIR}/lpr/wire.cpp
    ${CMAKE_SOURCE_DIR}/lpr/raw.cpp
    ${CMAKE_SOURCE_DIR}/lpr/ipp_answer.cpp
    ${CMAKE_SOURCE_DIR}/lpr/ipp.cpp
    ${CMAKE_SOURCE_DIR}/lpr/control.cpp
    ${CMAKE_SOURCE_DIR}/lpr/srcport.cpp
    ${CMAKE_SOURCE_DIR}/lpr/jobnumber.cpp
    LINKS ktx_ports)
ktx_layer(ktx_job JOB SOURCES
    ${CMAKE_SOURCE_DIR}/job/startdoc.cpp
    ${CMAKE_SOURCE_DIR}/job/portio.cpp
    ${CMAKE_SOURCE_DIR}/job/enddoc.cpp
    ${CMAKE_SOURCE_DIR}/job/jobstatus.cpp
    LINKS ktx_lpr ktx_ports)
ktx_layer(ktx_admin ADMIN SOURCES
    ${CMAKE_SOURCE_DIR}/admin/addport.cpp
    ${CMAKE_SOURCE_DIR}/admin/configport.cpp
    ${CMAKE_SOURCE_DIR}/admin/discovery.cpp
    ${CMAKE_SOURCE_DIR}/admin/standardquery.cpp
    ${CMAKE_SOURCE_DIR}/admin/msgbox.cpp
    LINKS ktx_ports)
ktx_layer(ktx_monitor MONITOR SOURCES
    ${CMAKE_SOURCE_DIR}/monitor/entry.cpp
    LINKS ktx_job ktx_admin ktx_enum ktx_lpr ktx_ports)

set(KTX_SYSTEM_LAYERS ktx_monitor ktx_job ktx_admin ktx_lpr ktx_enum ktx_ports)
