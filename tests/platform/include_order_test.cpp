// The #include lines of platform/, dxlayer/ and game/ against the order
// platform/CMakeLists.txt declares: a part of platform/ includes only itself
// and the parts it names, only the backend sees SDL, nothing in platform/
// reaches up into the layer or the game, and the layers above see neither
// platform/'s internal headers nor system headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The declared order is parsed into one Part per part name, and the #include lines of the sources
// are judged against it. ParseOrder builds the table. CheckTree walks the three source directories
// and passes each include it finds to Judge, which answers with an empty string or a complaint,
// and CheckTree puts file and line in front. One test runs this over the real tree. The other runs
// it over a small tree written to the temporary directory, to prove that the checker finds and
// locates what it should.
struct Part {
    // Only direct uses count: a part that needs base through win must still name base itself. Its
    // own name need not be listed, as Judge allows that separately.
    std::set<std::string> uses;
    std::vector<std::string> headers;  // system-header prefixes only this part may include
    // Paths are relative to the part, as in "ddraw_internal.h" for
    // platform/ddraw/ddraw_internal.h. They bind dxlayer/ and game/ only; another part of
    // platform/ that names this one in uses may include them.
    std::set<std::string> internal;    // "*": the whole part
};
using Order = std::map<std::string, Part>;

// Runs of white space never yield an empty word. That matters for headers, because an empty prefix
// would match every system header in Judge.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Lines "name;uses;headers;internal", lists separated by spaces.
Order ParseOrder(const std::string& text) {
    Order order;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ';');) {
            fields.push_back(field);
        }
        // Skips blank lines and lines without a name, so no part is ever called "". Judge relies
        // on this, since it uses "" as the part of files outside platform/.
        if (fields.empty() || fields[0].empty()) {
            continue;
        }
        // getline yields no field after a final separator, so "win;base backend;;" gives three
        // fields and a bare name gives one. Padding to four makes the indexes below valid.
        fields.resize(4);
        Part& p = order[fields[0]];
        for (const std::string& w : Words(fields[1])) {
            p.uses.insert(w);
        }
        p.headers = Words(fields[2]);
        for (const std::string& w : Words(fields[3])) {
            p.internal.insert(w);
        }
    }
    return order;
}

// The set is sorted, so the message lists parts alphabetically whatever their order in the
// declaration.
std::string Join(const std::set<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out.empty() ? "nothing" : out;
}

