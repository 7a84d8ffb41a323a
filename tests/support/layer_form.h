// The layer's usual host: a form as the designer would stream it, with its
// TWDirectX, so that the DirectDraw object exists once the form has loaded.
#pragma once

#include <functional>

#include "dxlayer/WDX.h"
#include "platform/vcl/forms.h"

namespace test_support {

class TLayerForm : public TForm {
  public:
    // Configure adds components (or sets properties) before Loaded. The
    // client area is 640 x 480.
    explicit TLayerForm(const std::function<void(TLayerForm&)>& Configure = nullptr)
        : TForm(nullptr) {
        BeginLoading();
        SetBounds(100, 100, 646, 509);
        DX = new TWDirectX(this);
        if (Configure) {
            Configure(*this);
        }
        EndLoading();
    }
    TWDirectX* DX = nullptr;  // owned by the form
};

}  // namespace test_support
