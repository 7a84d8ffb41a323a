// Small hostile files for the loaders, made on the fly (nothing large is
// committed): X files that once cost gigabytes, minutes or a crash, and images
// at and past the pixel limit. Shared by the loader tests and
// bench/loader_limits.
#pragma once

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostile_files {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A compressed text X file ("tzip") whose body is head followed by unit
// repeated up to bodySize bytes. Made 32 KiB at a time, so that a body of
// tens of megabytes never exists in memory here.
inline Bytes CompressedRepeat(const std::string& head, const std::string& unit, size_t bodySize) {
    const std::string header = "xof 0302tzip0032";
    Bytes out(header.begin(), header.end());
    Put32(out, static_cast<uint32_t>(16 + bodySize));
    constexpr size_t kBlock = 32768;
    Bytes plain(kBlock);
    Bytes history;
    Bytes packed;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    for (size_t at = 0; at < bodySize; at += kBlock) {
        const size_t n = std::min(kBlock, bodySize - at);
        for (size_t i = 0; i < n; ++i) {
            const size_t k = at + i;
            plain[i] = static_cast<uint8_t>(
                k < head.size() ? head[k] : unit[(k - head.size()) % unit.size()]);
        }
        deflateReset(&zs);
        if (!history.empty()) {
            deflateSetDictionary(&zs, history.data(), static_cast<uInt>(history.size()));
        }
        packed.resize(deflateBound(&zs, n) + 16);
        zs.next_in = plain.data();
        zs.avail_in = static_cast<uInt>(n);
        zs.next_out = packed.data();
        zs.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
            throw std::runtime_error("deflate");
        }
        const size_t used = packed.size() - zs.avail_out;
        Put16(out, static_cast<uint32_t>(n));
        Put16(out, static_cast<uint32_t>(used + 2));
        out.push_back('C');
        out.push_back('K');
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(used));
        history.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    }
    deflateEnd(&zs);
    return out;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Millions of empty objects of an empty template.
inline Bytes EmptyObjects(size_t bodySize) {
    return CompressedRepeat("template a { <0A0A0A0A-0000-0000-0000-000000000001> }\n", "a{}",
                            bodySize);
}

// Nothing but opening braces.
inline Bytes Braces(size_t bodySize) {
    return CompressedRepeat("", "{", bodySize);
}

// One frame with count empty child frames.
inline Bytes SiblingFrames(size_t count) {
    std::string s = "xof 0302txt 0032\nFrame Parent {\n";
    for (size_t i = 0; i < count; ++i) {
        s += "Frame{}\n";
    }
    return Text(s + "}\n");
}

// count named materials, then a mesh whose material list refers count times
// to the last of them.
inline Bytes MaterialReferences(size_t count) {
    std::string s = "xof 0302txt 0032\n";
    for (size_t i = 0; i < count; ++i) {
        s += "Material M" + std::to_string(i) + " {1;1;1;1;;0;0;0;0;;0;0;0;;}\n";
    }
    s += "Mesh Referring { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
         " MeshMaterialList { 1; 1; 0;;\n";
    const std::string last = "{M" + std::to_string(count - 1) + "}\n";
    for (size_t i = 0; i < count; ++i) {
        s += last;
    }
    return Text(s + " }\n}\n");
}

// count template declarations, each with its own GUID, and an object of the
// last one.
inline Bytes TemplateDeclarations(size_t count) {
    std::string s = "xof 0302txt 0032\n";
    char guid[40];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(guid, sizeof guid, "%08X-0000-0000-0000-0000000000AB",
                      static_cast<unsigned>(i));
        s += "template T" + std::to_string(i) + " { <" + guid + "> DWORD a; }\n";
    }
    return Text(s + "T" + std::to_string(count - 1) + " Last { 7; }\n");
}

// A mesh whose material's TextureFilename is declared with the standard GUID
// but with two DWORDs, which together are as large as a string pointer.
inline Bytes ForgedTextureFilename() {
    return Text(R"(xof 0302txt 0032
template TextureFilename {
  <A42790E1-7810-11CF-8F52-0040333594A3>
  DWORD low;
  DWORD high;
}
Mesh Forged {
  3; 0;0;0;, 1;0;0;, 0;1;0;;
  1; 3;0,1,2;;
  MeshMaterialList {
    1; 1; 0;;
    Material {
      0.5;0.5;0.5;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;
      TextureFilename { 305419896; 305419896; }
    }
  }
}
)");
}

// An 8-bit run-length BMP of width x height that ends its data at once.
inline Bytes Rle8Bmp(int32_t width, int32_t height) {
    Bytes out;
    const uint32_t bitsOffset = 14 + 40 + 256 * 4;
    const Bytes rle = {0, 1};
    out.push_back('B');
    out.push_back('M');
    Put32(out, bitsOffset + static_cast<uint32_t>(rle.size()));
    Put32(out, 0);
    Put32(out, bitsOffset);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 1);  // BI_RLE8
    Put32(out, static_cast<uint32_t>(rle.size()));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 256);
    Put32(out, 0);
    for (int i = 0; i < 256; ++i) {
        Put32(out, static_cast<uint32_t>(i * 0x010101));
    }
    out.insert(out.end(), rle.begin(), rle.end());
    return out;
}

// A run-length TGA (type 10, 24 bits) of width x height in packets of 128
// equal pixels.
inline Bytes RleTga(uint16_t width, uint16_t height) {
    Bytes out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(out, width);
    Put16(out, height);
    out.push_back(24);
    out.push_back(0x20);
    const uint64_t pixels = uint64_t{width} * height;
    out.reserve(out.size() + (pixels + 127) / 128 * 4);
    for (uint64_t done = 0; done < pixels; done += 128) {
        const uint64_t n = std::min<uint64_t>(128, pixels - done);
        out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        out.push_back(0x20);
        out.push_back(0x40);
        out.push_back(0x60);
    }
    return out;
}

// A baseline JPEG of width x height in one grey-blue colour, compressed a row
// at a time.
inline Bytes FlatJpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (uint32_t x = 0; x < width; ++x) {
        row[3 * x] = 0x30;
        row[3 * x + 1] = 0x60;
        row[3 * x + 2] = 0x90;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// A 16 x 16 JPEG whose frame header claims width x height, cut after the
// start of its scan: its data cannot fill the claimed picture.
inline Bytes TruncatedJpeg(uint16_t width, uint16_t height) {
    Bytes out = FlatJpeg(16, 16);
    for (size_t i = 0; i + 9 < out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 5] = static_cast<uint8_t>(height >> 8);
            out[i + 6] = static_cast<uint8_t>(height);
            out[i + 7] = static_cast<uint8_t>(width >> 8);
            out[i + 8] = static_cast<uint8_t>(width);
        }
        if (out[i] == 0xFF && out[i + 1] == 0xDA) {
            const size_t length = (size_t{out[i + 2]} << 8) | out[i + 3];
            out.resize(std::min(out.size(), i + 2 + length + 8));
            break;
        }
    }
    return out;
}

}  // namespace hostile_files
