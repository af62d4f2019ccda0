// A FIFO named as a document or a list file is refused at once, as a missing file is: Probix's
// information members and Pagrin's list conversion never wait for the pipe's other end.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../../common/tests/fifo_watch.h"
#include "pagrin_test_support.h"
#include "tvxtest/write_targets.h"

namespace {

using component_test::L;
using component_test::Ref;
using component_test::S;
using pagrin_test::PagrinFixture;

class PagrinFifo : public PagrinFixture {};

TEST_F(PagrinFifo, AFifoAnswersAsAMissingFile) {
  // Host paths are found before the FIFOs exist: the machine resolves no Windows name to a FIFO.
  const std::string fifo_tif = host("pipe.tif"), fifo_txt = host("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo_tif.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(fifo_txt.c_str(), 0644), 0);
  com::ComPtr<IDispatch> probix_object;
  ASSERT_EQ(com::create_instance("Qx_File_Info.Probix", IID_IDispatch, probix_object.put_void()), S_OK);
  component_test::Client probix(probix_object.get());
  ASSERT_TRUE(probix.ok("InitializeComponent", {}));

  struct Row {
    const char* name;
    component_test::Client* client;
    const char* member;
    const char* fifo;  // the FIFO's name; the same call names a missing file as well
    const std::string& fifo_host;
    int extra;         // out values after the name: 7 for ReadImageInformation, 1 for the others
    bool with_page;    // a page number follows the name
  };
  const Row rows[] = {
      {"Probix ReadImageInformation", &probix, "ReadImageInformation", "pipe.tif", fifo_tif, 7, true},
      {"Probix DetermineFileFormat", &probix, "DetermineFileFormat", "pipe.tif", fifo_tif, 1, false},
      {"Probix GetNumPages", &probix, "GetNumPages", "pipe.tif", fifo_tif, 1, false},
      {"Pagrin ConvertListFile", &c(), "ConvertListFile", "pipe.txt", fifo_txt, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Named by their host paths: a Windows path of the machine never leads to a FIFO.
    auto call = [&](const std::string& path) {
      VARIANT out[7];
      for (VARIANT& v : out) VariantInit(&v);
      std::vector<VARIANT> args{S(path)};
      if (row.with_page) args.push_back(component_test::L(1));
      if (row.extra == 0) args.push_back(S(win("out.pdf")));
      for (int i = 0; i < row.extra; ++i) args.push_back(Ref(&out[i]));
      const bool ok = row.client->ok(row.member, std::move(args));
      for (VARIANT& v : out) VariantClear(&v);
      return std::pair{ok, row.client->last_error()};
    };
    const auto missing = call(host(std::string("missing") + (row.fifo + 4)));
    component_test::fifo_watch watch(row.fifo_host, std::chrono::seconds(10));
    const auto fifo = call(row.fifo_host);
    EXPECT_FALSE(watch.finish()) << "the call waited on the FIFO";
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(fifo, missing);
    struct stat st {};
    ASSERT_EQ(::stat(row.fifo_host.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_TRUE(probix.ok("DeinitializeComponent", {}));
}

// Every writer that takes a host path treats a FIFO there as a file it cannot make, at once:
// the log of each component (before a failing, logged call), the document StartPDFFile
// begins, the outputs of the conversions, and Rastora's saved images. The FIFO stays a FIFO.
TEST_F(PagrinFifo, AFifoAsAWriterTargetIsRefusedAtOnce) {
  ASSERT_TRUE(pagrin_test::write_tiff(host("page.tif"), {pagrin_test::tiff_page{}}));
  std::ofstream(host("list.txt"), std::ios::binary) << win("page.tif") << "\r\n";
  com::ComPtr<IDispatch> rastora_object, probix_object;
  ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora", IID_IDispatch, rastora_object.put_void()), S_OK);
  ASSERT_EQ(com::create_instance("Qx_File_Info.Probix", IID_IDispatch, probix_object.put_void()), S_OK);
  component_test::Client rastora(rastora_object.get()), probix(probix_object.get());
  ASSERT_TRUE(rastora.ok("InitializeComponent", {}));
  ASSERT_TRUE(probix.ok("InitializeComponent", {}));
  ASSERT_TRUE(rastora.ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  struct Row {
    const char* what;
    component_test::Client* client;
    bool log;  // the FIFO is the log; the call fails and is logged
    const char* member;
    std::function<std::vector<VARIANT>(const std::string& fifo)> args;
  };
  const Row rows[] = {
      {"Rastora's log", &rastora, true, "OpenImageFromFile",
       [this](const std::string&) { return std::vector<VARIANT>{S(host("missing.tif")), L(1)}; }},
      {"Probix's log", &probix, true, "GetNumPages",
       [this](const std::string&) {
         static VARIANT pages;
         VariantInit(&pages);
         return std::vector<VARIANT>{S(host("missing.tif")), Ref(&pages)};
       }},
      {"Pagrin's log", &c(), true, "ConvertPages",
       [this](const std::string&) {
         return std::vector<VARIANT>{S(host("missing.tif")), L(1), L(0), S(win("o.pdf"))};
       }},
      {"StartPDFFile", &c(), false, "StartPDFFile",
       [](const std::string& fifo) { return std::vector<VARIANT>{S(fifo), S(""), S(""), S(""), S("")}; }},
      {"ConvertPages' output", &c(), false, "ConvertPages",
       [this](const std::string& fifo) {
         return std::vector<VARIANT>{S(win("page.tif")), L(1), L(0), S(fifo)};
       }},
      {"ConvertListFile's output", &c(), false, "ConvertListFile",
       [this](const std::string& fifo) { return std::vector<VARIANT>{S(win("list.txt")), S(fifo)}; }},
      {"Rastora's SaveImage", &rastora, false, "SaveImage",
       [](const std::string& fifo) { return std::vector<VARIANT>{S(fifo), L(1), L(2)}; }},
      {"Rastora's AppendImageToTIFFFile", &rastora, false, "AppendImageToTIFFFile",
       [](const std::string& fifo) { return std::vector<VARIANT>{S(fifo), L(0)}; }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string fifo = host("writer" + std::to_string(n++) + ".pdf");  // found before it exists
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    if (row.log) {
      ASSERT_EQ(row.client->put("LogFileName", S(fifo)), S_OK);
      ASSERT_EQ(row.client->put("LoggingLevel", L(1)), S_OK);
    }
    const auto start = std::chrono::steady_clock::now();
    component_test::fifo_watch watch(fifo, std::chrono::seconds(10));
    const bool ok = row.client->ok(row.member, row.args(fifo));
    EXPECT_FALSE(watch.finish()) << "the call waited on the FIFO";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(ok);
    if (row.log) {
      ASSERT_EQ(row.client->put("LoggingLevel", L(0)), S_OK);
      ASSERT_EQ(row.client->put("LogFileName", S("")), S_OK);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // The components go on.
  EXPECT_TRUE(rastora.ok("SaveImage", {S(win("saved.tif")), L(1), L(2)}));
  EXPECT_TRUE(c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(win("page.pdf"))}));
  EXPECT_TRUE(rastora.ok("CloseImage", {}));
  EXPECT_TRUE(rastora.ok("DeinitializeComponent", {}));
  EXPECT_TRUE(probix.ok("DeinitializeComponent", {}));
}

// Every writer of the components, at every form of its name, at a Windows path of the machine
// and at a host path: a read-only file is kept byte for byte and the call fails; a link, also
// a dangling one, is followed and stays a link; the mode of a replaced file is kept and
// another name of it keeps the old bytes. The logs append to no read-only file either.
TEST_F(PagrinFifo, EveryWriterAtEveryFormOfItsName) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(pagrin_test::write_tiff(host("page.tif"), {pagrin_test::tiff_page{}}));
  std::ofstream(host("list.txt"), std::ios::binary) << win("page.tif") << "\r\n";
  com::ComPtr<IDispatch> rastora_object;
  ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora", IID_IDispatch, rastora_object.put_void()), S_OK);
  component_test::Client rastora(rastora_object.get());
  ASSERT_TRUE(rastora.ok("InitializeComponent", {}));
  ASSERT_TRUE(rastora.ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  const auto is_pdf = [](const std::string& b) { return b.rfind("%PDF-", 0) == 0; };
  const auto is_tiff = [](const std::string& b) { return b.rfind("II*", 0) == 0 || b.rfind("MM", 0) == 0; };
  struct Row {
    const char* what;
    std::function<bool(const std::string& name)> write;
    std::function<bool(const std::string&)> is_new;
  };
  const Row rows[] = {
      {"ConvertPages", [&](const std::string& n) { return c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(n)}); }, is_pdf},
      {"ConvertListFile", [&](const std::string& n) { return c().ok("ConvertListFile", {S(win("list.txt")), S(n)}); }, is_pdf},
      {"StartPDFFile", [&](const std::string& n) {
         return c().ok("StartPDFFile", {S(n), S(""), S(""), S(""), S("")}) && c().page(1, 1) && c().end_page() &&
                c().end_file();
       }, is_pdf},
      {"SaveImage", [&](const std::string& n) { return rastora.ok("SaveImage", {S(n), L(1), L(2)}); }, is_tiff},
  };
  const fs::path machine_folder = fs::path(host("out")), host_folder = machine_.root().parent_path() / "host-out";
  for (const Row& row : rows)
    for (const bool on_machine : {true, false})
      for (const tvxtest::TargetCase& form : tvxtest::TargetForms()) {
        SCOPED_TRACE(std::string(row.what) + (on_machine ? ", machine, " : ", host, ") + form.what);
        const fs::path folder = on_machine ? machine_folder : host_folder;
        fs::remove_all(folder);
        fs::create_directories(folder);
        tvxtest::MakeTarget(folder, "target", form.form, "an earlier file");
        const auto before = tvxtest::Snapshot(folder);
        const std::string name = on_machine ? win("out\\target") : (folder / "target").string();
        const bool ok = row.write(name);
        if (form.form == tvxtest::TargetForm::kReadOnly) {
          EXPECT_FALSE(ok);
          EXPECT_TRUE(tvxtest::Snapshot(folder) == before);
          if (row.what == std::string("StartPDFFile")) c().ok("EndPDFFile", {});
        } else {
          EXPECT_TRUE(ok) << c().last_extra_info() << rastora.last_extra_info();
          EXPECT_EQ(tvxtest::CheckWritten(folder, "target", form.form, "an earlier file", row.is_new), "");
        }
      }
  // A read-only log is not appended to: a failing, logged call leaves it as it was.
  for (component_test::Client* client : std::vector<component_test::Client*>{&c(), &rastora}) {
    const std::string log = host("readonly.log");
    fs::remove(log);
    std::ofstream(log) << "an earlier log\n";
    ::chmod(log.c_str(), 0444);
    ASSERT_EQ(client->put("LogFileName", S(log)), S_OK);
    ASSERT_EQ(client->put("LoggingLevel", L(1)), S_OK);
    EXPECT_FALSE(client != &rastora ? c().ok("ConvertPages", {S(host("missing.tif")), L(1), L(0), S(win("o.pdf"))})
                                : rastora.ok("SaveImage", {S(win("no\\such\\folder.tif")), L(1), L(2)}));
    ASSERT_EQ(client->put("LoggingLevel", L(0)), S_OK);
    ASSERT_EQ(client->put("LogFileName", S("")), S_OK);
    EXPECT_EQ(tvxtest::ReadAll(log), "an earlier log\n");
  }
  EXPECT_TRUE(rastora.ok("CloseImage", {}));
  EXPECT_TRUE(rastora.ok("DeinitializeComponent", {}));
}

}  // namespace