// Splits "platform/win/a.cpp" into "platform" and, through rest, "win/a.cpp". Without a slash the
// whole path is returned and rest becomes empty.
std::string FirstElement(const std::string& path, std::string* rest = nullptr) {
    const size_t slash = path.find('/');
    if (rest) {
        *rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    return path.substr(0, slash);
}

// What is wrong with `source` (a path from the top of the tree) including
// `target`, or "" when the order allows it.
std::string Judge(const Order& order, const std::string& source, bool angle,
                  const std::string& target) {
    std::string sourceRest;
    const std::string layer = FirstElement(source, &sourceRest);
    const std::string part = layer == "platform" ? FirstElement(sourceRest) : "";
    // Comes before every other rule, so even <vector> in an undeclared part is reported, and
    // order.at(part) further down cannot throw. A file lying directly in platform/ is reported
    // too, because its file name is taken for the part.
    if (layer == "platform" && !order.count(part)) {
        return "platform/" + part + " is no part declared in platform/CMakeLists.txt";
    }
    if (angle) {
        for (const auto& [owner, p] : order) {
            for (const std::string& prefix : p.headers) {
                // rfind with position 0 tests for a prefix, so "SDL" covers both <SDL.h> and
                // <SDL_ttf.h>. For dxlayer/ and game/ part is empty and equals no owner, so an
                // owned header is always refused there.
                if (target.rfind(prefix, 0) == 0 && part != owner) {
                    return "<" + target + "> belongs to platform/" + owner + " alone";
                }
            }
        }
        // Standard C++ headers have neither a dot nor a slash: <vector> passes, <unistd.h> does
        // not, and nor does a C header written as <string.h>.
        const bool standard = target.find_first_of("./") == std::string::npos;
        if (layer != "platform" && !standard) {
            return layer + "/ may include only the standard library's headers, not <" + target +
                   ">";
        }
        return "";
    }
    std::string targetRest;
    const std::string targetLayer = FirstElement(target, &targetRest);
    // A quoted name must start with one of the three directories, so "spiel.h" is refused even
    // when that header lies beside the including file.
    if (targetLayer != "platform" && targetLayer != "dxlayer" && targetLayer != "game") {
        return "\"" + target + "\" is not written from the top of the tree";
    }
    if (targetLayer == "game" && layer != "game") {
        return layer + "/ may not include the game (" + target + ")";
    }
    if (targetLayer == "dxlayer" && layer == "platform") {
        return "platform/ may not include the layer (" + target + ")";
    }
    // What remains is allowed: game/ including game/, and dxlayer/ or game/ including dxlayer/.
    if (targetLayer != "platform") {
        return "";
    }
    std::string header;
    const std::string targetPart = FirstElement(targetRest, &header);
    const auto found = order.find(targetPart);
    if (found == order.end()) {
        return "\"" + target + "\" is in no declared part of platform/";
    }
    if (layer == "platform") {
        const Part& p = order.at(part);
        // For platform/base/a.h including platform/win/windef.h, part is "base" and targetPart
        // "win". The two differ and base has no uses, so the message ends in "(base uses
        // nothing)".
        if (targetPart != part && !p.uses.count(targetPart)) {
            return part + " may not include " + target + " (" + part + " uses " + Join(p.uses) +
                   ")";
        }
        return "";
    }
    if (found->second.internal.count("*") || found->second.internal.count(header)) {
        return layer + "/ may not include " + target + ", which is internal to platform/";
    }
    return "";
}

// Every violation in the sources under root, as "file:line: what".
std::vector<std::string> CheckTree(const fs::path& root, const Order& order) {
    // Group 1 is the opening bracket or quote and group 2 the name. Blanks may stand before and
    // after the '#', but an include behind "//" does not match.
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<fs::path> files;
    for (const char* top : {"platform", "dxlayer", "game"}) {
        if (!fs::exists(root / top)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no fixed order, so sorting keeps the report the same from run to
    // run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> problems;
    for (const fs::path& file : files) {
        // generic_string writes '/' as separator, which is what FirstElement splits at.
        const std::string source = fs::relative(file, root).generic_string();
        std::ifstream in(file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, include)) {
                continue;
            }
            const std::string why = Judge(order, source, m[1] == "<", m[2]);
            if (!why.empty()) {
                problems.push_back(source + ":" + std::to_string(number) + ": " + why);
            }
        }
    }
    return problems;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}

TEST(IncludeOrder, TheTreeKeepsTheDeclaredOrder) {
    std::ifstream in(VELMORA_PLATFORM_ORDER_FILE);
    ASSERT_TRUE(in) << VELMORA_PLATFORM_ORDER_FILE;
    std::stringstream text;
    text << in.rdbuf();
    const Order order = ParseOrder(text.str());
    // An empty or misread order file stops here with its text, instead of flooding the report with
    // undeclared parts.
    ASSERT_TRUE(order.count("base") && order.count("win")) << text.str();
    const std::vector<std::string> problems = CheckTree(VELMORA_SOURCE_DIR, order);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// A small tree with one include per file, each on line 2, so that the
// message must carry the right file and line.
TEST(IncludeOrder, EachForbiddenEdgeIsNamedWithFileAndLine) {
    const Order order = ParseOrder(
        "base;;;*\n"
        "backend;base;SDL;*\n"
        "win;base backend;;\n"
        "ddraw;base win;;ddraw_internal.h\n"
        "d3d;base win ddraw;;\n");
    struct Case {
        const char* file;
        const char* include;
        const char* expected;  // "" when allowed
    };
    const Case cases[] = {
        {"platform/ddraw/a.cpp", "\"platform/win/window.h\"", ""},
        {"platform/d3d/a.cpp", "\"platform/ddraw/ddraw_internal.h\"", ""},
        {"platform/ddraw/b.cpp", "\"platform/d3d/d3d.h\"",
         "ddraw may not include platform/d3d/d3d.h (ddraw uses base win)"},
        {"platform/win/a.cpp", "\"platform/ddraw/ddraw.h\"", "win may not include"},
        {"platform/base/a.h", "\"platform/win/windef.h\"", "(base uses nothing)"},
        {"platform/backend/a.cpp", "<SDL.h>", ""},
        {"platform/win/b.cpp", "<SDL_ttf.h>", "<SDL_ttf.h> belongs to platform/backend alone"},
        {"platform/win/c.cpp", "<dlfcn.h>", ""},
        {"platform/win/d.cpp", "\"dxlayer/WDX.h\"", "platform/ may not include the layer"},
        {"platform/newpart/a.cpp", "<vector>", "platform/newpart is no part declared"},
        {"dxlayer/a.cpp", "\"platform/ddraw/ddraw.h\"", ""},
        {"dxlayer/b.cpp", "\"platform/ddraw/ddraw_internal.h\"", "internal to platform/"},
        {"dxlayer/c.cpp", "\"platform/base/pixels.h\"", "internal to platform/"},
        {"dxlayer/d.cpp", "\"game/spiel.h\"", "dxlayer/ may not include the game"},
        {"dxlayer/e.cpp", "<unistd.h>", "only the standard library's headers"},
        {"dxlayer/f.cpp", "<vector>", ""},
        {"dxlayer/g.cpp", "\"platform/dsound/dsound.h\"", "in no declared part"},
        {"game/a.cpp", "\"dxlayer/WDX.h\"", ""},
        {"game/b.cpp", "\"spiel.h\"", "not written from the top"},
    };
    const fs::path root =
        fs::temp_directory_path() / ("velmora_include_order_" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left. Stale files could add
    // problems and upset the count at the end.
    fs::remove_all(root);
    for (const Case& c : cases) {
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "// one line before\n  #  include " << c.include << "\n";
    }
    const std::vector<std::string> problems = CheckTree(root, order);
    // Removed before the first assertion on the results, so a failing case leaves no tree behind.
    fs::remove_all(root);
    std::set<std::string> matched;
    for (const Case& c : cases) {
        const std::string prefix = std::string(c.file) + ":2: ";
        const auto hit = std::find_if(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.rfind(prefix, 0) == 0;
        });
        if (*c.expected == '\0') {
            // The streamed part is evaluated only on failure, when hit points at a real problem,
            // so end() is never dereferenced.
            EXPECT_EQ(hit, problems.end()) << *hit;
            continue;
        }
        ASSERT_NE(hit, problems.end()) << c.file << " " << c.include << "\n" << Lines(problems);
        EXPECT_NE(hit->find(c.expected), std::string::npos) << *hit;
        matched.insert(*hit);
    }
    // Every forbidden case has put its own problem into matched, so equal sizes mean that
    // CheckTree reported nothing beyond them.
    EXPECT_EQ(matched.size(), problems.size()) << Lines(problems);
}

}  // namespace
