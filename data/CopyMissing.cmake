# Copies every file of SRC_DIR into DST_DIR unless DST_DIR already holds one of that name.
file(GLOB _files ${SRC_DIR}/*)
foreach(_file ${_files})
  get_filename_component(_name ${_file} NAME)
  if(NOT EXISTS ${DST_DIR}/${_name})
    file(COPY ${_file} DESTINATION ${DST_DIR})
  endif()
endforeach()
