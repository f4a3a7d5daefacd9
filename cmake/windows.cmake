# The windows build: ktxmon.dll from the system's sources and admin/ktxmon.rc.
#
# No C runtime and no libstdc++: the DLL supplies its own memset/memcpy
# (monitor/crt.cpp) and imports only Windows 9x system DLLs.  The PE header
# asks for OS and subsystem version 4.0 so that Windows 95 loads it, and the
# module carries no TLS directory (per-thread state uses the TLS slot API).
enable_language(RC)

set(KTX_WIN_CXX_FLAGS
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
    -fno-stack-protector -march=i486 -O2 -Wall -Wno-unused-parameter)

# The system's layers (cmake/system.cmake), each compiled with the flags
# above, and the DLL made of all their objects and the resources.
set(KTX_PLATFORM_TARGET "")
include(${CMAKE_SOURCE_DIR}/cmake/system.cmake)
foreach(layer ${KTX_SYSTEM_LAYERS})
  target_compile_options(${layer} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KTX_WIN_CXX_FLAGS}>)
endforeach()

add_library(ktxmon SHARED ${KTX_RC} ${CMAKE_SOURCE_DIR}/cmake/ktxmon.def)
target_link_libraries(ktxmon PRIVATE ${KTX_SYSTEM_LAYERS})
target_include_directories(ktxmon PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(ktxmon PROPERTIES PREFIX "" OUTPUT_NAME ktxmon SUFFIX ".dll")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_C_STANDARD_LIBRARIES "")
target_link_options(ktxmon PRIVATE
    -nostdlib -Wl,--entry,_DllEntryPoint@12
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4,--minor-os-version,0
    -Wl,--major-subsystem-version,4,--minor-subsystem-version,0
    -Wl,--disable-dynamicbase,--disable-nxcompat)
target_link_libraries(ktxmon PRIVATE kernel32 user32 advapi32 comctl32 winspool mpr wsock32 gcc)

# The gate: exports, imports, the common controls of the dialogs, TLS
# directory and PE versions.
add_custom_command(TARGET ktxmon POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env WINDRES=${CMAKE_RC_COMPILER}
            ${CMAKE_SOURCE_DIR}/cmake/check-dll.sh $<TARGET_FILE:ktxmon> ${CMAKE_SOURCE_DIR}/cmake/win9x-imports.txt
    COMMENT "Checking ktxmon.dll for Windows 9x")

# The install file goes beside the DLL, for installing by hand: copy both
# to the machine, put the DLL in the SYSTEM folder and import the file with
# regedit.  The set-up program below does all of it for a person.
add_custom_command(TARGET ktxmon POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/admin/ktxmon.reg $<TARGET_FILE_DIR:ktxmon>/ktxmon.reg
    COMMENT "Copying the install file ktxmon.reg")

# The Windows stage's harness and stub winspool.drv (run by tools/wine-test.sh).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)

# The set-up program KTXSETUP.EXE, built like the DLL (no C runtime, its
# own entry point, PE version 4.0) and passing the same gate.
add_executable(ktxsetup WIN32 ${CMAKE_SOURCE_DIR}/setup/setup.cpp ${CMAKE_SOURCE_DIR}/monitor/crt.cpp
               ${CMAKE_SOURCE_DIR}/setup/setup.rc)
target_include_directories(ktxsetup PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/setup)
target_compile_options(ktxsetup PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KTX_WIN_CXX_FLAGS}>)
set_target_properties(ktxsetup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_options(ktxsetup PRIVATE
    -nostdlib -Wl,--entry,_SetupMain@0
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4,--minor-os-version,0
    -Wl,--major-subsystem-version,4,--minor-subsystem-version,0
    -Wl,--disable-dynamicbase,--disable-nxcompat)
target_link_libraries(ktxsetup PRIVATE kernel32 user32 advapi32 winspool gcc)
add_custom_command(TARGET ktxsetup POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-dll.sh --exe $<TARGET_FILE:ktxsetup> ${CMAKE_SOURCE_DIR}/cmake/win9x-imports.txt
    COMMENT "Checking ktxsetup.exe for Windows 9x")
add_dependencies(ktxsetup ktxmon)
if(TARGET ktxhelp)
  add_dependencies(ktxsetup ktxhelp)
endif()
