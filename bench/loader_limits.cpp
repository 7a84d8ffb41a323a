// Peak memory and time of the loaders on small hostile files: each case runs
// in a child process of its own, whose peak resident size the kernel reports
// when it ends. The file is made in the child first (its making counts in the
// peak, not in the time); the time is that of the load alone.
//   loader_limits [name...]   (no names: every case)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "dxlayer/WDirectHeader.h"
#include "platform/dxfile/dxfile.h"
#include "platform/vcl/graphics.h"
#include "tests/support/hostile_files.h"

namespace {

using hostile_files::Bytes;

constexpr double kPeakGoalMiB = 100.0;
constexpr double kTimeGoalSeconds = 0.5;

// RunChild's process calls this, so the process id gives each case a file name of its own, even
// when several runs share /tmp.
std::string TempPath(const std::string& name) {
    return "/tmp/velmora_loader_limits_" + std::to_string(getpid()) + "_" + name;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a loader opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Ten characters and the terminator fit the 16-byte buffer. The cast makes a negative code print
// as its plain eight hex digits.
std::string Hex(HRESULT hr) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", static_cast<unsigned>(hr));
    return s;
}

// Every top-level object of a file through the file API, and how it ended.
std::string EnumerateAll(const Bytes& file) {
    IDirectXFile* api = nullptr;
    DirectXFileCreate(&api);
    DXFILELOADMEMORY mem;
    mem.lpMemory = file.data();
    mem.dSize = static_cast<DWORD>(file.size());
    IDirectXFileEnumObject* e = nullptr;
    const HRESULT opened = api->CreateEnumObject(&mem, DXFILELOAD_FROMMEMORY, &e);
    if (FAILED(opened)) {
        api->Release();
        return "open failed " + Hex(opened);
    }
    size_t objects = 0;
    IDirectXFileData* d = nullptr;
    HRESULT hr = S_OK;
    // Any result but S_OK ends the loop, and hr keeps that last code to tell a normal end from a
    // refusal partway through.
    while ((hr = e->GetNextDataObject(&d)) == S_OK) {
        ++objects;
        d->Release();
    }
    e->Release();
    api->Release();
    const char* how = hr == DXFILEERR_NOMOREOBJECTS ? "all read"
                      : hr == DXFILEERR_BADALLOC    ? "DXFILEERR_BADALLOC"
                      : hr == DXFILEERR_PARSEERROR  ? "DXFILEERR_PARSEERROR"
                                                    : nullptr;
    return std::to_string(objects) + " objects, then " + (how ? how : Hex(hr));
}

// Siblings are walked in the loop and only children recurse, so the stack grows with nesting
// depth: 40000 sibling frames use one level, not 40000.
size_t CountNodes(const TCD3DFileObject* node) {
    size_t n = 0;
    for (; node != nullptr; node = node->NextSibling) {
        n += 1 + CountNodes(node->FirstChild);
    }
    return n;
}

// The model loader on the file, texture loading off.
std::string LoadModel(const Bytes& file) {
    const std::string path = TempPath("model.x");
    WriteFile(path, file);
    TWDirect3DxFile model(nullptr);
    model.AutoLoadResources = false;
    const HRESULT hr = model.OpenAndParse(path, false);
    std::remove(path.c_str());
    if (hr != 0) {
        return "refused";
    }
    // CountNodes counts the root as well, so one is taken off: a root with three frames below it
    // gives 4 - 1 = 3.
    return "loaded, " + std::to_string(CountNodes(model.Root) - 1) + " nodes";
}

// The layer's image loader on a file of that extension.
std::string LoadImage(const Bytes& file, const std::string& ext) {
    const std::string path = TempPath("image." + ext);
    WriteFile(path, file);
    // A picture comes back either as a bitmap, which this function then owns and deletes, or in
    // image when the pointer stays null.
    TBitmap* bitmap = nullptr;
    TRGBAImage image;
    std::string result;
    try {
        if (!LoadImageFile(path, false, bitmap, image)) {
            result = "refused";
        } else if (bitmap != nullptr) {
            result = "loaded " + std::to_string(bitmap->Width()) + " x " +
                     std::to_string(bitmap->Height());
        } else {
            result = "loaded " + std::to_string(image.Width) + " x " + std::to_string(image.Height);
        }
    } catch (const Exception& e) {
        // An Exception counts as a refusal and is caught here, so the clean-up below still runs.
        // Other types travel on to RunChild.
        result = "refused: " + e.Message;
    }
    delete bitmap;
    std::remove(path.c_str());
    return result;
}

struct Case {
    const char* Name;
    std::function<Bytes()> Make;
    std::function<std::string(const Bytes&)> Run;
};

const std::vector<Case>& Cases() {
    using namespace hostile_files;
    // Built on the first call, in the parent, and holding only functions: no file bytes exist
    // before the fork, so none count towards another case's peak.
    static const std::vector<Case> cases = {
        {"forged_texture_filename", ForgedTextureFilename, LoadModel},
        {"empty_objects_64MiB", [] { return EmptyObjects((64u << 20) - 16); }, EnumerateAll},
        {"braces_64MiB", [] { return Braces((64u << 20) - 16); }, EnumerateAll},
        {"sibling_frames_40000", [] { return SiblingFrames(40000); }, LoadModel},
        {"sibling_frames_80000", [] { return SiblingFrames(80000); }, LoadModel},
        {"references_40000", [] { return MaterialReferences(40000); }, LoadModel},
        {"templates_40000", [] { return TemplateDeclarations(40000); }, LoadModel},
        {"bmp_rle8_16384", [] { return Rle8Bmp(16384, 16384); },
         [](const Bytes& b) { return LoadImage(b, "bmp"); }},
        {"bmp_rle8_4096", [] { return Rle8Bmp(4096, 4096); },
         [](const Bytes& b) { return LoadImage(b, "bmp"); }},
        {"jpeg_truncated_16384", [] { return TruncatedJpeg(16384, 16384); },
         [](const Bytes& b) { return LoadImage(b, "jpg"); }},
        {"jpeg_truncated_4096", [] { return TruncatedJpeg(4096, 4096); },
         [](const Bytes& b) { return LoadImage(b, "jpg"); }},
        {"jpeg_valid_16384", [] { return FlatJpeg(16384, 16384); },
         [](const Bytes& b) { return LoadImage(b, "jpg"); }},
        {"jpeg_valid_4096", [] { return FlatJpeg(4096, 4096); },
         [](const Bytes& b) { return LoadImage(b, "jpg"); }},
        {"tga_rle_16384", [] { return RleTga(16384, 16384); },
         [](const Bytes& b) { return LoadImage(b, "tga"); }},
        {"tga_rle_4096", [] { return RleTga(4096, 4096); },
         [](const Bytes& b) { return LoadImage(b, "tga"); }},
    };
    return cases;
}

// In the child: make the file, time the load, report "size\tseconds\tresult".
[[noreturn]] void RunChild(const Case& c, int out) {
    std::string line;
    try {
        const Bytes file = c.Make();
        const auto start = std::chrono::steady_clock::now();
        const std::string result = c.Run(file);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The result goes last because RunCase splits at the first two tabs only, so the text may
        // hold spaces or further tabs.
        line = std::to_string(file.size()) + "\t" + std::to_string(seconds) + "\t" + result;
    } catch (const std::exception& e) {
        line = "0\t0\tescaped: " + std::string(e.what());
    }
    // _exit skips the stdio flush and exit handlers that the child inherited from the parent. A
    // short write gives status 1, which RunCase reports as an abnormal end.
    const ssize_t written = write(out, line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
}

bool RunCase(const Case& c) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return false;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        RunChild(c, pipeEnds[1]);
    }
    // The read loop ends only when no write end is open, so the parent has to close its own copy
    // first.
    close(pipeEnds[1]);
    std::string line;
    char buffer[512];
    ssize_t got = 0;
    // The pipe is drained before the wait: a child blocked on a full pipe would never exit.
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        line.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children so far.
    wait4(child, &status, 0, &usage);
    // Linux counts ru_maxrss in KiB, so 102400 becomes 100.0 MiB.
    const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const size_t tab1 = line.find('\t');
    // With no tab at all, tab1 + 1 wraps round to 0 and this search fails too, so the test of tab2
    // below covers both.
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || tab2 == std::string::npos) {
        std::printf("%-26s  child ended abnormally (status %d), peak %.1f MiB\n", c.Name, status,
                    peakMiB);
        return false;
    }
    const double bytes = std::atof(line.substr(0, tab1).c_str());
    const double seconds = std::atof(line.substr(tab1 + 1, tab2 - tab1 - 1).c_str());
    // Both limits are strict: a peak of exactly 100.0 MiB is already over.
    const bool within = peakMiB < kPeakGoalMiB && seconds < kTimeGoalSeconds;
    std::printf("%-26s %9.0f KB %8.3f s %8.1f MiB  %-6s %s\n", c.Name, bytes / 1024.0, seconds,
                peakMiB, within ? "ok" : "OVER", line.substr(tab2 + 1).c_str());
    return within;
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a value the caller has already set. The children inherit the
    // variable through fork.
    setenv("VELMORA_HEADLESS", "1", 0);
    std::printf("%-26s %12s %10s %12s  goal: peak < %.0f MiB, time < %.1f s\n", "case", "file",
                "load", "peak RSS", kPeakGoalMiB, kTimeGoalSeconds);
    bool all = true;
    for (const Case& c : Cases()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) {
            wanted |= std::strcmp(argv[i], c.Name) == 0;
        }
        if (wanted) {
            // RunCase is called whatever all holds, so one case over its goal does not stop the
            // later ones but still makes the exit status 1.
            all &= RunCase(c);
        }
    }
    return all ? 0 : 1;
}
