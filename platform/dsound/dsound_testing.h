// What tests of DirectSound's users need: a machine on which DirectSoundCreate
// fails.
#pragma once

#include "platform/dsound/dsound.h"

namespace dsound_testing {

// DirectSoundCreate answers code (and no object) until Reset.
void FailCreate(HRESULT code);
void Reset();

}  // namespace dsound_testing
