# The help file KTX.HLP of both builds: tools/make_help.py makes it from
# its text source admin/ktxhlp.txt, into the build directory, beside the
# module (host) or the DLL (windows), like the install file ktxmon.reg
# whose "Dir" names the folder that holds both.  Without python3 the help
# file is not made, and the test that reads it back says so.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(KTX_HELP_FILE ${CMAKE_BINARY_DIR}/KTX.HLP)
  add_custom_command(OUTPUT ${KTX_HELP_FILE}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make_help.py
              ${CMAKE_SOURCE_DIR}/admin/ktxhlp.txt ${KTX_HELP_FILE}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_help.py ${CMAKE_SOURCE_DIR}/admin/ktxhlp.txt
      COMMENT "Making the help file KTX.HLP")
  add_custom_target(ktxhelp ALL DEPENDS ${KTX_HELP_FILE})
else()
  message(STATUS "python3 not found: the help file KTX.HLP is not made")
endif()
