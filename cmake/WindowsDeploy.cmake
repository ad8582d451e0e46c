# The runnable Windows folder, and what ships it.
#
# Included by the cross build (cmake/WindowsBuild.cmake), it adds three targets:
#   windows_deploy (part of every build): puts beside orvanel.exe in bin/ every DLL it needs
#     (found by walking the imports objdump lists, recursively, in the libraries of the cache and
#     MinGW's runtime), the Qt plugins (platforms/qwindows.dll and qoffscreen.dll,
#     sqldrivers/qsqlite.dll) and their DLLs, all as stripped copies, and lists what was put there
#     with the data files in bin/../deploy-files.txt;
#   windows_installer: <build>/Orvanel-<version>-setup.exe by makensis (data/windows/orvanel.nsi),
#     also written as Orvanel_en_setup.exe (English build) or Orvanel_setup.exe (Chinese build);
#   windows_portable_zip: <build>/Orvanel-<version>-portable.zip, the folder with the portable
#     marker.
# Run as a script (cmake -P) it does the work of one of them: DEPLOY_STEP=deploy, nsis or zip.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  foreach(_list SEARCH PLUGINS DATA_FILES COPIES)
    string(REPLACE "|" ";" ${_list} "${${_list}}")
  endforeach()
  # ---- deploy: BIN, PROGRAMS, SEARCH, PLUGINS, DATA_FILES, OBJDUMP, STRIP, LIST
  function(_copy_stripped from to)
    if(EXISTS "${to}" AND NOT "${from}" IS_NEWER_THAN "${to}")
      return()
    endif()
    get_filename_component(_dir "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${_dir}")
    execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${to}" "${from}"
      RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Cannot strip ${from} into ${to}: ${_err}")
    endif()
  endfunction()

  # Where a DLL named by an import lies among the search folders (Windows compares names without
  # regard to case), or empty: the system's own DLLs are not shipped.
  function(_find_dll name out)
    string(TOLOWER "${name}" _wanted)
    foreach(_dir IN LISTS SEARCH)
      file(GLOB _candidates "${_dir}/*.dll" "${_dir}/*.DLL")
      foreach(_candidate IN LISTS _candidates)
        get_filename_component(_base "${_candidate}" NAME)
        string(TOLOWER "${_base}" _base)
        if(_base STREQUAL _wanted)
          set(${out} "${_candidate}" PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endforeach()
    set(${out} "" PARENT_SCOPE)
  endfunction()

  function(_imports file out)
    execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE _dump
      RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${_err}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" _lines "${_dump}")
    set(_names)
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^DLL Name: " "" _name "${_line}")
      string(STRIP "${_name}" _name)
      list(APPEND _names "${_name}")
    endforeach()
    set(${out} "${_names}" PARENT_SCOPE)
  endfunction()

  if(DEPLOY_STEP STREQUAL "deploy")
    set(_shipped)  # paths relative to BIN
    set(_queue)
    foreach(_program IN LISTS PROGRAMS)
      if(EXISTS "${BIN}/${_program}")
        list(APPEND _shipped "${_program}")
        list(APPEND _queue "${BIN}/${_program}")
      endif()
    endforeach()
    # PLUGINS: "<folder>/<file>" below the Qt plugin folder, kept in the same folder beside the
    # executable, where Qt looks first.
    foreach(_plugin IN LISTS PLUGINS)
      _copy_stripped("${PLUGIN_DIR}/${_plugin}" "${BIN}/${_plugin}")
      list(APPEND _shipped "${_plugin}")
      list(APPEND _queue "${PLUGIN_DIR}/${_plugin}")
    endforeach()
    set(_seen)
    while(_queue)
      list(POP_FRONT _queue _file)
      _imports("${_file}" _names)
      foreach(_name IN LISTS _names)
        string(TOLOWER "${_name}" _key)
        if(_key IN_LIST _seen)
          continue()
        endif()
        list(APPEND _seen "${_key}")
        _find_dll("${_name}" _found)
        if(_found)
          get_filename_component(_base "${_found}" NAME)
          _copy_stripped("${_found}" "${BIN}/${_base}")
          list(APPEND _shipped "${_base}")
          list(APPEND _queue "${_found}")
        endif()
      endforeach()
    endwhile()
    foreach(_data IN LISTS DATA_FILES)
      if(EXISTS "${BIN}/${_data}")
        list(APPEND _shipped "${_data}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _shipped)
    list(SORT _shipped)
    list(JOIN _shipped "\n" _text)
    file(WRITE "${LIST}.new" "${_text}\n")
    file(COPY_FILE "${LIST}.new" "${LIST}" ONLY_IF_DIFFERENT)
    file(REMOVE "${LIST}.new")
    return()
  endif()

  # ---- nsis and zip: BIN, LIST, WORK, OUT, plus NSIS_SCRIPT, MAKENSIS, VERSION, LANGUAGE, ICON,
  # COPIES for nsis
  if(NOT EXISTS "${LIST}")
    message(FATAL_ERROR "${LIST} is missing: build the windows_deploy target first")
  endif()
  file(STRINGS "${LIST}" _files)
  # The offscreen platform is for the tests that run bin/ as it is; users have a screen.
  list(REMOVE_ITEM _files platforms/qoffscreen.dll)
  if(NOT "orvanel.exe" IN_LIST _files)
    message(WARNING "${BIN}/orvanel.exe is not built: ${OUT} ships without the program")
  endif()
  # What ships, copied apart from bin/, where a portable run leaves the user's own files.
  file(REMOVE_RECURSE "${WORK}")
  set(_stage "${WORK}/Orvanel")
  set(_dirs)
  foreach(_file IN LISTS _files)
    get_filename_component(_dir "${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_stage}/${_dir}")
    file(COPY_FILE "${BIN}/${_file}" "${_stage}/${_file}")
    if(_dir)
      list(APPEND _dirs "${_dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _dirs)

  if(DEPLOY_STEP STREQUAL "zip")
    file(WRITE "${_stage}/portable" "")
    file(REMOVE "${OUT}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip -- Orvanel
      WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Cannot write ${OUT}")
    endif()
  elseif(DEPLOY_STEP STREQUAL "nsis")
    # The uninstaller removes exactly what was installed, so a folder the user chose that holds
    # other files keeps them.
    set(_install)
    set(_uninstall)
    foreach(_file IN LISTS _files)
      string(REPLACE "/" "\\" _win "${_file}")
      get_filename_component(_dir "${_file}" DIRECTORY)
      string(REPLACE "/" "\\" _windir "${_dir}")
      string(APPEND _install "  SetOutPath \"$INSTDIR\\${_windir}\"\n")
      string(APPEND _install "  File \"Orvanel\\${_win}\"\n")
      string(APPEND _uninstall "  Delete \"$INSTDIR\\${_win}\"\n")
    endforeach()
    foreach(_dir IN LISTS _dirs)
      string(REPLACE "/" "\\" _windir "${_dir}")
      string(APPEND _uninstall "  RMDir \"$INSTDIR\\${_windir}\"\n")
    endforeach()
    file(WRITE "${WORK}/install-files.nsh" "${_install}")
    file(WRITE "${WORK}/uninstall-files.nsh" "${_uninstall}")
    file(COPY_FILE "${ICON}" "${WORK}/orvanel.ico")
    execute_process(COMMAND "${MAKENSIS}" -V2 -NOCD -INPUTCHARSET UTF8 "-DVERSION=${VERSION}"
      "-DLANGUAGE=${LANGUAGE}" "-DOUTFILE=${OUT}" "${NSIS_SCRIPT}"
      WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "makensis failed on ${NSIS_SCRIPT}")
    endif()
    foreach(_copy IN LISTS COPIES)
      file(COPY_FILE "${OUT}" "${_copy}")
    endforeach()
  else()
    message(FATAL_ERROR "DEPLOY_STEP must be deploy, nsis or zip")
  endif()
  return()
endif()

# ---- included by the cross build
find_program(ORVANEL_MINGW_OBJDUMP NAMES ${ORVANEL_MINGW_TRIPLE}-objdump REQUIRED)
find_program(ORVANEL_MINGW_STRIP NAMES ${ORVANEL_MINGW_TRIPLE}-strip REQUIRED)
find_program(ORVANEL_MAKENSIS NAMES makensis)

# MinGW's own runtime: libstdc++-6.dll and libgcc_s_seh-1.dll beside the compiler's libraries,
# libwinpthread-1.dll in the sysroot.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _orvanel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_orvanel_gcc_dir "${_orvanel_libstdcxx}" DIRECTORY)
set(ORVANEL_DEPLOY_SEARCH
  ${ORVANEL_WINDOWS_QT}/bin ${ORVANEL_WINDOWS_CURL}/bin ${ORVANEL_WINDOWS_QTKEYCHAIN}/bin
  ${_orvanel_gcc_dir} /usr/${ORVANEL_MINGW_TRIPLE}/lib)
set(ORVANEL_DEPLOY_PLUGINS
  platforms/qwindows.dll platforms/qoffscreen.dll sqldrivers/qsqlite.dll)
file(GLOB ORVANEL_DEPLOY_DATA RELATIVE ${CMAKE_SOURCE_DIR}/data/files CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/data/files/*)
list(APPEND ORVANEL_DEPLOY_DATA server.txt)
set(ORVANEL_DEPLOY_LIST ${CMAKE_BINARY_DIR}/deploy-files.txt)

# Lists travel to the script "|"-separated.
string(REPLACE ";" "|" _orvanel_search "${ORVANEL_DEPLOY_SEARCH}")
string(REPLACE ";" "|" _orvanel_plugins "${ORVANEL_DEPLOY_PLUGINS}")
string(REPLACE ";" "|" _orvanel_data "${ORVANEL_DEPLOY_DATA}")
add_custom_target(windows_deploy ALL
  COMMAND ${CMAKE_COMMAND} -DDEPLOY_STEP=deploy -DBIN=${ORVANEL_BIN_DIR} -DPROGRAMS=orvanel.exe
    "-DSEARCH=${_orvanel_search}" -DPLUGIN_DIR=${ORVANEL_WINDOWS_QT}/plugins
    "-DPLUGINS=${_orvanel_plugins}" "-DDATA_FILES=${_orvanel_data}"
    -DOBJDUMP=${ORVANEL_MINGW_OBJDUMP} -DSTRIP=${ORVANEL_MINGW_STRIP} -DLIST=${ORVANEL_DEPLOY_LIST}
    -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Putting the DLLs orvanel.exe needs beside it in ${ORVANEL_BIN_DIR}"
  VERBATIM)

set(ORVANEL_SETUP ${CMAKE_BINARY_DIR}/Orvanel-${PROJECT_VERSION}-setup.exe)
if(ORVANEL_UI_LANGUAGE STREQUAL "cn")
  set(_orvanel_update_name Orvanel_setup.exe)
else()
  set(_orvanel_update_name Orvanel_en_setup.exe)
endif()
add_custom_target(windows_installer
  COMMAND ${CMAKE_COMMAND} -DDEPLOY_STEP=nsis -DBIN=${ORVANEL_BIN_DIR} -DLIST=${ORVANEL_DEPLOY_LIST}
    -DWORK=${CMAKE_BINARY_DIR}/installer -DOUT=${ORVANEL_SETUP}
    -DNSIS_SCRIPT=${CMAKE_SOURCE_DIR}/data/windows/orvanel.nsi -DMAKENSIS=${ORVANEL_MAKENSIS}
    -DVERSION=${PROJECT_VERSION} -DLANGUAGE=${ORVANEL_UI_LANGUAGE}
    -DICON=${CMAKE_SOURCE_DIR}/data/windows/orvanel.ico
    -DCOPIES=${CMAKE_BINARY_DIR}/${_orvanel_update_name}
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS windows_deploy
  COMMENT "Building ${ORVANEL_SETUP} with makensis"
  VERBATIM)
add_custom_target(windows_portable_zip
  COMMAND ${CMAKE_COMMAND} -DDEPLOY_STEP=zip -DBIN=${ORVANEL_BIN_DIR} -DLIST=${ORVANEL_DEPLOY_LIST}
    -DWORK=${CMAKE_BINARY_DIR}/portable-zip
    -DOUT=${CMAKE_BINARY_DIR}/Orvanel-${PROJECT_VERSION}-portable.zip
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS windows_deploy
  COMMENT "Building the portable zip"
  VERBATIM)

# The folder is made after the program is linked, once every target is known.
function(_orvanel_deploy_after_program)
  if(TARGET orvanel)
    add_dependencies(windows_deploy orvanel)
  endif()
  if(TARGET orvanel_data)
    add_dependencies(windows_deploy orvanel_data)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orvanel_deploy_after_program)
