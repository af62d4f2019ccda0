// Local servers: classes whose objects live in a program of their own.
//
// A class is a local server when HKCR\CLSID\{clsid}\LocalServer32 names its
// program (a Windows path, or a host path "/..."). CoCreateInstance with
// CLSCTX_LOCAL_SERVER (and no in-process server asked for or registered)
// starts that program through the layer's process functions, so that the
// machine's process snapshot lists it and TerminateProcess ends it, with the
// arguments "-Embedding <socket>". The program connects to that Unix socket;
// each activation starts its own program, which ends when its object is
// released.
//
// The object the client gets is a proxy of an interface whose one method,
// slot 7 after the IDispatch methods, takes a text and gives back a 32-bit
// result (ILocalServerCall). Each call goes over the socket: the request is
// the text's byte count (uint32) and its UTF-16 units, the answer the HRESULT
// and the result (two int32). The proxy answers IUnknown, IDispatch and the
// interface asked for at creation; its IDispatch methods give E_NOTIMPL.
//
// Time limits in milliseconds: the program must connect within 30000
// (TARVEX_COM_START_TIMEOUT_MS), or the activation fails with
// CO_E_SERVER_EXEC_FAILURE (a program that ends first fails it at once); a
// call must be answered within 300000 (TARVEX_COM_CALL_TIMEOUT_MS), or it
// fails with RPC_E_TIMEOUT.
// A lost connection gives RPC_E_DISCONNECTED.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "com/unknown.h"

constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011F);

struct ILocalServerCall : IDispatch {
  virtual HRESULT Call(BSTR text, int32_t* result) = 0;

 protected:
  ~ILocalServerCall() = default;
};

namespace com {

// The class object of a local server class (used by CoGetClassObject).
HRESULT local_server_class_object(REFCLSID clsid, REFIID iid, void** object);

// The server program's side: `main` passes its arguments; every call's text
// goes to `handler`, whose HRESULT and result are the answer. Returns the
// program's exit code: 0 when the client released its object, 2 when the
// arguments name no socket or it cannot be reached.
using local_call_handler = std::function<HRESULT(const std::u16string& text, int32_t* result)>;
int serve_local_server(int argc, char** argv, const local_call_handler& handler);

}  // namespace com
