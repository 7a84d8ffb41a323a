# Reads the sources themselves and the order platform/CMakeLists.txt wrote.
target_compile_definitions(${target} PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VELMORA_PLATFORM_ORDER_FILE="${VELMORA_PLATFORM_ORDER_FILE}")
