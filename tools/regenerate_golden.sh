#!/bin/sh
# Rewrites every golden image of the tests from the current code, after a
# deliberate change of what is drawn. Look at each rewritten image (git diff
# shows which) before committing it. CI never sets VELMORA_UPDATE_GOLDEN.
# Usage: tools/regenerate_golden.sh [build-dir]
set -e
cd "$(dirname "$0")/.."
build="${1:-build}"
programs="platform_d3d_rasterizer_test dxlayer_d3d_device_golden_test platform_win_gdi_test
  dxlayer_WDX_surface_test dxlayer_WDX_xfile_test dxlayer_WDX_shapes_golden_test dxlayer_D3DEngine_test game_render_scene_test
  platform_vcl_controls_test game_startscreen_test"
# shellcheck disable=SC2086
cmake --build "$build" --target $programs
# Where ctest runs them: pictures a test writes for looking at stay there.
for program in $programs; do
    (cd "$build/tests" && VELMORA_UPDATE_GOLDEN=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        "./$program" --gtest_brief=1)
done
git status --short tests/fixtures
