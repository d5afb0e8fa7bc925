# cmake -DNM=... -DDLLTOOL=... -DOBJCOPY=... -DIMPORT_LIB=<lib<name>.a> -DDLL=<name>.dll -DOUTPUT=<delay lib> -P this
# A delay-import library with every function that the ordinary import library offers. Data
# exports (an __imp_ symbol without a code stub) cannot be delay-loaded and are left out.
execute_process(COMMAND ${NM} -g ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPORT_LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T _[^\n]+" stubs "${symbols}")
set(def "LIBRARY ${DLL}\nEXPORTS\n")
set(count 0)
foreach(stub ${stubs})
  string(REGEX REPLACE "^[0-9a-f]+ T _" "" name "${stub}")
  string(APPEND def "${name}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPORT_LIB}")
endif()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}.def "${def}")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${OUTPUT}.def --dllname ${DLL} --output-delaylib ${OUTPUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
# Each function's member holds its stub in .text, and the function's delay-load slot starts out
# pointing into that stub, which loads the DLL on the first call. GNU ld takes a code section with
# relocations in an import library's member for a plain jump thunk and leaves it out when nothing
# refers to its symbol, as when the code calls the function only through __imp_ (a header that
# declares it dllimport): the slot is then linked as 0. The stubs' sections are therefore flagged
# as data, as dlltool flags the descriptor's own section; a section named .text would stay code,
# so they take a .text$ name, which the default linker script still places in .text.
execute_process(COMMAND ${OBJCOPY} --rename-section .text=.text$delay_stub,contents,alloc,load,readonly,data
                        ${OUTPUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${OBJCOPY} could not rename the stubs' sections in ${OUTPUT}")
endif()
