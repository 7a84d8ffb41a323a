// TWDirectX: the error text, the common error routine, the application's
// exception handler and the log file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dxlayer/WDX.h"
#include "platform/d3d/d3derr.h"
#include "platform/dinput/dinput.h"
#include "platform/dsound/dsound.h"
#include "platform/vcl/forms.h"
#include "platform/win/files.h"
#include "platform/win/window.h"

void TWDirectX::BuildErrorText(TdxErrorKind Kind, const std::string& Msg, HRESULT Code,
                               std::string& Text) {
    std::string description;
    switch (Kind) {
        case dxerrNone:
            break;
        case dxerrDirectDraw:
            description = DirectDrawErrorText(Code);
            break;
        case dxerrDirectSound:
            description = DirectSoundErrorText(Code);
            break;
        case dxerrDirectInput:
            description = DirectInputErrorText(Code);
            break;
        case dxerrDirect3D:
            description = Direct3DErrorText(Code);
            break;
    }
    Text = Msg + "\r" + description;
}

void TWDirectX::RaiseError(TdxErrorKind Kind, const std::string& Msg, HRESULT Code) {
    std::string text;
    BuildErrorText(Kind, Msg, Code, text);
    if (LogType != dxlogNone) {
        // A log that cannot be written must not swallow the error it was to
        // record: the stop, LastError and the exception still follow.
        try {
            WriteLog(text);
        } catch (const Exception&) {
        }
    }
    // Inside StartAll the start tears down by its own stages once the
    // exception reaches it; stopping here would leave later steps (and a
    // component that catches its own error) running on a stopped engine.
    if (!ExceptionIgnore && FStartStage != 1 && !FStopping) {
        try {
            StopAll();
        } catch (...) {
        }
    }
    LastError = text;
    throw Exception(text);
}

void TWDirectX::WriteLog(const std::string& Msg) {
    const std::string name = ResolvePath(ExtractFilePath(Application->ExeName()) + LogFile);
    // "a" creates a missing file and appends to an existing one.
    std::FILE* file = std::fopen(name.c_str(), "ab");
    if (file == nullptr) {
        const int error = errno;
        throw EInOutError("I/O error " + std::to_string(error) + ": " + std::strerror(error),
                          error);
    }
    const std::string line = DateTimeToStr(Now()) + " " + Msg + "\r\n";
    const size_t written = std::fwrite(line.data(), 1, line.size(), file);
    const int writeError = written == line.size() ? 0 : errno;
    // Closed in every case; a failed flush on close counts as a failed write.
    const int closeResult = std::fclose(file);
    const int error = writeError != 0 ? writeError : (closeResult != 0 ? errno : 0);
    if (written != line.size() || closeResult != 0) {
        throw EInOutError("I/O error " + std::to_string(error) + ": " + std::strerror(error),
                          error);
    }
}

void TWDirectX::Progress(const std::string& Msg) {
    if (LogType != dxlogAll) {
        return;
    }
    try {
        WriteLog(Msg);
    } catch (const Exception&) {
    }
}

void TWDirectX::AppException(TObject*, Exception& E) {
    if (FRefused || Designing()) {
        return;
    }
    if (!ExceptionIgnore && FFormStyleChanged) {
        GiveFormBack();
    }
    if (OnException) {
        OnException(this);
    }
    if (ExceptionIgnore) {
        return;
    }
    // An exception that reaches the loop while StartAll processes messages is
    // shown, but the start's own teardown stays in charge of the stages.
    if (FStartStage != 1) {
        StopAll();
    }
    const std::string text = LastError + "\r" + E.Message;
    // Shown once: a later exception that does not come from RaiseError must
    // not be shown below this stale text.
    LastError.clear();
    Application->MessageBox(text, "Exception", MB_ICONERROR | MB_OK);
}
