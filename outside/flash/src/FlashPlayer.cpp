// The stand-in player control: an in-process server with one class that takes a movie,
// loops, plays and stops, and reports how much of the movie has loaded. Nothing is shown or
// played; every call is recorded.
#include "flash/FlashPlayer.h"

#include <atomic>
#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"
#include "machine/stores.h"
#include "win32/registry.h"

namespace {

// Implements a COM server whose player control plays nothing but keeps the movie name and loop
// flag and records what it is told to do. DllGetClassObject hands out a class factory for Player,
// and calls by dispatch id reach Player's methods through player_table. Setting a property, Play,
// Stop and PercentLoaded are recorded; reading Movie or Loop is not. g_module is shared by the
// factory and the players and decides whether the library may be unloaded.
struct IShockwaveFlash : IDispatch {
    virtual HRESULT get_Movie(BSTR* movie) = 0;
    virtual HRESULT put_Movie(BSTR movie) = 0;
    virtual HRESULT get_Loop(VARIANT_BOOL* loop) = 0;
    virtual HRESULT put_Loop(VARIANT_BOOL loop) = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT PercentLoaded(int32_t* percent) = 0;
};

com::ModuleCount g_module;

// Built on the first call. The get and put of a property share one dispatch id, so the kind of
// call tells them apart.
const com::DispatchTable& player_table() {
    static const com::DispatchTable table(
        flash::IID_IShockwaveFlash,
        {com::propget<&IShockwaveFlash::get_Movie>(flash::kDispMovie, "Movie"),
         com::propput<&IShockwaveFlash::put_Movie>(flash::kDispMovie, "Movie"),
         com::propget<&IShockwaveFlash::get_Loop>(flash::kDispLoop, "Loop"),
         com::propput<&IShockwaveFlash::put_Loop>(flash::kDispLoop, "Loop"),
         com::method<&IShockwaveFlash::Play>(0x70, "Play"), com::method<&IShockwaveFlash::Stop>(0x71, "Stop"),
         com::method<&IShockwaveFlash::PercentLoaded>(0x72, "PercentLoaded", {"Val"})});
    return table;
}

void Record(const std::string& detail) { machine::RecordAction("flash", detail); }

// Falls back to 100 when the key or value is missing, is not a DWORD or does not fit in four
// bytes.
int32_t PercentSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, flash::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 100;
    DWORD value = 100, type = 0, size = sizeof value;
    const LONG rc = RegQueryValueExA(key, "PercentLoaded", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return 100;
    return static_cast<int32_t>(value);
}

class Player final : public com::RefCounted<Player, com::DispatchImpl<IShockwaveFlash, &player_table>> {
public:
    // The lock keeps the library loaded for as long as this player exists.
    explicit Player(com::ModuleCount& module) : module_(module) {
        module_.lock();
        Record("Create");
    }
    ~Player() {
        // Recorded before the unlock, after which the library may be unloaded.
        Record("Release");
        module_.unlock();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == flash::IID_IShockwaveFlash) {
            *out = static_cast<IShockwaveFlash*>(this);
            // The caller receives a reference of its own and must release it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Makes a new BSTR each time, which the caller frees.
    HRESULT get_Movie(BSTR* movie) override {
        *movie = flash::ToBstr(movie_);
        return S_OK;
    }
    HRESULT put_Movie(BSTR movie) override {
        // A null or empty BSTR gives an empty name. The file itself is not opened.
        movie_ = flash::FromBstr(movie);
        Record("Movie " + movie_);
        return S_OK;
    }
    HRESULT get_Loop(VARIANT_BOOL* loop) override {
        *loop = loop_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Loop(VARIANT_BOOL loop) override {
        // Any nonzero value counts as true, so a put of 1 reads back as VARIANT_TRUE, which is -1.
        loop_ = loop != VARIANT_FALSE;
        Record(std::string("Loop ") + (loop_ ? "True" : "False"));
        return S_OK;
    }
    HRESULT Play() override {
        Record("Play");
        return S_OK;
    }
    HRESULT Stop() override {
        Record("Stop");
        return S_OK;
    }
    // Reads the setting anew on each call, so a test can change it between calls.
    HRESULT PercentLoaded(int32_t* percent) override {
        *percent = PercentSetting();
        Record("PercentLoaded " + std::to_string(*percent));
        return S_OK;
    }

private:
    com::ModuleCount& module_;
    std::string movie_;
    bool loop_ = false;
};

// Registering and unregistering share this list. Its class identifier must match
// CLSID_ShockwaveFlash, the only one DllGetClassObject accepts.
const std::vector<com::RegistryEntry>& entries() {
    static const std::vector<com::RegistryEntry> list = {
        {"ShockwaveFlash.ShockwaveFlash", true, "Shockwave Flash", {}, false, false},
        {"ShockwaveFlash.ShockwaveFlash\\CLSID", true, "{D27CDB6E-AE6D-11CF-96B8-444553540000}", {}, false, false},
        {"CLSID", false, "", {}, false, true},
        {"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}", true, "Shockwave Flash Object", {}, true, false},
        {"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}\\InprocServer32", true, "%MODULE%",
         {{"ThreadingModel", "Apartment"}}, false, false},
        {"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}\\ProgID", true, "ShockwaveFlash.ShockwaveFlash", {}, false,
         false},
    };
    return list;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == flash::CLSID_ShockwaveFlash)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new com::ClassFactory<Player>(g_module);
    const HRESULT hr = factory->QueryInterface(iid, out);
    // Drops the creating reference: the factory lives on only if QueryInterface gave one to the
    // caller.
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    Record("DllRegisterServer");
    // The address of a function in this library serves to find the path of the module to register.
    return com::registry_register(entries(), com::module_path_of(reinterpret_cast<const void*>(&DllGetClassObject)));
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return com::registry_unregister(entries()); }
}
