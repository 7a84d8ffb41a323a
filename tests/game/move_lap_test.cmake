# The lap is driven on the generated data files of the run folder.
add_dependencies(${target} velmora_data)
target_compile_definitions(${target} PRIVATE VELMORA_RUN_DIR="${VELMORA_RUN_DIR}")
