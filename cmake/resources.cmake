# velmora_embed_resources(<target> TYPE <type> NAME <name> FILE <file> [TYPE ... NAME ... FILE ...])
# Compiles files into <target>'s resource table, found at run time by type and name.
function(velmora_embed_resources target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR rem "${n} % 6")
  if(NOT rem EQUAL 0)
    message(FATAL_ERROR "velmora_embed_resources: expected TYPE/NAME/FILE triples")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  set(triples "")
  set(files "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 6)
    math(EXPR it "${i} + 1")
    math(EXPR in "${i} + 3")
    math(EXPR if_ "${i} + 5")
    list(GET args ${it} rtype)
    list(GET args ${in} rname)
    list(GET args ${if_} rfile)
    get_filename_component(rfile "${rfile}" ABSOLUTE)
    list(APPEND triples "${rtype}|${rname}|${rfile}")
    list(APPEND files "${rfile}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DTRIPLES=${triples}"
            -P "${VELMORA_RESOURCE_SCRIPT}"
    DEPENDS ${files} "${VELMORA_RESOURCE_SCRIPT}"
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
set(VELMORA_RESOURCE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake" CACHE INTERNAL "")
