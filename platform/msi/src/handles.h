// The process-wide table of the service's 32-bit handles.
#pragma once

#include <memory>

#include "msi/msi.h"

namespace msi {

struct THandleObject {
    virtual ~THandleObject() = default;
};

// A new handle for the object (never 0).
MSIHANDLE AddHandle(std::shared_ptr<THandleObject> object);
// The object of a handle when it is of type T, else null.
std::shared_ptr<THandleObject> FindHandle(MSIHANDLE handle);
template <class T>
std::shared_ptr<T> HandleAs(MSIHANDLE handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}
bool RemoveHandle(MSIHANDLE handle);

// Sends the database library's messages to the installer's run log (once per process).
void RouteLibraryMessages();

}  // namespace msi
