/*
 * Stores the colour table of a DirectDraw palette, sized once from the bit-depth caps at
 * construction, and copies ranges of entries in and out of it. Both range methods refuse anything
 * that reaches past that size.
 */
#include <cstring>

#include "platform/ddraw/ddraw_objects.h"

namespace ddraw_impl {

// Two size bits together match no case, so the combination gives 0, as does having none.
int PaletteSize(DWORD caps) {
    const DWORD size = caps & (DDPCAPS_1BIT | DDPCAPS_2BIT | DDPCAPS_4BIT | DDPCAPS_8BIT);
    switch (size) {
        case DDPCAPS_1BIT:
            return 2;
        case DDPCAPS_2BIT:
            return 4;
        case DDPCAPS_4BIT:
            return 16;
        case DDPCAPS_8BIT:
            return 256;
        default:
            return 0;
    }
}

Palette::Palette(DWORD caps, const PALETTEENTRY* entries) : caps_(caps), count_(PaletteSize(caps)) {
    if (entries) {
        std::memcpy(entries_, entries, sizeof(PALETTEENTRY) * size_t(count_));
    }
    ++liveObjects;
}

Palette::~Palette() {
    --liveObjects;
}

HRESULT Palette::QueryInterface(REFIID iid, void** out) {
    return QueryOwn(iid, IID_IDirectDrawPalette, out);
}

HRESULT Palette::GetCaps(DWORD* caps) {
    if (!caps) {
        return DDERR_INVALIDPARAMS;
    }
    *caps = caps_;
    return DD_OK;
}

HRESULT Palette::GetEntries(DWORD, DWORD base, DWORD count, PALETTEENTRY* entries) {
    // Subtracting cannot wrap once base has passed its own check, whereas base + count could. With
    // 256 entries, base 250 allows a count of at most 6.
    if (!entries || base > DWORD(count_) || count > DWORD(count_) - base) {
        return DDERR_INVALIDPARAMS;
    }
    std::memcpy(entries, entries_ + base, sizeof(PALETTEENTRY) * count);
    return DD_OK;
}

HRESULT Palette::Initialize(IDirectDraw7*, DWORD, PALETTEENTRY*) {
    return DDERR_ALREADYINITIALIZED;
}

HRESULT Palette::SetEntries(DWORD, DWORD start, DWORD count, const PALETTEENTRY* entries) {
    if (!entries || start > DWORD(count_) || count > DWORD(count_) - start) {
        return DDERR_INVALIDPARAMS;
    }
    std::memcpy(entries_ + start, entries, sizeof(PALETTEENTRY) * count);
    return DD_OK;
}

}  // namespace ddraw_impl
