// A stand-in for the start form, for tests and benchmarks of the race world:
// a headless form with the TWDirectX, the light and the two mip-mapped
// textures the world draws with, set as the game sets them, with the data
// files of the build's run folder. It fills RaceLinks and ExeDir.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "game/race_state.h"
#include "game/spiel.h"
#include "platform/backend/backend.h"
#include "platform/base/pixels.h"
#include "platform/vcl/forms.h"

namespace race_host {

// Construction sets up the textures, light and temporary folder, then publishes them through the
// globals RaceLinks and ExeDir; destruction frees the world and clears RaceLinks. Because those
// globals are shared by the whole process, only one such form should live at a time. DirectX is
// not yet started when the constructor returns: a test calls DX->StartAll(), fills in the player
// callbacks of RaceLinks, builds the world, draws, and then fetches the picture with ReadRGB.
class TRaceForm : public TForm {
  public:
    // Device 0 is the software device, 1 the one flagged as hardware.
    TRaceForm(int ClientWidth, int ClientHeight, int Device = 0) : TForm(nullptr) {
        BeginLoading();
        // The bounds are larger than the wanted client area by what the window frame takes: 640 x
        // 480 becomes 646 x 509.
        SetBounds(0, 0, ClientWidth + 6, ClientHeight + 29);
        DX = new TWDirectX(this);
        DX->AutoStart = false;
        DX->DisableDirectDraw = false;
        DX->DisableDirect3D = false;
        DX->UseZBuffer = true;
        DX->WriteBacksurfaces(1);
        DX->OutputControl = this;
        const std::string run = std::string(VELMORA_RUN_DIR) + "/";
        DX->PathImages = run + "images/";
        DX->Path3DxFiles = run + "3dobjects/";
        Light = new TWDirect3DLight(this);
        Light->LightType() = D3DLIGHT_DIRECTIONAL;
        Light->WriteDiffuseColor(8424350);
        Light->WriteSpecularColor(11370496);
        Light->WriteAmbientColor(5197647);
        Light->DirectionX() = 1.0f;
        Light->DirectionY() = -1.0f;
        Light->Range() = 1.8439088998879068e+18f;
        Light->WriteLightOn(true);
        Water = MipMaps({"wasser.bmp", "wasser2.bmp", "wasser3.bmp", "wasser4.bmp", "wasser5.bmp"});
        Ground = MipMaps({"boden1.bmp", "boden2.bmp", "boden3.bmp"});
        EndLoading();
        // An index outside the device list is passed over silently, so a test asking for device 1
        // where only one exists stays on the device already selected.
        if (Device >= 0 && Device < DX->D3DDeviceCount()) {
            DX->SetD3DDevice(Device);
        }
        // The program folder: the run folder's images, and a quadtree cache of
        // this form's own, so that programs running side by side do not share it.
        Folder = std::filesystem::temp_directory_path() /
                 ("velmora_race_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(Folder);
        std::filesystem::create_directory_symlink(run + "images", Folder / "images");
        ExeDir = Folder.string() + "/";
        // Starting from an empty value drops callbacks an earlier user may have left; the player
        // callbacks therefore have to be set after construction.
        RaceLinks = TRaceLinks{};
        RaceLinks.DirectX = DX;
        RaceLinks.WaterTexture = Water;
        RaceLinks.MapTexture = Ground;
        RaceLinks.Form = this;
    }
    // The order matters: the world goes first, while DX still exists, then DirectX stops, and only
    // then are the links to this form cleared.
    ~TRaceForm() override {
        FreeWorld();
        if (DX->Active()) {
            DX->StopAll();
        }
        RaceLinks = TRaceLinks{};
        std::error_code ec;
        // The images entry is a symbolic link, and remove_all deletes the link without following
        // it, so the run folder keeps its files. The error code form keeps a failed removal from
        // throwing out of the destructor.
        std::filesystem::remove_all(Folder, ec);
    }

    // The render surface as 8-bit RGB, top row first.
    bool ReadRGB(std::vector<uint8_t>& rgb, int& w, int& h) {
        IDirectDrawSurface7* s =
            DX->RenderSurface != nullptr ? DX->RenderSurface->DDSurface() : nullptr;
        DDSURFACEDESC2 desc{};
        // DirectDraw requires the structure size to be filled in before Lock.
        desc.dwSize = sizeof(desc);
        // The null test comes first, so a missing render surface is never locked. On this path
        // rgb, w and h keep their old values.
        if (s == nullptr ||
            s->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) {
            return false;
        }
        const base_pixels::PixelCodec codec(desc.ddpfPixelFormat, nullptr);
        const int bytes = base_pixels::BytesPerPixel(desc.ddpfPixelFormat);
        w = static_cast<int>(desc.dwWidth);
        h = static_cast<int>(desc.dwHeight);
        rgb.resize(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y) {
            // Rows are stepped by lPitch, not by w * bytes, because a surface row may carry
            // padding after its last pixel.
            const auto* row = static_cast<const uint8_t*>(desc.lpSurface) +
                              static_cast<ptrdiff_t>(y) * desc.lPitch;
            for (int x = 0; x < w; ++x) {
                const uint32_t argb = codec.ToARGB(base_pixels::LoadPixel(row + x * bytes, bytes));
                // The output is packed without padding: at w = 640, pixel x = 2 of row y = 1
                // starts at (640 + 2) * 3 = 1926.
                uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                out[0] = static_cast<uint8_t>(argb >> 16);
                out[1] = static_cast<uint8_t>(argb >> 8);
                out[2] = static_cast<uint8_t>(argb);
            }
        }
        s->Unlock(nullptr);
        return true;
    }

    std::filesystem::path Folder;
    TWDirectX* DX = nullptr;
    TWDirect3DLight* Light = nullptr;
    TWDirectDrawFlexibleSurface* Water = nullptr;
    TWDirectDrawFlexibleSurface* Ground = nullptr;

  private:
    // The form is the surface's owner. The names keep their order in the list, giving Water five
    // images and Ground three.
    TWDirectDrawFlexibleSurface* MipMaps(std::initializer_list<const char*> Images) {
        auto* t = new TWDirectDrawFlexibleSurface(this);
        t->AutoStart = true;
        t->SurfaceType = dxstMipMaps;
        t->SurfaceDimension = sdFromFile;
        t->MemoryType = dxmtAuto;
        t->ColorKey = clBlack;
        TStringList images;
        for (const char* i : Images) {
            images.Add(i);
        }
        t->WriteImages(&images);
        return t;
    }
};

// ---- PNG (8-bit RGB, no filter), for looking at pictures and for the golden files ----

inline void PutBE(std::string& s, uint32_t v) {
    // Highest byte first, as PNG wants: 640 is written as 00 00 02 80.
    for (int i = 3; i >= 0; --i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
// The length counts the data alone, while the checksum covers type and data but not the length. An
// empty chunk such as IEND thus takes 12 bytes.
inline void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBE(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBE(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}
inline bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    std::string raw;
    raw.reserve(static_cast<size_t>(w * 3 + 1) * h);
    for (int y = 0; y < h; ++y) {
        // Each row begins with its filter byte, 0 for none, so a row of 640 pixels takes 1921
        // bytes.
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(&rgb[static_cast<size_t>(y) * w * 3]),
                   static_cast<size_t>(w) * 3);
    }
    // size goes in as the buffer's capacity and comes back as the compressed length, hence the
    // later resize.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
        return false;
    }
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBE(header, static_cast<uint32_t>(w));
    PutBE(header, static_cast<uint32_t>(h));
    // The explicit length 5 is needed because the zero bytes would otherwise end the string early.
    // The bytes mean 8 bits per channel, RGB colour, and the standard compression, filter and no
    // interlacing.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << png;
    return out.good();
}

// Reads what WritePNG writes (one IDAT, filter 0 on every row); false for
// anything else.
inline bool ReadPNG(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cast to uint8_t stops bytes from 0x80 up being sign-extended. Callers must make sure
    // that four bytes are there.
    const auto be = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
    };
    // 33 is the 8-byte signature plus a whole IHDR chunk (12 + 13), so the reads at 16 and 20 stay
    // in range. A file that could not be opened gives an empty string and fails here too.
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return false;
    }
    w = static_cast<int>(be(16));
    h = static_cast<int>(be(20));
    // Bounding both sides also keeps the buffer sizes computed below within reach, at most 12289 *
    // 4096 bytes for raw.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) {
        return false;
    }
    std::string packed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be(at);
        if (at + 12 + len > png.size()) {
            return false;
        }
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            packed.append(png, at + 8, len);
        }
        // Length, type and checksum add 12 bytes to the data: from IHDR at 8 with 13 bytes, the
        // next chunk is at 33.
        at += 12 + len;
    }
    std::string raw(static_cast<size_t>(w * 3 + 1) * h, '\0');
    uLongf size = static_cast<uLongf>(raw.size());
    // Data that unpacks to more or fewer bytes than the header's dimensions call for is refused.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                   reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        size != raw.size()) {
        return false;
    }
    rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Filters are not undone here, so a row using one ends the read. By then w, h and earlier
        // rows of rgb have been overwritten, so callers should use them only after true.
        if (raw[static_cast<size_t>(y) * (w * 3 + 1)] != 0) {
            return false;
        }
        std::memcpy(&rgb[static_cast<size_t>(y) * w * 3],
                    &raw[static_cast<size_t>(y) * (w * 3 + 1) + 1], static_cast<size_t>(w) * 3);
    }
    return true;
}

}  // namespace race_host
