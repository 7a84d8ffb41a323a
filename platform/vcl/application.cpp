// TApplication: the message loop, idle and queued calls, activation, and
// where escaping exceptions end up.
#include <algorithm>
#include <deque>

#include "platform/backend/backend.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/forms_detail.h"
#include "platform/win/module.h"

using vcl_forms::kQueuedCallCode;
using vcl_forms::kWakeCode;

// Runs the program's message loop and routes what it takes to windows, forms and event handlers.
// Each turn of Run asks ProcessMessage for one piece of work: an event, else a repaint, else a due
// timer. When there is none, Idle fires OnIdle and may wait for the next event, which WaitMessage
// parks in gPeeked for the next turn. QueueCall and RunQueuedCalls share a locked queue, and
// posting a user event after each push wakes a waiting loop. FForms holds the registered forms,
// which FormOfWindow searches by window handle.
TApplication* Application = new TApplication(nullptr);

namespace {

// An event taken while waiting, handled by the next ProcessMessage.
std::deque<backend::Event> gPeeked;

}  // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    backend::Init();
    vcl_forms::InstallReplayNames();
}

void TApplication::AddForm(TForm* Form) {
    FForms.push_back(Form);
}

// Calls Form->Handle(), so the form must still be usable here. Removing the main form also ends
// the loop in Run, which tests FMainForm on every turn.
void TApplication::RemoveForm(TForm* Form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), Form), FForms.end());
    if (FMainForm == Form) {
        FMainForm = nullptr;
    }
    if (FFocused != nullptr && FFocused == Form->Handle()) {
        FFocused = nullptr;
    }
}

TForm* TApplication::FormOfWindow(HWND Window) const {
    // Without this test a null window could match a form whose own handle is null.
    if (Window == nullptr) {
        return nullptr;
    }
    for (TForm* f : FForms) {
        if (f->Handle() == Window) {
            return f;
        }
    }
    return nullptr;
}

std::string TApplication::ExeName() const {
    return ExecutableName();
}

void TApplication::Run() {
    Initialize();
    if (FMainForm == nullptr || FTerminated) {
        return;
    }
    if (ShowMainForm) {
        FMainForm->Show();
    }
    while (!FTerminated && FMainForm != nullptr) {
        FireEvent(this, [this] { HandleMessage(); });
    }
}

void TApplication::Terminate() {
    // Set before the event is posted, so the loop it wakes already sees the flag. The handler now
    // running still finishes first.
    FTerminated = true;
    // Wakes a loop waiting for a message, as the quit message does.
    backend::PostUserEvent(kWakeCode, 0);
}

void TApplication::ProcessMessages() {
    // Neither tests FTerminated nor calls Idle; it returns once no event, repaint or due timer is
    // left.
    while (ProcessMessage()) {
    }
}

void TApplication::HandleMessage() {
    if (!ProcessMessage()) {
        Idle();
    }
}

bool TApplication::ProcessMessage() {
    TBackendEvent e;
    // Parked events were taken from the backend earlier than anything still in it, so serving them
    // first keeps the order of arrival.
    if (!gPeeked.empty()) {
        e.ev = std::move(gPeeked.front());
        gPeeked.pop_front();
    } else if (!backend::NextEvent(e.ev, 0)) {
        // As on Windows, repaints and then timers come only once the queue is empty.
        if (HWND h = TakeWindowToPaint()) {
            TMsg msg;
            msg.hwnd = h;
            msg.message = WM_PAINT;
            Deliver(msg);
            return true;
        }
        return FireDueTimer();
    }
    DispatchEvent(e);
    return true;
}

void TApplication::Idle() {
    // Stays true when no OnIdle is set, so the loop waits. A handler that clears it is called
    // again on the next empty turn without a wait.
    bool done = true;
    FireEvent(this, OnIdle, this, done);
    if (done) {
        WaitMessage();
    }
}

