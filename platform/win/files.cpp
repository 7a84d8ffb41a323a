#include "platform/win/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "platform/base/ascii.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The first entry of `dir` ("" for the current directory) equal to `element`
// without regard to case, or "" when there is none.
std::string FindNoCase(const std::string& dir, std::string_view element) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        return {};
    }
    std::string found;
    while (const dirent* entry = readdir(d)) {
        if (base_ascii::SameText(entry->d_name, std::string(element))) {
            found = entry->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// The name with "/" separators, runs collapsed and a drive letter turned into
// the root. A trailing separator is kept so that a folder name still ends in one.
std::string Normalise(const std::string& name) {
    std::string_view in = name;
    std::string out;
    out.reserve(in.size() + 1);
    if (in.size() >= 2 && in[1] == ':' &&
        ((in[0] >= 'A' && in[0] <= 'Z') || (in[0] >= 'a' && in[0] <= 'z'))) {
        in.remove_prefix(2);
        out.push_back('/');
    }
    for (char c : in) {
        if (c == '\\') {
            c = '/';
        }
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string ResolvePath(const std::string& name) {
    std::string path = Normalise(name);
    // Most names the program uses exist as written: one lstat and no listing.
    if (path.empty() || Exists(path)) {
        return path;
    }

    std::vector<std::string_view> elements;
    const std::string_view view = path;
    size_t pos = view.front() == '/' ? 1 : 0;
    while (pos < view.size()) {
        size_t end = view.find('/', pos);
        if (end == std::string_view::npos) {
            end = view.size();
        }
        elements.push_back(view.substr(pos, end - pos));
        pos = end + 1;
    }
    const bool trailing = view.back() == '/';

    std::string result = view.front() == '/' ? "/" : "";
    bool found = true;
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string_view element = elements[i];
        std::string next = result;
        if (!next.empty() && next.back() != '/') {
            next.push_back('/');
        }
        const size_t base = next.size();
        next.append(element);
        if (found && element != "." && element != ".." && !Exists(next)) {
            const std::string match = FindNoCase(result, element);
            if (match.empty()) {
                // Nothing below a missing folder can exist: the rest stays as written.
                found = false;
            } else {
                next.replace(base, std::string::npos, match);
            }
        }
        result = std::move(next);
    }
    if (trailing && !result.empty() && result.back() != '/') {
        result.push_back('/');
    }
    return result;
}

bool PathIsFile(const std::string& name) {
    struct stat st {};
    return !name.empty() && stat(ResolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathIsDirectory(const std::string& name) {
    struct stat st {};
    return !name.empty() && stat(ResolvePath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
