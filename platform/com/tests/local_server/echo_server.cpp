// A local server program for the tests: each call's result is the length of
// its text; "fail" answers E_FAIL, "exit" ends the program mid-call and
// "sleep" answers after a second. With TVX_LOCAL_TEST_MODE=refuse it ends
// at once without serving.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "com/hresult.h"
#include "com/local_server.h"

int main(int argc, char** argv) {
  if (const char* mode = std::getenv("TVX_LOCAL_TEST_MODE"); mode && std::strcmp(mode, "refuse") == 0) return 4;
  return com::serve_local_server(argc, argv, [](const std::u16string& text, int32_t* result) -> HRESULT {
    if (text == u"fail") return E_FAIL;
    if (text == u"exit") std::_Exit(5);
    if (text == u"sleep") std::this_thread::sleep_for(std::chrono::seconds(1));
    *result = static_cast<int32_t>(text.size());
    return S_OK;
  });
}
