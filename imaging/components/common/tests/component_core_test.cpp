/*
 * Checks the error list, logging, critical-error setting and helper calls that a component gets
 * from its shared core. A minimal component, Sample, adds a single operation that fails with as
 * many errors as the test asks, so each case can produce a known list and read it back. An
 * operation builds the list, the core takes it and derives the success flag, and the last-error
 * and indexed members then read it until the next operation replaces it. Captured debugger output
 * and the critical-error action are shared across the process, so the tests clear or restore them.
 */
#include "components/component_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "gravix/qx_critical_errors.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "win32/debugout.h"

namespace {

const IID IID_ISample = com::guid("{3E1C7A2B-9D44-4F1B-A7C2-55E0D1B2C301}");

// A component with the core and one operation member whose worker fails
// with as many errors as asked.
struct ISample : IComponentCore {
  virtual HRESULT Operate(int32_t errors, VARIANT_BOOL* Val) = 0;
};

// Built once, on first use. It starts from the core's own members and appends Operate; the count
// of 20 asserted further down is therefore 19 core members plus this one.
const com::DispatchTable& sample_table() {
  static const com::DispatchTable table = [] {
    auto members = core_members();
    members.push_back(com::method<&ISample::Operate>(0x10, "Operate", {"Errors", "Val"}));
    return com::DispatchTable(IID_ISample, std::move(members));
  }();
  return table;
}

// Lives as a fixture member or a local and is never allocated on the heap, which decides how its
// reference count may behave.
class Sample final : public component_core_members<com::DispatchImpl<ISample, &sample_table>> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISample) {
      *out = static_cast<ISample*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // Only counts. Deleting at zero would free an object that the fixture or the stack owns.
  ULONG Release() override { return --refs_; }

