#include "platform/win/module.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// The object behind the handle; only its address matters. Taking an address is
// a constant initialisation, so HInstance is set before any constructor runs.
HINSTANCE__ gExecutableModule{};

std::string ReadExecutableName() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A result that fills the buffer may have been cut short.
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

HINSTANCE HInstance = &gExecutableModule;

std::string ExecutableName() {
    static const std::string name = ReadExecutableName();
    return name;
}

std::string ExecutableDir() {
    const std::string name = ExecutableName();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
}

DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size) {
    if ((module != nullptr && module != HInstance) || buffer == nullptr || size == 0) {
        return 0;
    }
    const std::string name = ExecutableName();
    // Like Win32: a name that does not fit is cut to size - 1 characters plus
    // the terminator, and the full buffer size is returned.
    if (name.size() >= size) {
        std::memcpy(buffer, name.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return static_cast<DWORD>(name.size());
}
