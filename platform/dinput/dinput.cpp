/*
 * Answers keyboard and mouse reads in the DirectInput 7 manner by polling the backend at the
 * moment of the read; nothing is queued in between. A caller gets the root object from
 * DirectInputCreateEx and a device from CreateDevice, then has to set a data format and acquire
 * before GetDeviceState answers. Each device keeps its own record of format, window and acquired
 * state and copies it into one process-wide record, where the testing functions read it. The same
 * shared object holds injected result codes, which some calls look up before doing their work.
 */
#include "platform/dinput/dinput.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/dinput/dinput_testing.h"

namespace {

// Object tables of the predefined formats: the first `wide` objects take 4
// bytes each, the rest (buttons, keys) one.
std::vector<DIOBJECTDATAFORMAT> Objects(int count, int wide) {
    // Offsets run on without gaps: Objects(7, 3) gives 0, 4 and 8 for the axes and 12 to 15 for
    // the buttons, 16 bytes in all. That total must agree with the dwDataSize in the matching c_df
    // constant.
    std::vector<DIOBJECTDATAFORMAT> out(static_cast<size_t>(count));
    DWORD ofs = 0;
    for (int i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)].dwOfs = ofs;
        ofs += i < wide ? 4 : 1;
    }
    return out;
}

const std::vector<DIOBJECTDATAFORMAT>& KeyboardObjects() {
    // Built on first use and never changed afterwards, so the data() pointer that c_dfDIKeyboard
    // keeps stays valid.
    static const auto objects = Objects(256, 0);
    return objects;
}
// Three axes, then four buttons.
const std::vector<DIOBJECTDATAFORMAT>& MouseObjects() {
    static const auto objects = Objects(7, 3);
    return objects;
}
// Six axes, two sliders and four POVs, then 32 buttons.
const std::vector<DIOBJECTDATAFORMAT>& JoystickObjects() {
    static const auto objects = Objects(44, 12);
    return objects;
}

// Test state shared by all devices, guarded by lock. last is a single record, overwritten by
// whichever device was created or published most recently.
struct Failures {
    std::mutex lock;
    std::map<std::string, HRESULT> calls;
    dinput_testing::DeviceRecord last;
    int created = 0;
};
Failures& F() {
    static Failures f;
    return f;
}
// True if the method has an entry, which is then copied to code; otherwise code is left alone. The
// entry is not used up and answers until Reset. A stored DI_OK counts too: the caller then returns
// it at once without having done its work.
bool Injected(const char* method, HRESULT& code) {
    std::lock_guard<std::mutex> g(F().lock);
    const auto it = F().calls.find(method);
    if (it == F().calls.end()) {
        return false;
    }
    code = it->second;
    return true;
}

enum class Kind { Keyboard, Mouse };