void TApplication::WaitMessage() {
    if (!gPeeked.empty() || HasWindowsToPaint()) {
        return;
    }
    // Zero means a timer is due now, so the caller must go round again. A result of 40 limits the
    // wait to 40, and any negative one is passed on as -1.
    const int due = TimersNextDueMs();
    if (due == 0) {
        return;
    }
    backend::Event ev;
    if (backend::NextEvent(ev, due < 0 ? -1 : due)) {
        gPeeked.push_back(std::move(ev));
    }
}

void TApplication::Deliver(TMsg& Msg) {
    bool handled = false;
    FireEvent(this, OnMessage, Msg, handled);
    // A message without a window is seen by OnMessage alone.
    if (!handled && Msg.hwnd != nullptr) {
        DispatchMessage(&Msg);
    }
}

void TApplication::FocusChanged(HWND Window, bool Gained) {
    const bool wasActive = FActive;
    if (Gained) {
        FFocused = Window;
    } else if (FFocused == Window) {
        // Only the window recorded as focused can clear the focus. If B's gain arrives before A's
        // loss, FFocused stays B and the application never counts as inactive.
        FFocused = nullptr;
    }
    FActive = FFocused != nullptr;
    if (FActive != wasActive) {
        for (TForm* f : std::vector<TForm*>(FForms)) {
            if (FormOfWindow(f->Handle()) == f) {
                SendMessage(f->Handle(), WM_ACTIVATEAPP, FActive ? 1 : 0, 0);
            }
        }
        TNotifyEvent& e = FActive ? OnActivate : OnDeactivate;
        FireEvent(this, e, this);
    }
    TMsg msg;
    msg.hwnd = Window;
    msg.message = WM_ACTIVATE;
    msg.wParam = Gained ? WA_ACTIVE : WA_INACTIVE;
    Deliver(msg);
}

void TApplication::QueueCall(std::function<void()> Call) {
    {
        std::lock_guard<std::mutex> lock(FQueueLock);
        FQueued.push_back(std::move(Call));
    }
    backend::PostUserEvent(kQueuedCallCode, 0);
}

void TApplication::RunQueuedCalls() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(FQueueLock);
            if (FQueued.empty()) {
                return;
            }
            call = std::move(FQueued.front());
            FQueued.pop_front();
        }
        // Runs with the lock released, so a call may use QueueCall itself; what it adds is run in
        // this same pass.
        FireEvent(this, call);
    }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, UINT Flags) {
    return ::MessageBox(FMainForm != nullptr ? FMainForm->Handle() : nullptr, Text, Caption, Flags);
}

void TApplication::HandleException(TObject* Sender) {
    // Works only while an exception is being handled, as inside a catch block; otherwise there is
    // nothing to report and the method returns.
    std::exception_ptr current = std::current_exception();
    if (!current) {
        return;
    }
    auto report = [&](Exception& e) {
        if (!OnException) {
            ShowException(e);
            return;
        }
        // An exception thrown by the OnException handler is shown directly and not given to that
        // handler again, which could repeat without end.
        try {
            OnException(Sender, e);
        } catch (Exception& inner) {
            ShowException(inner);
        } catch (std::exception& inner) {
            Exception wrapped(inner.what());
            ShowException(wrapped);
        } catch (...) {
            Exception wrapped("Unknown exception");
            ShowException(wrapped);
        }
    };
    try {
        std::rethrow_exception(current);
    } catch (Exception& e) {
        report(e);
    } catch (std::exception& e) {
        Exception wrapped(e.what());
        report(wrapped);
    } catch (...) {
        Exception wrapped("Unknown exception");
        report(wrapped);
    }
}

void TApplication::ShowException(Exception& E) {
    const std::string caption =
        Title.empty() ? ChangeFileExt(ExtractFileName(ExeName()), "") : Title;
    MessageBox(E.Message, caption, MB_OK | MB_ICONERROR);
}

void DoneApplication() {
    Application->DestroyComponents();
}

void ShowMessage(const std::string& Msg) {
    const std::string caption = Application->Title.empty()
                                    ? ChangeFileExt(ExtractFileName(Application->ExeName()), "")
                                    : Application->Title;
    Application->MessageBox(Msg, caption, MB_OK);
}
