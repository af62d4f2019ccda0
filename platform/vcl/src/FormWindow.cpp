// The form's own handling of what is done to its window, and what keys do to a control:
// the one path both back ends feed (headless from the input script, Qt from the window
// system's and the widgets' events).
#include <cctype>

#include "vcl/Backend.h"
#include "vcl/Components.h"

namespace vcl {

namespace {

int16_t LowWord(int64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int16_t HighWord(int64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// The close of a window: the close query decides; an accepted close ends a modal show with
// the cancel result, or hides the form.
void CloseForm(TForm& form) {
    bool canClose = true;
    if (form.HasHandler("OnCloseQuery")) {
        form.Unmodelled["$CanClose"] = "True";
        form.Fire("OnCloseQuery");
        canClose = form.Unmodelled["$CanClose"] == "True";
    }
    if (!canClose) return;
    if (form.Modal) {
        form.ModalResult = form.CancelResult();
        return;
    }
    if (form.GetBool("Visible")) {
        Ui().HideForm(form);
        form.SetBool("Visible", false);
    }
}

void MouseDown(TForm& form, int button, const TMessage& m) {
    form.Unmodelled["$Button"] = std::to_string(button);
    form.Unmodelled["$Shift"] = std::to_string(m.wParam & 0xFFFF);
    form.Unmodelled["$X"] = std::to_string(LowWord(m.lParam));
    form.Unmodelled["$Y"] = std::to_string(HighWord(m.lParam));
    form.Fire("OnMouseDown");
}

}  // namespace

int32_t TForm::CancelResult() const {
    for (TComponent* c : Components())
        if (c->GetBool("Cancel") && c->GetInt("ModalResult") != 0) return c->GetInt("ModalResult");
    return 2;
}

void TForm::DefaultHandler(TMessage& m) {
    switch (m.msg) {
        case WM_CLOSE:
            CloseForm(*this);
            break;
        case WM_SYSCOMMAND:
            switch (m.wParam & 0xFFF0) {
                case SC_CLOSE: {
                    TMessage close{WM_CLOSE, 0, 0, 0};
                    Perform(close);
                    break;
                }
                case SC_MINIMIZE: Ui().MinimizeForm(*this); break;
                case SC_RESTORE: Ui().RestoreForm(*this); break;
                case SC_MOVE: Ui().StartSystemMove(*this); break;
                default: break;
            }
            break;
        case WM_MOVE:
            SetInt("Left", LowWord(m.lParam));
            SetInt("Top", HighWord(m.lParam));
            break;
        case WM_SIZE:
            if (m.wParam == 0 /* SIZE_RESTORED */ && LowWord(m.lParam) > 0 && HighWord(m.lParam) > 0) {
                SetInt("ClientWidth", LowWord(m.lParam));
                SetInt("ClientHeight", HighWord(m.lParam));
            }
            break;
        case WM_ACTIVATE:
            SetBool("WindowIsActive", (m.wParam & 0xFFFF) != WA_INACTIVE);
            break;
        case WM_LBUTTONDOWN: MouseDown(*this, 0, m); break;
        case WM_RBUTTONDOWN: MouseDown(*this, 1, m); break;
        case WM_NCHITTEST: m.result = HTCLIENT; break;
        default: break;
    }
}

int64_t TUiBackend::WindowMessage(TForm& form, uint32_t msg, uint64_t wParam, int64_t lParam) {
    TMessage m{msg, wParam, lParam, 0};
    form.Perform(m);
    return m.result;
}

void TUiBackend::MouseDownOnForm(TForm& form, bool right, int32_t x, int32_t y) {
    const int64_t point = (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
    if (WindowMessage(form, WM_NCHITTEST, 0, point) == HTCAPTION_HIT) {
        StartSystemMove(form);
        return;
    }
    WindowMessage(form, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, 0, point);
}

}  // namespace vcl
