// The basic Win32 types live at the bottom of platform/ so that every
// sub-API's records can be made of them.
#pragma once

#include "platform/base/windef.h"
