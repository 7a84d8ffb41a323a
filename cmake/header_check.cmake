# Compiles every public header of platform/, dxlayer/ and game/ alone: one
# generated translation unit per header, built with the normal build, so a
# header that leans on what its includer happened to include before it fails
# here first.
function(velmora_header_check)
  set(dirs platform dxlayer game)
  set(headers "")
  foreach(dir ${dirs})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND headers ${found})
  endforeach()
  list(SORT headers)
  set(out_dir ${CMAKE_BINARY_DIR}/header_check)
  set(sources "")
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(src ${out_dir}/${stem}.cpp)
    set(text "#include \"${header}\"\n")
    # Rewrite only on change, so that a configure run rebuilds nothing.
    if(EXISTS ${src})
      file(READ ${src} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${src} ${text})
    endif()
    list(APPEND sources ${src})
  endforeach()
  add_library(velmora_header_check OBJECT ${sources})
  # The game's library carries every include path and definition the three
  # layers' own sources see.
  target_link_libraries(velmora_header_check PRIVATE velmora_game)
endfunction()
