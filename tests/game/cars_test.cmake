# The scene harness draws the generated data files of the run folder and keeps
# its golden images as PNG.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
add_dependencies(${target} velmora_data)
target_compile_definitions(${target} PRIVATE VELMORA_RUN_DIR="${VELMORA_RUN_DIR}")