class Device final : public ComObject<IDirectInputDevice7> {
  public:
    Device(Kind kind, const GUID& guid) : kind_(kind) { record_.guid = guid; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectInputDevice7, out);
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        HRESULT code = DI_OK;
        if (Injected("SetDataFormat", code)) {
            return code;
        }
        // Tested before the acquired state, so a malformed format gets DIERR_INVALIDPARAM even
        // while the device is acquired. The object table itself is not looked at.
        if (format == nullptr || format->dwSize != sizeof(DIDATAFORMAT) ||
            format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || format->dwDataSize == 0 ||
            format->dwDataSize % 4 != 0) {
            return DIERR_INVALIDPARAM;
        }
        if (record_.acquired) {
            return DIERR_ACQUIRED;
        }
        // Copies the structure only; rgodf still points at the caller's table.
        record_.format = *format;
        hasFormat_ = true;
        Publish();
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        HRESULT code = DI_OK;
        if (Injected("SetCooperativeLevel", code)) {
            return code;
        }
        const DWORD excl = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD fore = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        // The equality tests reject none of a pair as well as both. 5 (exclusive, foreground)
        // passes; 7 leaves excl at 3 and fails; 1 leaves fore at 0 and fails; 21 has a bit outside
        // the four and fails.
        if ((flags & ~DWORD{15}) != 0 || (excl != DISCL_EXCLUSIVE && excl != DISCL_NONEXCLUSIVE) ||
            (fore != DISCL_FOREGROUND && fore != DISCL_BACKGROUND)) {
            return DIERR_INVALIDPARAM;
        }
        record_.window = window;
        record_.cooperativeLevel = flags;
        Publish();
        return DI_OK;
    }

    HRESULT Acquire() override {
        HRESULT code = DI_OK;
        if (Injected("Acquire", code)) {
            return code;
        }
        if (!hasFormat_) {
            return DIERR_INVALIDPARAM;
        }
        // Only the change to acquired takes a new starting point. Doing so on a repeated Acquire
        // would swallow the motion since the last read.
        if (!record_.acquired) {
            record_.acquired = true;
            const backend::MouseState m = backend::CurrentMouse();
            lastX_ = m.x;
            lastY_ = m.y;
            lastWheel_ = m.wheel;
        }
        Publish();
        return DI_OK;
    }

    HRESULT Unacquire() override {
        record_.acquired = false;
        Publish();
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        if (!record_.acquired) {
            return DIERR_NOTACQUIRED;
        }
        if (data == nullptr || size != record_.format.dwDataSize) {
            return DIERR_INVALIDPARAM;
        }
        // Clearing first lets the code below set only what is down, and leaves zeros in whatever
        // it does not fill.
        std::memset(data, 0, size);
        auto* bytes = static_cast<BYTE*>(data);
        if (kind_ == Kind::Keyboard) {
            for (int vk = 0; vk < 256; ++vk) {
                // The backend is asked by virtual key, while the result is indexed by DIK_ code:
                // with 'A' down, bytes[0x1E] becomes 0x80. 0 means no code, so byte 0 is never
                // set. The size test keeps the write inside a format shorter than 256 bytes.
                const int dik = DikOfVirtualKey(vk);
                if (dik != 0 && static_cast<DWORD>(dik) < size && backend::KeyIsDown(vk)) {
                    bytes[dik] = 0x80;
                }
            }
            return DI_OK;
        }
        const backend::MouseState m = backend::CurrentMouse();
        DIMOUSESTATE s;
        // With x at 100 on the last read and 130 now, lX is 30; a second read without motion gives
        // 0, as each read uses the motion up.
        if ((record_.format.dwFlags & DIDF_RELAXIS) != 0) {
            s.lX = m.x - lastX_;
            s.lY = m.y - lastY_;
            s.lZ = m.wheel - lastWheel_;
        } else {
            s.lX = m.x;
            s.lY = m.y;
            s.lZ = m.wheel;
        }
        // Must come after the differences are taken, or they would all be 0.
        lastX_ = m.x;
        lastY_ = m.y;
        lastWheel_ = m.wheel;
        for (int b = 0; b < 3; ++b) {
            s.rgbButtons[b] = m.buttons[b] ? 0x80 : 0;
        }
        // A format smaller than 16 bytes gets only the leading fields; a larger one keeps its
        // zeros beyond them.
        std::memcpy(bytes, &s, std::min<size_t>(size, sizeof(s)));
        return DI_OK;
    }

  private:
    void Publish() {
        std::lock_guard<std::mutex> g(F().lock);
        F().last = record_;
    }

    Kind kind_;
    dinput_testing::DeviceRecord record_;
    bool hasFormat_ = false;
    int lastX_ = 0, lastY_ = 0, lastWheel_ = 0;
};

class DirectInput final : public ComObject<IDirectInput7> {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwn(iid, IID_IDirectInput7, out);
    }

    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7** out, IUnknown* outer) override {
        if (out == nullptr) {
            return DIERR_INVALIDPARAM;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return DIERR_NOAGGREGATION;
        }
        HRESULT code = DI_OK;
        if (Injected("CreateDevice", code)) {
            return code;
        }
        Kind kind;
        if (IsEqualGUID(guid, GUID_SysKeyboard)) {
            kind = Kind::Keyboard;
        } else if (IsEqualGUID(guid, GUID_SysMouse)) {
            kind = Kind::Mouse;
        } else {
            return DIERR_DEVICENOTREG;
        }
        auto* device = new Device(kind, guid);
        {
            std::lock_guard<std::mutex> g(F().lock);
            // Starts from defaults, so that the previous device's window and format do not show
            // through. Failed calls never get here and are not counted.
            F().last = dinput_testing::DeviceRecord{};
            F().last.guid = guid;
            ++F().created;
        }
        *out = device;
        return DI_OK;
    }
};

}  // namespace

const DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 256, 256, KeyboardObjects().data()};
const DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 16, 7, MouseObjects().data()};
const DIDATAFORMAT c_dfDIJoystick = {
    sizeof(DIDATAFORMAT),    sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 80, 44,
    JoystickObjects().data()};

