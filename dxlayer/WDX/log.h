// The components' progress lines, written only when the engine logs everything.
#pragma once

#include <string>

#include "dxlayer/WDX/wdirectx.h"
#include "platform/vcl/sysutils.h"

inline void LogAll(TWDirectX* DX, const std::string& Msg) {
    if (DX != nullptr && DX->LogType == dxlogAll) {
        DX->WriteLog(Msg);
    }
}

// For a start or a stop, which a log that cannot be written must not break.
inline void LogAllQuietly(TWDirectX* DX, const std::string& Msg) {
    try {
        LogAll(DX, Msg);
    } catch (const Exception&) {
    }
}
