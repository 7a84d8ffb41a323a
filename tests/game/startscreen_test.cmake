# The start form's tests take the data files and the music player's modules
# from the build's run folder.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
add_dependencies(${target} velmora_data)
target_compile_definitions(${target} PRIVATE VELMORA_RUN_DIR="${VELMORA_RUN_DIR}")

# The program itself: without a display it says how to get one and ends with 2;
# headless, a replayed click on the quit link ends it normally.
add_test(NAME velmora_without_a_display_says_how
  COMMAND sh -c "out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u VELMORA_HEADLESS -u SDL_VIDEODRIVER \"$0\" 2>&1); rc=$?; echo \"$out\"; test $rc -eq 2 && echo \"$out\" | grep -q 'needs a display.*xvfb-run'"
    $<TARGET_FILE:velmora>)
add_test(NAME velmora_headless_quits_from_its_menu
  COMMAND ${CMAKE_COMMAND} -E env VELMORA_HEADLESS=1 SDL_AUDIODRIVER=dummy
    VELMORA_DXPLAY_ENUM_ADDRESS=127.0.0.1
    VELMORA_REPLAY=${VELMORA_FIXTURES}/startscreen/hover_and_quit.replay $<TARGET_FILE:velmora>)
set_tests_properties(velmora_headless_quits_from_its_menu PROPERTIES TIMEOUT 30)
