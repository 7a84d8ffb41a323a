# The player loads its two modules and the music from the program's folder.
add_dependencies(${target} velmora_data velmora_player_modules)
target_compile_definitions(${target} PRIVATE VELMORA_RUN_DIR="${VELMORA_RUN_DIR}")