  HRESULT Operate(int32_t errors, VARIANT_BOOL* Val) override {
    error_class* list = nullptr;
    for (int32_t i = 0; i < errors; ++i) {
      const std::string extra = "extra " + std::to_string(i);
      if (!list)
        list = new error_class(RASTORA_ERR_INVALID_PARAM, extra.c_str(), "sample.cpp", 100 + i);
      else
        list->add_error(RASTORA_ERR_IMAGE_NOT_OPEN, extra.c_str(), "sample.cpp", 100 + i);
    }
    // The list is handed over and must not be deleted here, because later calls read it from the
    // core. A null list means success and sets Val to VARIANT_TRUE. The method itself answers S_OK
    // either way, so failure shows only in Val.
    core_.set_operation_result(list, Val);
    return S_OK;
  }
  component_core& core() { return core_; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Reads in binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// string, so a search in it simply finds nothing.
std::string tvxtest_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Consumes the string: the text is copied before the BSTR is freed, and the caller's pointer must
// not be read afterwards. Null counts as empty text.
std::string take(BSTR s) {
  const std::string out = com::narrow(s ? s : u"");
  SysFreeString(s);
  return out;
}

class ComponentCore : public ::testing::Test {
 protected:
  // Entries captured during an earlier test would otherwise be counted by the logging checks.
  void SetUp() override { tvx::win32::clear_debug_output(); }
  Sample sample_;
};

TEST_F(ComponentCore, FreshObject) {
  // Starts at a value that no check expects, so a member that failed to write its result would be
  // noticed.
  int32_t v = 7;
  sample_.GetErrorListNumErrors(&v);
  EXPECT_EQ(v, 0);
  sample_.GetLastErrorNumber(&v);
  EXPECT_EQ(v, 0);
  sample_.GetLastErrorSourceFileLineNumber(&v);
  EXPECT_EQ(v, 0);
  BSTR s = nullptr;
  for (auto member : {&Sample::GetLastErrorShortDescription, &Sample::GetLastErrorLongDescription,
                      &Sample::GetLastErrorExtraInfo, &Sample::GetLastErrorSourceFileName}) {
    (sample_.*member)(&s);
    EXPECT_EQ(take(s), "No error.");
  }
  sample_.GetErrorListShortDescription(0, &s);
  EXPECT_EQ(take(s), "No errors in the error list.");
  // With no entries, an indexed read answers -1, while the last-error number above answers 0.
  sample_.GetErrorListErrorNumber(0, &v);
  EXPECT_EQ(v, -1);
  sample_.GetErrorListSourceFileLineNumber(0, &v);
  EXPECT_EQ(v, -1);
}

TEST_F(ComponentCore, FailedOperationKeepsItsListUntilTheNextOperation) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(sample_.Operate(2, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  int32_t v = 0;
  sample_.GetErrorListNumErrors(&v);
  EXPECT_EQ(v, 2);
  sample_.GetErrorListErrorNumber(0, &v);
  EXPECT_EQ(v, RASTORA_ERR_INVALID_PARAM);
  // Two entries have indexes 0 and 1, so 2 is the first index past the end.
  sample_.GetErrorListErrorNumber(2, &v);
  EXPECT_EQ(v, -1);
  BSTR s = nullptr;
  sample_.GetErrorListExtraInfo(-1, &s);
  EXPECT_EQ(take(s), "Invalid error list index.");
  sample_.GetErrorListShortDescription(0, &s);
  EXPECT_EQ(take(s), "RASTORA_ERR_INVALID_PARAM");

  // The last-error members read the newest entry (index 1).
  struct Pair {
    // Pointers to members let one loop compare each last-error reader with its indexed
    // counterpart.
    HRESULT (Sample::*last)(BSTR*);
    HRESULT (Sample::*indexed)(int32_t, BSTR*);
  };
  const Pair pairs[] = {{&Sample::GetLastErrorShortDescription, &Sample::GetErrorListShortDescription},
                        {&Sample::GetLastErrorLongDescription, &Sample::GetErrorListLongDescription},
                        {&Sample::GetLastErrorExtraInfo, &Sample::GetErrorListExtraInfo},
                        {&Sample::GetLastErrorSourceFileName, &Sample::GetErrorListSourceFileName}};
  for (const Pair& p : pairs) {
    BSTR a = nullptr, b = nullptr;
    (sample_.*p.last)(&a);
    (sample_.*p.indexed)(1, &b);
    EXPECT_EQ(take(a), take(b));
  }
  sample_.GetLastErrorNumber(&v);
  EXPECT_EQ(v, RASTORA_ERR_IMAGE_NOT_OPEN);
  sample_.GetLastErrorSourceFileLineNumber(&v);
  // The newest entry was made with i = 1, hence 100 + 1.
  EXPECT_EQ(v, 101);

  // Properties and error-list reads leave the list alone.
  sample_.put_LoggingLevel(1);
  sample_.get_LoggingLevel(&v);
  sample_.GetErrorListNumErrors(&v);
  EXPECT_EQ(v, 2);

  // A successful operation empties it.
  ASSERT_EQ(sample_.Operate(0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  sample_.GetLastErrorNumber(&v);
  EXPECT_EQ(v, 0);
}

TEST_F(ComponentCore, ThroughDispatchByName) {
  VARIANT arg, r;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 1;
  // The lower-case name still finds "Operate". Val is not passed as an argument; it comes back in
  // r, and the call is S_OK although the operation failed.
  ASSERT_EQ(com::invoke_by_name(&sample_, "operate", DISPATCH_METHOD, {arg}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_FALSE);
  ASSERT_EQ(com::invoke_by_name(&sample_, "GetLastErrorExtraInfo", DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(com::narrow(r.bstrVal), "extra 0");
  VariantClear(&r);
  EXPECT_EQ(sample_table().members().size(), 20u);
  EXPECT_EQ(sample_table().find(0x393, DISPATCH_PROPERTYPUT)->name, "LoggingLevel");
}

TEST_F(ComponentCore, LoggingFollowsTheLevel) {
  machine::test::ScopedMachine machine;  // log names resolve on the machine
  // The process id keeps test runs going on at the same time from sharing one log file.
  const auto log = std::filesystem::temp_directory_path() / ("core-log-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(log);
  VARIANT_BOOL ok;
  // Level 0: nothing anywhere.
  sample_.put_LoggingLevel(0);
  std::u16string name = com::widen(log.string());
  BSTR b = SysAllocString(name.c_str());
  sample_.put_LogFileName(b);
  // Freed straight after the call, so the core has to hold its own copy; get_LogFileName reads the
  // name back later.
  SysFreeString(b);
  sample_.Operate(1, &ok);
  EXPECT_TRUE(tvx::win32::debug_output().empty());
  EXPECT_FALSE(std::filesystem::exists(log));

  // Level 1: debugger output and the file, one entry per failed operation.
  sample_.put_LoggingLevel(1);
  sample_.Operate(1, &ok);
  sample_.Operate(0, &ok);  // successes are not logged
  sample_.Operate(2, &ok);
  const auto out = tvx::win32::debug_output();
  // Three operations ran at level 1, but the middle one succeeded, which leaves two entries.
  ASSERT_EQ(out.size(), 2u);
  // An entry opens with "[", 24 characters that are not compared, then "]: " at positions 25 to
  // 27. The length test comes first because substr throws when its start lies beyond the end; a
  // short entry yields "" and fails the comparison instead.
  EXPECT_EQ(out[0].size() > 28 ? out[0].substr(0, 1) + out[0].substr(25, 3) : "", "[]: ");
  std::ifstream in(log);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), out[0] + out[1]);  // no line terminator added
  // Operate(2) makes two errors but one log entry, and that entry includes the newest error's
  // text.
  EXPECT_NE(out[1].find("extra 1"), std::string::npos);
  BSTR got = nullptr;
  sample_.get_LogFileName(&got);
  EXPECT_EQ(take(got), log.string());
  std::filesystem::remove(log);

  // A Windows name resolves on the machine as every file name of a member does: the log goes
  // to the drive, and no file of that literal name comes into the working folder.
  b = SysAllocString(u"C:\\p6log.txt");
  sample_.put_LogFileName(b);
  SysFreeString(b);
  sample_.Operate(1, &ok);
  EXPECT_NE(tvxtest_read(machine.root() / "drive_c" / "p6log.txt").find("extra 0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("C:\\p6log.txt"));

  // Level 1 without a file: only the debugger output.
  sample_.put_LogFileName(nullptr);
  // Drops the entries of the operations above, so that the count of 1 below belongs to the next
  // call alone.
  tvx::win32::clear_debug_output();
  sample_.Operate(1, &ok);
  EXPECT_EQ(tvx::win32::debug_output().size(), 1u);
}

TEST_F(ComponentCore, CriticalErrorActionIsProcessWide) {
  Sample other;
  // The setting outlives this test, so it is put back at the end. The checks between are EXPECTs,
  // which do not return early and skip that step.
  const CRITICAL_ERROR_ACTIONS saved = get_critical_error_action();
  sample_.put_CriticalErrorAction(CRITICAL_ERROR_TERMINATE);
  int32_t v = -1;
  other.get_CriticalErrorAction(&v);
  EXPECT_EQ(v, CRITICAL_ERROR_TERMINATE);
  other.put_CriticalErrorAction(7);  // out of range: ignored
  sample_.get_CriticalErrorAction(&v);
  EXPECT_EQ(v, CRITICAL_ERROR_TERMINATE);
  set_critical_error_action(saved);
}

TEST_F(ComponentCore, CopyingASubComponentsErrors) {
  Sample sub;
  VARIANT_BOOL ok;
  struct Case {
    const char* what;
    HRESULT hr;
    // Above zero: the sub-component fails with that many entries. Zero: nothing is run. Below
    // zero: failure is claimed although the list is empty.
    int32_t sub_errors;
    int expected_entries;  // -1: none (success)
  };
  const Case cases[] = {
      {"call failed", E_NOINTERFACE, 0, 1},
      {"success", S_OK, 0, -1},
      {"failure without entries", S_OK, -1, -1},
      {"failure with entries", S_OK, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ok = VARIANT_TRUE;
    if (c.sub_errors > 0) sub.Operate(c.sub_errors, &ok);
    if (c.sub_errors < 0) {
      // A successful operation empties the list and sets ok to true; ok is then overwritten to
      // make a failure without entries.
      sub.Operate(0, &ok);
      ok = VARIANT_FALSE;
    }
    // A failed hr yields one new entry from the code, file and line given here, even though ok is
    // true in that row. Otherwise the sub-component's entries are copied when ok is false, and
    // null comes back if there are none.
    error_class* copied = copy_component_error_list(c.hr, ok, &sub, PAGRIN_ERR_COM_CALL_FAILED, "caller.cpp", 9);
    if (c.expected_entries < 0) {
      EXPECT_EQ(copied, nullptr);
      continue;
    }
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->num_errors(), c.expected_entries);
    error_information_class info;
    copied->get_error_info(0, info);
    if (FAILED(c.hr)) {
      EXPECT_EQ(info.error_number, PAGRIN_ERR_COM_CALL_FAILED);
      EXPECT_STREQ(info.extra_info, get_os_hresult_string(c.hr));
      EXPECT_STREQ(info.source_file_name, "caller.cpp");
    } else {
      EXPECT_EQ(info.error_number, RASTORA_ERR_INVALID_PARAM);
      EXPECT_STREQ(info.short_description, "RASTORA_ERR_INVALID_PARAM");
      EXPECT_STREQ(info.extra_info, "extra 0");
      EXPECT_STREQ(info.source_file_name, "sample.cpp");
      EXPECT_EQ(info.source_file_line_number, 100);
      copied->get_error_info(1, info);
      EXPECT_EQ(info.error_number, RASTORA_ERR_IMAGE_NOT_OPEN);
    }
    // The copy belongs to the caller, separate from the list that the sub-component still holds.
    delete copied;
  }
}

TEST_F(ComponentCore, InitializationCheckAndBuildDate) {
  component_core& core = sample_.core();
  EXPECT_EQ(core.check_initialized(false, RASTORA_ERR_FUNCTION_CALL_SEQUENCE, 5605, "x", 1), nullptr);
  // True as first argument stands for the uninitialized state and returns a new error, which this
  // test owns and deletes; false returned null above.
  error_class* e = core.check_initialized(true, RASTORA_ERR_FUNCTION_CALL_SEQUENCE, 5606, "x", 2);
  ASSERT_NE(e, nullptr);
  error_information_class info;
  e->get_error_info(0, info);
  EXPECT_EQ(info.error_number, RASTORA_ERR_FUNCTION_CALL_SEQUENCE);
  EXPECT_STREQ(info.extra_info, "The component is not initialized.");
  delete e;
  BSTR d = nullptr;
  component_core::build_date("Mar 15 2006", "16:50:05", &d);
  EXPECT_EQ(take(d), "Mar 15 2006, 16:50:05");
  EXPECT_EQ(core.set_js_result(nullptr), S_OK);
  // Here the error is not deleted, since the core takes it: the result becomes E_FAIL and the list
  // count read below is 1.
  EXPECT_EQ(core.set_js_result(new error_class(RASTORA_ERR_INTERNAL, "", "x", 3)), E_FAIL);
  int32_t n = 0;
  sample_.GetErrorListNumErrors(&n);
  EXPECT_EQ(n, 1);
}

}  // namespace
