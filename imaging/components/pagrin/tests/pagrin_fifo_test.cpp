// A FIFO named as a document or a list file is refused at once, as a missing file is: Probix's
// information members and Pagrin's list conversion never wait for the pipe's other end.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "../../common/tests/fifo_watch.h"
#include "pagrin_test_support.h"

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

}  // namespace