int DikOfVirtualKey(int vk) {
    // Indexed by letter, since scan codes follow the key rows and not the alphabet: 'A' gives
    // 0x1E, 'Q' (index 16) gives 0x10.
    static const int letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (vk >= 'A' && vk <= 'Z') {
        return letters[vk - 'A'];
    }
    // '0' is handled apart because its code follows that of '9': '1' is 0x02, '9' is 0x0A, '0' is
    // 0x0B.
    if (vk >= '1' && vk <= '9') {
        return DIK_1 + (vk - '1');
    }
    if (vk == '0') {
        return DIK_0;
    }
    // The unbroken run ends with F10 at 0x44, so F11 and F12 go through the switch. F5 (0x74)
    // gives 0x3B + 4 = 0x3F.
    if (vk >= 0x70 && vk <= 0x79) {  // F1..F10
        return DIK_F1 + (vk - 0x70);
    }
    switch (vk) {
        case 0x7A:
            return DIK_F11;
        case 0x7B:
            return DIK_F12;
        case 0x08:
            return DIK_BACK;
        case 0x09:
            return DIK_TAB;
        case 0x0D:
            return DIK_RETURN;
        // Windows' side-neutral Shift, Control and Alt codes (0x10 to 0x12) are reported as the
        // left-hand keys.
        case 0x10:
            return DIK_LSHIFT;
        case 0x11:
            return DIK_LCONTROL;
        case 0x12:
            return DIK_LMENU;
        case 0x1B:
            return DIK_ESCAPE;
        case 0x20:
            return DIK_SPACE;
        case 0x21:
            return DIK_PRIOR;
        case 0x22:
            return DIK_NEXT;
        case 0x23:
            return DIK_END;
        case 0x24:
            return DIK_HOME;
        case 0x25:
            return DIK_LEFT;
        case 0x26:
            return DIK_UP;
        case 0x27:
            return DIK_RIGHT;
        case 0x28:
            return DIK_DOWN;
        case 0x2D:
            return DIK_INSERT;
        case 0x2E:
            return DIK_DELETE;
        default:
            return 0;
    }
}

HRESULT DirectInputCreateEx(HINSTANCE, DWORD version, REFIID iid, void** out, IUnknown* outer) {
    if (!out) {
        return DIERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer) {
        return DIERR_NOAGGREGATION;
    }
    HRESULT failure = DI_OK;
    if (Injected("DirectInputCreateEx", failure)) {
        return failure;
    }
    if (version > DIRECTINPUT_VERSION) {
        return DIERR_BETADIRECTINPUTVERSION;
    }
    if (!IsEqualIID(iid, IID_IDirectInput7)) {
        return DIERR_NOINTERFACE;
    }
    *out = static_cast<IDirectInput7*>(new DirectInput());
    return DI_OK;
}

namespace dinput_testing {

DeviceRecord LastDevice() {
    std::lock_guard<std::mutex> g(F().lock);
    return F().last;
}
int DevicesCreated() {
    std::lock_guard<std::mutex> g(F().lock);
    return F().created;
}
void FailCall(const std::string& method, HRESULT code) {
    std::lock_guard<std::mutex> g(F().lock);
    F().calls[method] = code;
}
void Reset() {
    std::lock_guard<std::mutex> g(F().lock);
    // Only the injected codes go. The last record and the device count carry over, so compare
    // counts before and after.
    F().calls.clear();
}

}  // namespace dinput_testing

std::string DirectInputErrorText(HRESULT code) {
    switch (code) {
        case DI_OK:
            return "The operation completed successfully.";
        case DIERR_DEVICENOTREG:
            return "The device or device instance or effect is not registered with DirectInput.";
        case DIERR_NOTINITIALIZED:
            return "This object has not been initialized.";
        case DIERR_INVALIDPARAM:
            return "An invalid parameter was passed to the returning function, or the object was "
                   "not in a state that admitted the function to be called.";
        case DIERR_OUTOFMEMORY:
            return "The DirectInput subsystem couldn't allocate sufficient memory to complete the "
                   "caller's request.";
        case DIERR_NOINTERFACE:
            return "The specified interface is not supported by the object.";
        case DIERR_UNSUPPORTED:
            return "The function called is not supported at this time.";
        case DIERR_GENERIC:
            return "An undetermined error occurred inside the DirectInput subsystem.";
        case DIERR_OLDDIRECTINPUTVERSION:
            return "The application requires a newer version of DirectInput.";
        case DIERR_BETADIRECTINPUTVERSION:
            return "The application was written for an unsupported prerelease version of "
                   "DirectInput.";
        case DIERR_NOTACQUIRED:
            return "The operation cannot be performed unless the device is acquired.";
        case DIERR_ACQUIRED:
            return "The operation cannot be performed while the device is acquired.";
        case DIERR_NOAGGREGATION:
            return "This object does not support aggregation.";
        default:
            return "Unrecognized Error";
    }
}
