// JPEG pictures, decoded through libjpeg (baseline and progressive).
#pragma once

#include <vector>

#include "platform/vcl/graphics.h"

class TJPEGImage : public TGraphic {
  public:
    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Decodes at once with libjpeg's default settings. A file libjpeg cannot
    // read, one that ends before its image does, or one larger than
    // 16384 x 16384 raises EInvalidGraphic with libjpeg's message. Grey scale
    // comes out as RGB; CMYK and YCCK are converted to RGB.
    void LoadFromStream(TStream& Stream) override;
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
