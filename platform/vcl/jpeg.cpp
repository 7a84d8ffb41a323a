// JPEG decoding through libjpeg. libjpeg reports errors through a callback that
// must not return; it longjmps back into the function that called libjpeg.
// Those functions (the Jpeg* ones below) therefore hold no object with a
// destructor, and every C++ object lives in the caller, above the jump.
#include "platform/vcl/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// jpeglib.h needs size_t and FILE declared first (<cstdio>).
#include <jerror.h>
#include <jpeglib.h>

#include "platform/vcl/bmp_reader.h"
#include "platform/vcl/sysutils.h"

namespace {

// A legitimate progressive file has a dozen scans; thousands only burn time.
constexpr int kMaxScans = 500;

// Where the decoded rows go: Begin once the size is accepted (false: no room),
// then Row for every row, top first (0x00RRGGBB). Row must not throw: it runs
// between setjmp and libjpeg.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual bool Begin(int Width, int Height) = 0;
    virtual void Row(int Y, const uint32_t* Pixels) = 0;
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool created;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDecoder*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, d->message);
    std::longjmp(d->jump, 1);
}

// Warnings are ignored, except running out of data (the file or a scan ends
// early): libjpeg would pad the rest of the image with grey, and a truncated
// file is an invalid picture.
void OnMessage(j_common_ptr cinfo, int level) {
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        OnError(cinfo);
    }
}

void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDecoder*>(cinfo->client_data);
    if (d->cinfo.input_scan_number > kMaxScans) {
        std::snprintf(d->message, sizeof d->message, "more than %d scans", kMaxScans);
        std::longjmp(d->jump, 1);
    }
}

// Reads the header and starts decompression; on false, d->message says why.
bool JpegStart(JpegDecoder* d, const uint8_t* data, size_t size) {
    d->cinfo.err = jpeg_std_error(&d->err);
    d->err.error_exit = OnError;
    d->err.emit_message = OnMessage;
    d->cinfo.client_data = d;
    if (setjmp(d->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->progress.progress_monitor = OnProgress;
    d->cinfo.progress = &d->progress;
    // A progressive file keeps every coefficient: 128 MiB for four full-size
    // components at the largest picture, and room for padding to whole MCUs.
    // More means a file that lies.
    d->cinfo.mem->max_memory_to_use =
        static_cast<long>(kMaxImagePixels * 4 * static_cast<int64_t>(sizeof(JCOEF)) * 3 / 2);
    jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d->cinfo, TRUE);
    const JDIMENSION w = d->cinfo.image_width;
    const JDIMENSION h = d->cinfo.image_height;
    if (w > static_cast<JDIMENSION>(kMaxImageSide) || h > static_cast<JDIMENSION>(kMaxImageSide)) {
        std::snprintf(d->message, sizeof d->message,
                      "%u x %u pixels: a side is larger than %d pixels", w, h, kMaxImageSide);
        return false;
    }
    if (static_cast<int64_t>(w) * h > kMaxImagePixels) {
        std::snprintf(d->message, sizeof d->message, "%u x %u pixels: more than %lld pixels in all",
                      w, h, static_cast<long long>(kMaxImagePixels));
        return false;
    }
    // Huffman coding spends at least one bit on every block of the first
    // component: a file shorter than that cannot hold the image its frame
    // claims. Refused before libjpeg allocates for it.
    if (!d->cinfo.arith_code && d->cinfo.num_components > 0) {
        const jpeg_component_info& c = d->cinfo.comp_info[0];
        const uint64_t blocks = static_cast<uint64_t>(c.width_in_blocks) * c.height_in_blocks;
        if (size < blocks / 8) {
            std::snprintf(d->message, sizeof d->message,
                          "%u x %u pixels need more than the file's %zu bytes", w, h, size);
            return false;
        }
    }
    // CMYK and YCCK come out as CMYK and are converted by the caller;
    // everything else libjpeg turns into RGB itself.
    const bool cmyk =
        d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK;
    d->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d->cinfo);
    const int expected = cmyk ? 4 : 3;
    if (d->cinfo.output_components != expected) {
        std::snprintf(d->message, sizeof d->message, "unexpected %d colour components",
                      d->cinfo.output_components);
        return false;
    }
    return true;
}

