// Local servers: activation through the layer's processes, calls over the
// socket, and the failures a client sees.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "machine/testing.h"
#include "win32/process.h"

namespace {

// The class id names the registry key that leads to the program, while the interface id is only
// asked for at activation. The echo program registers neither of them itself.
const CLSID kClass = com::guid("{0B5D3C11-7E2A-4C61-9F0D-3A1E2B4C5D60}");
const IID kInterface = com::guid("{0B5D3C12-7E2A-4C61-9F0D-3A1E2B4C5D60}");

// Each test gets a fresh environment and its own COM initialization, and the helpers below cover
// installing the echo program, counting its processes and making calls.
class LocalServer : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    // Both variables are cleared here and again in TearDown, because a test that stops at a failed
    // ASSERT never reaches its own cleanup and would pass its mode or time limit on to the next
    // test.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ::unsetenv("TVX_LOCAL_TEST_MODE");
    ::unsetenv("TARVEX_COM_CALL_TIMEOUT_MS");
  }
  void TearDown() override {
    ::unsetenv("TVX_LOCAL_TEST_MODE");
    ::unsetenv("TARVEX_COM_CALL_TIMEOUT_MS");
    CoUninitialize();
  }
  // The test program copied to a machine drive (the layer starts machine
  // programs), registered by its Windows path.
  void install_program() {
    // Host turns a Windows path into the host path behind it, so the copy uses the host's file
    // system while the registry entry keeps the Windows form.
    const std::filesystem::path folder = machine_.Host("C:\\Servers");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TVX_LOCAL_ECHO_SERVER, folder / "echo.exe",
                               std::filesystem::copy_options::overwrite_existing);
    register_program("C:\\Servers\\echo.exe");
  }
  // Returns void because the ASSERT macros need that. A failure here ends only this helper, not
  // the calling test. Calling it again opens the same key and replaces the program path, which
  // ActivationFailures relies on.
  static void register_program(const std::string& program) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                              ("CLSID\\" + com::guid_to_string(kClass) + "\\LocalServer32").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null, which belongs to the data of a REG_SZ value.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                   static_cast<DWORD>(program.size() + 1));
    RegCloseKey(key);
  }
  // Counts the processes in one snapshot whose name is exactly echo.exe, so it sees every running
  // copy and not just those of one object.
  static int listed() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e{};
    // Process32First fails unless the structure's size is filled in first.
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = Process32First(snapshot, &e); more; more = Process32Next(snapshot, &e))
      n += std::string(e.szExeFile) == "echo.exe";
    CloseHandle(snapshot);
    return n;
  }
  // Listed programs once a released one had a moment to end.
  static int listed_after_release() {
    // A program ends some time after its object is released, so this polls for at most 200 rounds
    // of 10 ms, about two seconds, and stops as soon as none is listed.
    for (int i = 0; i < 200 && listed() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return listed();
  }
  // The caller owns an input BSTR, so it is freed here whether or not the call succeeded.
  static HRESULT call(ILocalServerCall* object, const char16_t* text, int32_t* result) {
    BSTR b = SysAllocString(text);
    const HRESULT hr = object->Call(b, result);
    SysFreeString(b);
    return hr;
  }
};

TEST_F(LocalServer, ObjectsLiveInAProgramOfTheirOwn) {
  install_program();
  ILocalServerCall* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, reinterpret_cast<void**>(&object)),
            S_OK);
  EXPECT_EQ(listed(), 1) << "the program is one of the machine's processes";
  // Starts at a value no text length can have, so the 5 below must have come from the server.
  int32_t result = -1;
  EXPECT_EQ(call(object, u"hello", &result), S_OK);
  EXPECT_EQ(result, 5);
  // An empty text is an ordinary call: its length 0 has to replace the 5 left by the call before.
  EXPECT_EQ(call(object, u"", &result), S_OK);
  EXPECT_EQ(result, 0);
  // The server's own failure code reaches the client unchanged, and the connection stays usable
  // afterwards.
  EXPECT_EQ(call(object, u"fail", &result), E_FAIL);
  // The proxy answers the interface asked for, IDispatch and IUnknown.
  IUnknown* other = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&other)), S_OK);
  other->Release();
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  // Each activation has its own program; releasing the object ends it.
  ILocalServerCall* second = nullptr;
  // CLSCTX_ALL would accept an in-process server too, but only LocalServer32 is registered, so a
  // second program is started.
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(listed(), 2);
  second->Release();
  object->Release();
  EXPECT_EQ(listed_after_release(), 0);
}

TEST_F(LocalServer, ActivationFailures) {
  void* object = nullptr;
  // Nothing is registered yet, so the lookup itself fails. The later cases get past this point one
  // step at a time.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, &object), REGDB_E_CLASSNOTREG);
  install_program();
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), REGDB_E_CLASSNOTREG)
      << "not an in-process server";
  ::setenv("TVX_LOCAL_TEST_MODE", "refuse", 1);
  // In this mode the program starts and returns 4 before it serves, so activation has to notice a
  // server that never answers for its class.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, &object), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
  // The default value now names a program that does not exist, so this time the start itself
  // fails, with the same code as a program that gave up.
  register_program("C:\\no\\such\\program.exe");
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, &object), CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(LocalServer, CallFailures) {
  install_program();
  ::setenv("TARVEX_COM_CALL_TIMEOUT_MS", "300", 1);
  ILocalServerCall* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, reinterpret_cast<void**>(&object)),
            S_OK);
  int32_t result = 0;
  // The server sleeps for 1000 ms against a limit of 300 ms, so the client stops waiting long
  // before the answer.
  EXPECT_EQ(call(object, u"sleep", &result), RPC_E_TIMEOUT);
  EXPECT_EQ(call(object, u"hello", &result), RPC_E_DISCONNECTED) << "a timed-out connection is given up";
  object->Release();
  ::unsetenv("TARVEX_COM_CALL_TIMEOUT_MS");
  // The given-up connection cannot be revived, so a new activation gets a new program. The limit
  // is lifted first, so that the short timeout cannot decide the next result.
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, kInterface, reinterpret_cast<void**>(&object)),
            S_OK);
  // The program ends inside the call without answering. The client sees a lost connection, not a
  // timeout, and later calls on the same object report the same.
  EXPECT_EQ(call(object, u"exit", &result), RPC_E_DISCONNECTED);
  EXPECT_EQ(call(object, u"hello", &result), RPC_E_DISCONNECTED);
  object->Release();
  EXPECT_EQ(listed_after_release(), 0);
}

}  // namespace
