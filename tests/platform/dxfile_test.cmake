# The compressed fixtures are made in the test with zlib; the binary cube is also embedded as a
# resource of type XFILE.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
velmora_embed_resources(${target}
  TYPE XFILE NAME cube FILE ${VELMORA_TESTDATA}/x/test_cube_binary.x)
