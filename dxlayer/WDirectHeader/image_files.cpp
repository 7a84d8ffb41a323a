// File lookup and image loading of unit WDirectHeader.
#include <memory>

#include "dxlayer/WDirectHeader.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/jpeg.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/module.h"
#include "platform/win/resources.h"

namespace {

constexpr size_t kMaxExtLength = 255;
// Images are always embedded under this type, whatever type found them.
constexpr const char* kImageResType = "IMAGE";

// The resource name of a data file: its name without the extension, folder part kept.
std::string ResourceName(const std::string& name) {
    return ChangeFileExt(name, "");
}

// Loads graphic from the file or from the image resource of that name.
void LoadGraphic(TGraphic& graphic, const std::string& fileName, bool isResource) {
    if (isResource) {
        TResourceStream stream(HInstance, ResourceName(fileName), kImageResType);
        graphic.LoadFromStream(stream);
    } else {
        graphic.LoadFromFile(fileName);
    }
}

}  // namespace

std::string LowerFileExt(const std::string& FileName) {
    const size_t dot = FileName.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    return LowerCase(FileName.substr(dot + 1, kMaxExtLength));
}

bool FindFileOrResource(const std::string& ExeName, const std::string& Name,
                        const std::string& Path, std::string& FoundName, bool& IsResource,
                        const std::string& ResType) {
    if (FindResource(HInstance, ResourceName(Name).c_str(), ResType.c_str()) != nullptr) {
        IsResource = true;
        FoundName = Name;
        return true;
    }
    IsResource = false;
    // The folder part ends in a separator already; the doubled one is harmless.
    const std::string candidates[] = {Name, Path + Name,
                                      ExtractFilePath(ExeName) + "\\" + Path + Name};
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate)) {
            FoundName = candidate;
            return true;
        }
    }
    FoundName = candidates[2];
    return false;
}

bool LoadImageFile(const std::string& FileName, bool IsResource, TBitmap*& Bitmap,
                   TRGBAImage& Image) {
    Bitmap = nullptr;
    Image.PixelData.clear();
    Image.PixelData.shrink_to_fit();

    const std::string ext = LowerFileExt(FileName);
    if (ext == "bmp") {
        auto bitmap = std::make_unique<TBitmap>();
        LoadGraphic(*bitmap, FileName, IsResource);
        Bitmap = bitmap.release();
        return true;
    }
    if (ext == "jpg" || ext == "jpeg") {
        // Row by row into the bitmap: a large picture is not held twice.
        auto bitmap = std::make_unique<TBitmap>();
        if (IsResource) {
            TResourceStream stream(HInstance, ResourceName(FileName), kImageResType);
            TJPEGImage::LoadIntoBitmap(stream, *bitmap);
        } else {
            TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
            TJPEGImage::LoadIntoBitmap(stream, *bitmap);
        }
        Bitmap = bitmap.release();
        return true;
    }
    if (ext == "tga") {
        if (IsResource) {
            TResourceStream stream(HInstance, ResourceName(FileName), kImageResType);
            return ReadTGA(stream, Image, true);
        }
        TFileStream stream(FileName, fmOpenRead);
        return ReadTGA(stream, Image, false);
    }
    return false;
}
