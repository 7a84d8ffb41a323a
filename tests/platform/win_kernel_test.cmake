# The program carries its own resource table (the game's is empty): a binary fixture with every
# byte value, a name with a folder part, a file larger than one read chunk of the generator, and
# an empty file.
set(win_kernel_test_empty "${CMAKE_CURRENT_BINARY_DIR}/win_kernel_test_empty.bin")
if(NOT EXISTS "${win_kernel_test_empty}")
  file(WRITE "${win_kernel_test_empty}" "")
endif()
velmora_embed_resources(${target}
  TYPE IMAGE NAME tree1 FILE ${VELMORA_FIXTURES}/resources/bytes.bin
  TYPE XFILE NAME sub\\model FILE ${VELMORA_FIXTURES}/resources/model.x
  TYPE IMAGE NAME top FILE ${VELMORA_TESTDATA}/x/top.tga
  TYPE WAVE NAME empty FILE ${win_kernel_test_empty})
