# vexlo_delay_load(<target> <dll name>...)
# Links the target's imports of these DLLs for delayed loading, so that the loader does not look
# for them at start beside the program (where Windows looks first for a DLL that is not one of its
# KnownDLLs); the delay-load hook of common/SystemLibraries.cpp then loads each from the system
# folder. For each DLL a delay-import library of the same name is made from the toolchain's import
# library, and the target's library folder list names its folder first, so that "-l<name>" finds it
# there; other targets keep the ordinary import libraries.
find_program(VEXLO_NM NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm REQUIRED)
find_program(VEXLO_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
find_program(VEXLO_OBJCOPY NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objcopy REQUIRED)

function(vexlo_delay_load target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-delay-imports)
  set(outputs)
  foreach(dll ${ARGN})
    find_library(VEXLO_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
    set(output ${dir}/lib${dll}.a)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DNM=${VEXLO_NM} -DDLLTOOL=${VEXLO_DLLTOOL} -DOBJCOPY=${VEXLO_OBJCOPY}
              -DIMPORT_LIB=${VEXLO_IMPORT_LIB_${dll}}
              -DDLL=${dll}.dll -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/MakeDelayImportLibrary.cmake
      DEPENDS ${VEXLO_IMPORT_LIB_${dll}} ${PROJECT_SOURCE_DIR}/cmake/MakeDelayImportLibrary.cmake
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  # A DLL taken off the list must not leave its delay-import library where "-l<name>" still finds it.
  file(GLOB present ${dir}/lib*.a)
  foreach(library ${present})
    if(NOT library IN_LIST outputs)
      file(REMOVE ${library})
    endif()
  endforeach()
  add_custom_target(${target}_delay_imports DEPENDS ${outputs})
  add_dependencies(${target} ${target}_delay_imports)
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  # Relink when a delay-import library changes.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${outputs})
endfunction()
