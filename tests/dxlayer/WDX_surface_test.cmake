# The fast pixel writer checks its lock and bounds with assertions, which the
# default (release) build leaves out: this program links a copy of the layer
# compiled with assertions, so that its death test runs in every build.
if(NOT TARGET velmora_dxlayer_asserting)
  get_target_property(asserting_sources velmora_dxlayer SOURCES)
  get_target_property(asserting_dir velmora_dxlayer SOURCE_DIR)
  set(asserting_paths "")
  foreach(source ${asserting_sources})
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${asserting_dir}/${source}")
    endif()
    list(APPEND asserting_paths "${source}")
  endforeach()
  add_library(velmora_dxlayer_asserting STATIC EXCLUDE_FROM_ALL ${asserting_paths})
  target_include_directories(velmora_dxlayer_asserting PUBLIC
    $<TARGET_PROPERTY:velmora_dxlayer,INCLUDE_DIRECTORIES>)
  target_compile_definitions(velmora_dxlayer_asserting PUBLIC
    $<TARGET_PROPERTY:velmora_dxlayer,COMPILE_DEFINITIONS>)
  target_link_libraries(velmora_dxlayer_asserting PUBLIC
    $<TARGET_PROPERTY:velmora_dxlayer,LINK_LIBRARIES>)
  target_compile_options(velmora_dxlayer_asserting PRIVATE -UNDEBUG)
endif()
set(layer_lib velmora_dxlayer_asserting)
