# Starts the session driver as separate processes.
add_dependencies(${target} velmora_dxplay_driver)
target_compile_definitions(${target} PRIVATE DXPLAY_DRIVER="$<TARGET_FILE:velmora_dxplay_driver>")
