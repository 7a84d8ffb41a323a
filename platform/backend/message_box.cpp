// Message boxes: recorded in both modes, asked of the driver.
#include "platform/backend/backend_internal.h"

namespace backend {

// The box is recorded before the driver is asked, so an answer that takes time finds it already
// listed. An empty button list returns 0 here, because AskMessageBox requires at least one button.
int ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxKind kind,
                   const std::vector<std::string>& buttons) {
    detail::Driver& driver = detail::D();
    detail::S().boxes.push_back(RecordedMessageBox{text, caption, kind});
    if (buttons.empty()) {
        return 0;
    }
    return driver.AskMessageBox(text, caption, kind, buttons);
}

const std::vector<RecordedMessageBox>& MessageBoxes() {
    return detail::S().boxes;
}

void ClearMessageBoxes() {
    detail::S().boxes.clear();
}

}  // namespace backend
