#include "dialogs/WizardServicesImpl.h"

#include "com/runtime.h"
#include "com/taskbar_list.h"
#include "script/ScriptDispatcher.h"
#include "script/WorkerWait.h"
#include "vcl/HostForm.h"

namespace tarvex {

namespace {

vcl::TTimer* WatchdogTimer(sys::RunWatchdog which) {
    return WorkerHostForm().FindTimer(which == sys::RunWatchdog::RunApp ? "traTimer" : "traxTimer");
}

class TWizardServices final : public sys::WizardServices {
public:
    void CreateTaskbarList() override {
        if (created_) return;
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

    void SetRunWatchdog(sys::RunWatchdog which, bool enabled, std::function<void()> end) override {
        sys::WizardServices::SetRunWatchdog(which, enabled, std::move(end));
        if (vcl::TTimer* timer = WatchdogTimer(which)) {
            if (enabled) timer->OnTimer = [this, which] { RunWatchdogTick(which); };
            timer->SetEnabled(enabled);
        }
    }
    void RunWatchdogTick(sys::RunWatchdog which) override {
        if (vcl::TTimer* timer = WatchdogTimer(which)) timer->SetEnabled(false);
        sys::WizardServices::RunWatchdogTick(which);
    }

    void Release() {
        if (list3_) list3_->Release();
        if (list2_) list2_->Release();
        list2_ = nullptr;
        list3_ = nullptr;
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
