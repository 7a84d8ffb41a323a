// JPEG pictures, decoded through libjpeg (baseline and progressive).
#pragma once

#include <vector>

#include "platform/vcl/graphics.h"

class TJPEGImage : public TGraphic {
  public:
    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Decodes at once with libjpeg's default settings. A file libjpeg cannot
    // read, one that ends before its image does, one whose side passes
    // kMaxImageSide or whose pixels pass kMaxImagePixels, or one too short to
    // hold the image its frame claims, raises EInvalidGraphic with libjpeg's
    // message or the limit passed. Grey scale comes out as RGB; CMYK and YCCK
    // are converted to RGB.
    void LoadFromStream(TStream& Stream) override;
    // Decodes the stream as LoadFromStream does, but straight into Dest, row
    // by row: Dest becomes a 24-bit bitmap of the picture's size, and no
    // second full-size copy of the picture is made. On an exception Dest may
    // hold part of the picture.
    static void LoadIntoBitmap(TStream& Stream, TBitmap& Dest);
    // Draws the decoded pixels; a bitmap that takes a JPEG by Assign becomes 24-bit.
    void DrawOnto(TBitmap& Dest, int x, int y) const override;
    // 0x00RRGGBB per pixel, top row first.
    const std::vector<uint32_t>& Pixels() const { return FPixels; }
    // From another TJPEGImage: a copy.
    void Assign(TPersistent* Source) override;

  private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint32_t> FPixels;
};
