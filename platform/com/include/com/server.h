// Building blocks of an in-process server: the module's object and lock
// count (DllCanUnloadNow), a reference count, and a class factory.
#pragma once
#include <atomic>
#include <new>

#include "com/ref_counted.h"
#include "com/unknown.h"

namespace com {

// Live objects and server locks of one server library.
class ModuleCount {
 public:
  void lock() { count_.fetch_add(1); }
  void unlock() { count_.fetch_sub(1); }
  long count() const { return count_.load(); }
  HRESULT can_unload_now() const { return count_.load() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> count_{0};
};

// Class factory of `T`; T(ModuleCount&) builds an object holding one
// reference, which CreateInstance hands over through QueryInterface.
template <class T>
class ClassFactory final : public RefCounted<ClassFactory<T>, IClassFactory> {
 public:
  explicit ClassFactory(ModuleCount& module) : module_(module) { module_.lock(); }
  ~ClassFactory() { module_.unlock(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T(module_);
    if (!created) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      module_.lock();
    else
      module_.unlock();
    return S_OK;
  }

 private:
  ModuleCount& module_;
};

}  // namespace com
