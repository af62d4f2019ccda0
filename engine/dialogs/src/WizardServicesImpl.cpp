/*
 * Keeps one process-wide object that offers the taskbar interfaces, the current dialog window
 * handle and the overlay icon through sys::WizardServices. InstallWizardServices registers that
 * object, CreateTaskbarList fills both interface pointers or leaves both null, and
 * ReleaseTaskbarList puts it back to its initial state, so a later create starts afresh.
 */
#include "dialogs/WizardServicesImpl.h"

#include "com/runtime.h"
#include "com/taskbar_list.h"
#include "script/ScriptDispatcher.h"

namespace tarvex {

namespace {

class TWizardServices final : public sys::WizardServices {
public:
    void CreateTaskbarList() override {
        if (created_) return;
        // Set before the attempt, so a failed creation is not tried again until Release clears the
        // flag.
        created_ = true;
        comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
        void* two = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList2, &two)) ||
            !two)
            return;
        auto* list2 = static_cast<ITaskbarList2*>(two);
        void* three = nullptr;
        if (FAILED(list2->HrInit()) || FAILED(list2->QueryInterface(IID_ITaskbarList3, &three)) || !three) {
            list2->Release();
            return;
        }
        list2_ = list2;
        list3_ = static_cast<ITaskbarList3*>(three);
    }
    ITaskbarList2* TaskbarList2() override { return list2_; }
    ITaskbarList3* TaskbarList3() override { return list3_; }
    uint32_t ShownDialogHandle() override { return CurrentDialogWindow; }
    uint32_t OverlayIcon() override { return kOverlayIconHandle; }

    void Release() {
        if (list3_) list3_->Release();
        if (list2_) list2_->Release();
        list2_ = nullptr;
        list3_ = nullptr;
        // Both interfaces must be gone before COM is closed, and CoUninitialize may only balance a
        // CoInitialize that succeeded.
        if (comInitialized_) CoUninitialize();
        comInitialized_ = false;
        created_ = false;
    }

private:
    bool created_ = false;
    bool comInitialized_ = false;
    ITaskbarList2* list2_ = nullptr;
    ITaskbarList3* list3_ = nullptr;
};

TWizardServices& Services() {
    static TWizardServices services;
    return services;
}

}  // namespace

void InstallWizardServices() { sys::SetWizardServices(&Services()); }

void ReleaseTaskbarList() { Services().Release(); }

}  // namespace tarvex
