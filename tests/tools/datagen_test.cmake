# The data test reads the generated files beside the executable, decodes the
# music with libmpg123 and runs the generator once more to compare its output.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(${target} PRIVATE PkgConfig::MPG123)
add_dependencies(${target} velmora_data)
target_compile_definitions(${target} PRIVATE
  VELMORA_RUN_DIR="${VELMORA_RUN_DIR}" VELMORA_DATAGEN="$<TARGET_FILE:velmora_datagen>")
