# A module of our own, built as the project builds them (a shared object named
# like a DLL, nothing of platform/ linked), beside the test program so that a
# bare name finds it.
add_library(win_library_test_module MODULE ${dir}/win_library_test_module.cpp)
set_target_properties(win_library_test_module PROPERTIES
  PREFIX "" OUTPUT_NAME Test_Module SUFFIX ".dll"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(win_library_test_module PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(win_library_test_module PRIVATE -Wl,--no-undefined)
add_dependencies(${target} win_library_test_module)
