# The start form's tests take the data files and the music player's modules
# from the build's run folder.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
add_dependencies(${target} velmora_data)
target_compile_definitions(${target} PRIVATE VELMORA_RUN_DIR="${VELMORA_RUN_DIR}")