// Decodes every row into sink through row, a buffer of output_width *
// output_components bytes, and dst, one of output_width pixels.
bool JpegReadRows(JpegDecoder* d, uint32_t* dst, uint8_t* row, RowSink* sink) {
    if (setjmp(d->jump) != 0) {
        return false;
    }
    const JDIMENSION w = d->cinfo.output_width;
    const bool cmyk = d->cinfo.out_color_space == JCS_CMYK;
    // Adobe's CMYK files store the inks inverted.
    const bool inverted = d->cinfo.saw_Adobe_marker;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const int y = static_cast<int>(d->cinfo.output_scanline);
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&d->cinfo, rows, 1) != 1) {
            std::snprintf(d->message, sizeof d->message, "no more scan lines");
            return false;
        }
        for (JDIMENSION x = 0; x < w; ++x) {
            if (cmyk) {
                const uint8_t* s = row + 4 * x;
                uint32_t c = s[0], m = s[1], y = s[2], k = s[3];
                if (!inverted) {
                    c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                }
                const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255,
                               b = (y * k + 127) / 255;
                dst[x] = (r << 16) | (g << 8) | b;
            } else {
                const uint8_t* s = row + 3 * x;
                dst[x] = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
            }
        }
        sink->Row(y, dst);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// Frees libjpeg's state however the decode ends.
class DecoderGuard {
  public:
    explicit DecoderGuard(JpegDecoder& d) : FDecoder(d) {}
    ~DecoderGuard() {
        if (FDecoder.created) {
            jpeg_destroy_decompress(&FDecoder.cinfo);
        }
    }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;

  private:
    JpegDecoder& FDecoder;
};

[[noreturn]] void Fail(const char* why) {
    throw EInvalidGraphic(std::string("JPEG image is not valid (") + why + ")");
}

// The whole decode, the C++ side of it: every object lives here, above the
// functions that libjpeg jumps out of.
void Decode(TStream& Stream, RowSink& Sink) {
    const std::vector<uint8_t> data = ReadPictureData(Stream, "JPEG image");
    // Zeroed rather than value-initialised: the struct holds a jmp_buf.
    JpegDecoder decoder;
    std::memset(&decoder, 0, sizeof decoder);
    DecoderGuard guard(decoder);
    if (data.empty()) {
        Fail("empty file");
    }
    if (!JpegStart(&decoder, data.data(), data.size())) {
        Fail(decoder.message);
    }
    const int w = static_cast<int>(decoder.cinfo.output_width);
    const int h = static_cast<int>(decoder.cinfo.output_height);
    if (!Sink.Begin(w, h)) {
        Fail("no room for the picture");
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(w));
    std::vector<uint8_t> row(static_cast<size_t>(w) * decoder.cinfo.output_components);
    if (!JpegReadRows(&decoder, pixels.data(), row.data(), &Sink)) {
        Fail(decoder.message);
    }
}

}  // namespace

void TJPEGImage::LoadFromStream(TStream& Stream) {
    class PixelSink final : public RowSink {
      public:
        bool Begin(int Width, int Height) override {
            W = Width;
            H = Height;
            try {
                Pixels.assign(static_cast<size_t>(Width) * Height, 0);
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        }
        void Row(int Y, const uint32_t* Row) override {
            std::memcpy(Pixels.data() + static_cast<size_t>(Y) * W, Row, sizeof(uint32_t) * W);
        }
        int W = 0;
        int H = 0;
        std::vector<uint32_t> Pixels;
    } sink;
    Decode(Stream, sink);
    FWidth = sink.W;
    FHeight = sink.H;
    FPixels = std::move(sink.Pixels);
}

void TJPEGImage::LoadIntoBitmap(TStream& Stream, TBitmap& Dest) {
    class BitmapSink final : public RowSink {
      public:
        explicit BitmapSink(TBitmap& Target) : FTarget(Target) {}
        bool Begin(int Width, int Height) override {
            try {
                FTarget.SetPixelFormat(TPixelFormat::pf24bit);
                FTarget.SetSize(Width, Height);
            } catch (const std::exception&) {
                return false;
            }
            FWidth = Width;
            return true;
        }
        void Row(int Y, const uint32_t* Row) override { FTarget.DrawPixels(0, Y, FWidth, 1, Row); }

      private:
        TBitmap& FTarget;
        int FWidth = 0;
    } sink(Dest);
    Decode(Stream, sink);
}

void TJPEGImage::DrawOnto(TBitmap& Dest, int x, int y) const {
    Dest.DrawPixels(x, y, FWidth, FHeight, FPixels.data());
}

void TJPEGImage::Assign(TPersistent* Source) {
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(Source)) {
        if (jpeg != this) {
            FWidth = jpeg->FWidth;
            FHeight = jpeg->FHeight;
            FPixels = jpeg->FPixels;
        }
        return;
    }
    TGraphic::Assign(Source);
}
