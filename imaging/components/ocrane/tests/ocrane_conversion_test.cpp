// Conversion to text through the outside OCR application, a local server
// program started through the layer: the command log, the checks before it,
// extracted pages, stand-by names, and an application that refuses, fails,
// ends or hangs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../common/tests/fifo_watch.h"
#include "com/guid.h"
#include "ocrane_client.h"
#include "win32/process.h"

using namespace ocrane_test;

namespace {

// Runs conversions against a real separate program and judges them by what that program logs.
// SetUp copies the application into the test machine, lets it register itself, reads the
// registration back, points the log variable at log_ and only then initializes the component. A
// test renders a page, calls ConvertPages or ConvertListFile through c(), and compares log() with
// the lines commands() builds. The log file and the environment variables are shared by the calls
// of a test, so a test that converts repeatedly deletes the log between runs.
class OcraneConversion : public OcraneFixture {
 protected:
  void SetUp() override {
    OcraneFixture::SetUp();
    set_engine_value("Path", std::filesystem::path(OCRANE_LIBRARY).parent_path().string());
    // A language counts as installed only while its value reads 1. English is the one set here, so
    // a test that needs another must add it or expect a refusal.
    set_engine_value("English", "1");
    // The application, installed on the machine and registered as the local server.
    const std::filesystem::path folder = machine_.Host("C:\\OCR");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(OCR_APPLICATION, folder / "readiris.exe");
    // The program registers itself from where it was installed.
    // Started straight, with no shell in between.
    const std::string program_path = (folder / "readiris.exe").string();
    // posix_spawn takes an array of non-const char pointers ended by a null, hence the writable
    // array here and the const_cast for the path.
    char register_option[] = "/RegServer";
    char* argv[] = {const_cast<char*>(program_path.c_str()), register_option, nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 means the program was started.
    ASSERT_EQ(::posix_spawn(&pid, program_path.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // Waiting for the exit makes sure the registration is complete before the registry is read
    // below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first; a program
    // ended by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    HKEY key = nullptr;
    // The program was started by its host path, yet it must have registered its Windows path,
    // since that is what the layer starts it by.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{F5E3B74E-C771-46C0-961B-25D74A008E6A}\\LocalServer32", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char program[MAX_PATH] = {};
    // One byte less than the buffer is offered, so the last zero stays and the text is terminated
    // whatever is stored.
    DWORD size = sizeof program - 1, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(program), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_STREQ(program, "C:\\OCR\\readiris.exe");
    // The log lies beside the machine's root, not inside it, and is named by a host path.
    log_ = (machine_.root().parent_path() / "application.log").string();
    ::setenv("TARVEX_OCR_APPLICATION_LOG", log_.c_str(), 1);
    ::setenv("TARVEX_OCR_RETRY_WAIT_MS", "5", 1);
    ::unsetenv("TARVEX_COM_START_TIMEOUT_MS");
    ::unsetenv("TARVEX_OCR_APPLICATION_FAULT");
    ::unsetenv("TARVEX_OCR_APPLICATION_FAULT_STARTS");
    // Last, because the registry values and the variables above must be in place first. A fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  }
  // The variables belong to the whole process: a fault left set would reach the next test that
  // starts the application.
  void TearDown() override {
    ::unsetenv("TARVEX_COM_START_TIMEOUT_MS");
    ::unsetenv("TARVEX_OCR_APPLICATION_FAULT");
    ::unsetenv("TARVEX_OCR_APPLICATION_FAULT_STARTS");
    OcraneFixture::TearDown();
  }
  // A log that was never created gives an empty list, which is how tests see that the application
  // was not started.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A page of text that ImageMagick renders (Group 4, 300 dpi); `pages` copies.
  bool render(const std::string& text, const std::string& name, const std::vector<std::string>& pages = {""}) {
    return tool_made_file(text_pages_command(text, pages) + " -monochrome -compress Group4", host(name));
  }
  // The seventeen commands with the default properties, for these inputs and output.
  static std::vector<std::string> commands(const std::vector<std::string>& inputs, const std::string& output) {
    std::vector<std::string> out = {"[NEW_DOCUMENT]",       "[AUTO_ORIENTATION] (OFF)",   "[PAGE_DESKEW] (ON)",
                                    "[PAGEANALYSIS] (ON)",  "[DOTMATRIX] (AUTO)",         "[PITCH] (AUTO)",
                                    "[LANGUAGE_OCR] (1)",   "[SMOOTH] (OFF)",             "[INTERLEARN] (OFF)",
                                    "[DISPLAY_PROGRESS] (OFF)", "[DISABLEWNGWRONGRESOL] (ON)"};
    for (const std::string& i : inputs) {
      out.push_back("[INPUT] (" + i + ")");
      out.push_back("[SCAN_MULTIPAGE]");
    }
    for (const char* c : {"[FMTTEXT] (28, 1, 0)", "[INCLUDEGRAPHICS] (ON)", "[PDF_PARAMS] (OFF, OFF)"}) out.push_back(c);
    out.push_back("[OUTPUT] (" + output + ", NEW)");
    out.push_back("[OCR]");
    return out;
  }
  // Whether a program of the application's name is still listed, once one
  // that was released has had a moment to end.
  bool application_running() {
    // Up to 200 waits of 10 ms, about two seconds, cut short as soon as the program is gone. The
    // fresh look afterwards decides the result.
    for (int i = 0; i < 200 && listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return listed();
  }
  bool listed() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e{};
    // Process32First requires the structure's size to be set before the call.
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &e); more; more = Process32Next(snapshot, &e))
      found = found || std::string(e.szExeFile) == "readiris.exe";
    CloseHandle(snapshot);
    return found;
  }

  std::string log_;
};

TEST_F(OcraneConversion, ConvertsAPageWithTheExactCommands) {
  ASSERT_TRUE(render("The quick brown fox", "page.tif"));
  ASSERT_TRUE(c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(win("out.txt")), L(1)}))
      << c().last_error() << " " << c().last_extra_info();
  EXPECT_NE(read(host("out.txt")).find("The quick brown fox"), std::string::npos) << read(host("out.txt"));
  // The application logs START each time it is started, ahead of the commands it receives.
  std::vector<std::string> expected = {"START"};
  for (const std::string& command : commands({win("page.tif")}, win("out.txt"))) expected.push_back(command);
  EXPECT_EQ(log(), expected);
  EXPECT_FALSE(application_running()) << "the program ends with its object";
}

TEST_F(OcraneConversion, PropertiesBecomeCommands) {
  ASSERT_TRUE(render("Words", "page.tif"));
  // Only the last row leaves language 1, and it needs a second installed language.
  set_engine_value("British English", "1");
  // The first row sets NumericOnly and also turns LinguisticProcessing off, and expects language
  // 26; the second only turns the latter off and expects 27. So NumericOnly decides when both
  // apply. The formats 4, 2 and 3 must give 14, 35 and 47, where format 1 gives 28.
  const struct {
    std::vector<std::pair<const char*, VARIANT>> properties;
    int32_t format;
    std::vector<std::pair<size_t, const char*>> commands;  // log line (START is 0), text
  } rows[] = {
      {{{"AutoDetectImageOrientation", B(true)}, {"Deskew", B(false)}, {"DotMatrixFont", B(true)},
        {"TextSpacing", L(3)}, {"NumericOnly", B(true)}, {"LinguisticProcessing", B(false)}, {"Smoothing", B(true)},
        {"DisplayProgressWindows", B(true)}},
       4,
       {{2, "[AUTO_ORIENTATION] (ON)"}, {3, "[PAGE_DESKEW] (OFF)"}, {5, "[DOTMATRIX] (ON)"}, {6, "[PITCH] (FIXED)"},
        {7, "[LANGUAGE_OCR] (26)"}, {8, "[SMOOTH] (ON)"}, {10, "[DISPLAY_PROGRESS] (ON)"},
        {14, "[FMTTEXT] (14, 1, 0)"}}},
      {{{"TextSpacing", L(2)}, {"LinguisticProcessing", B(false)}},
       2,
       {{6, "[PITCH] (PROP)"}, {7, "[LANGUAGE_OCR] (27)"}, {14, "[FMTTEXT] (35, 1, 0)"}}},
      {{{"RecognitionLanguage", L(12)}}, 3, {{7, "[LANGUAGE_OCR] (6)"}, {14, "[FMTTEXT] (47, 1, 0)"}}},
  };
  for (const auto& row : rows) {
    std::vector<std::pair<const char*, VARIANT>> saved;
    for (const auto& [name, value] : row.properties) {
      // The old value is read before the new one is put, because one object serves all rows and
      // each row lists only its differences from the defaults.
      saved.emplace_back(name, c().get(name));
      c().put(name, value);
    }
    // Otherwise this run's lines would follow the last row's, and the line numbers in the table
    // would point at the wrong run.
    std::filesystem::remove(log_);
    EXPECT_TRUE(c().ok("ConvertPages", {S(win("page.tif")), L(1), L(1), S(win("out.txt")), L(row.format)}))
        << c().last_extra_info();
    const std::vector<std::string> got = log();
    // Fatal, since the loop below indexes the lines without a check of its own.
    ASSERT_EQ(got.size(), 19u);
    for (const auto& [line, text] : row.commands) EXPECT_EQ(got[line], text);
    for (const auto& [name, value] : saved) c().put(name, value);
  }
}

TEST_F(OcraneConversion, ChecksComeBeforeTheApplication) {
  ASSERT_TRUE(render("Words", "page.tif"));
  // The order of the checks matters too: pages 2 to 1 of this one-page file break two rules, and
  // the reversed range must be reported before the page beyond the end.
  const struct {
    int32_t first, last, format;
    std::string file;
    int32_t error;
    const char* text;
  } rows[] = {
      {1, 0, 5, "page.tif", 6202, "The conversion format is not 1 to 4."},
      {1, 0, 1, "missing.tif", 6202, "The input file does not exist."},
      {0, 1, 1, "page.tif", 6202, "The start page number is less than 1."},
      {1, -1, 1, "page.tif", 6202, "The end page number is less than 0."},
      {2, 1, 1, "page.tif", 6202, "The end page number is less than the start page number."},
      {2, 3, 1, "page.tif", 6202, "The start or the end page number lies beyond the pages of the file."},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(c().ok("ConvertPages", {S(win(row.file)), L(row.first), L(row.last), S(win("o.txt")), L(row.format)}));
    EXPECT_EQ(c().last_error(), row.error) << row.text;
    EXPECT_EQ(c().last_extra_info(), row.text);
  }
  EXPECT_TRUE(log().empty()) << "the application was never started";
  // An open image and a language not installed.
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  // The same call is valid with no image open; error 6213 comes from the open image alone, so it
  // is closed before the next check.
  EXPECT_FALSE(c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(win("o.txt")), L(1)}));
  EXPECT_EQ(c().last_error(), 6213);
  ASSERT_TRUE(c().ok("CloseImage"));
  c().put("RecognitionLanguage", L(2));
  EXPECT_FALSE(c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(win("o.txt")), L(1)}));
  EXPECT_EQ(c().last_extra_info(), "The recognition language French (RecognitionLanguage 2) is not installed: the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Quintrel\\ZIVE\\9.0\\French must read 1.");
  c().put("RecognitionLanguage", L(1));

  // List files: every line ends with a line feed; an empty line names no file.
  std::ofstream(host("list.txt"), std::ios::binary) << win("page.tif") << "\r\n" << win("page.tif");
  // The first line ends properly and both name an existing file, so only the missing final line
  // feed can be the reason.
  EXPECT_FALSE(c().ok("ConvertListFile", {S(win("list.txt")), S(win("o.txt")), L(1)}));
  EXPECT_EQ(c().last_error(), 6205);
  EXPECT_EQ(c().last_extra_info(), "The last line of the list file does not end with a line feed.");
  // The first line passes, carriage return and all; the second holds nothing, and the message
  // shows the empty name.
  std::ofstream(host("list.txt"), std::ios::binary) << win("page.tif") << "\r\n\n";
  EXPECT_FALSE(c().ok("ConvertListFile", {S(win("list.txt")), S(win("o.txt")), L(1)}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_EQ(c().last_extra_info(), "The input file \"\" does not exist.");
  // A list file that is a FIFO (named by its host path: no Windows path of the machine leads
  // to one) is refused at once, as a missing one is.
  EXPECT_FALSE(c().ok("ConvertListFile", {S(host("no-list.txt")), S(win("o.txt")), L(1)}));
  // The code for a missing list file is kept as the expected answer for the FIFO below.
  const int32_t missing = c().last_error();
  const std::string pipe = host("pipe.txt");  // found before the FIFO exists
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Opening a FIFO to read normally blocks until a writer comes; the watch keeps a call that does
  // so from hanging the test.
  component_test::fifo_watch watch(pipe, std::chrono::seconds(10));
  EXPECT_FALSE(c().ok("ConvertListFile", {S(pipe), S(win("o.txt")), L(1)}));
  EXPECT_FALSE(watch.finish()) << "the call waited on the FIFO";
  EXPECT_EQ(c().last_error(), missing);
  EXPECT_TRUE(log().empty());
}

TEST_F(OcraneConversion, PagesAreExtractedAndNamesReplaced) {
  ASSERT_TRUE(render("Page", "three.tif", {"alpha", "bravo", "charlie"}));
  // Pages 2 and 3 of three force an extraction, and the output name holds the same comma that
  // separates the name from NEW in the [OUTPUT] command.
  ASSERT_TRUE(c().ok("ConvertPages", {S(win("three.tif")), L(2), L(3), S(win("a,b.txt")), L(1)}))
      << c().last_extra_info();
  // Whatever name the application was given, the text must end up under the name the caller asked
  // for.
  const std::string text = read(host("a,b.txt"));
  EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("bravo"), std::string::npos) << text;
  EXPECT_NE(text.find("charlie"), std::string::npos) << text;
  const std::vector<std::string> got = log();
  // Nineteen lines mean a single [INPUT] pair: both pages travel in one extracted file, where two
  // files would give 21.
  ASSERT_EQ(got.size(), 19u);
  // A match at position 0 is a prefix test. The prefix is 9 characters long; the path is cut out
  // below by dropping it and the closing parenthesis.
  EXPECT_EQ(got[12].rfind("[INPUT] (", 0), 0u);
  EXPECT_EQ(got[12].find("three.tif"), std::string::npos) << "an extracted copy: " << got[12];
  EXPECT_EQ(got[17].rfind("[OUTPUT] (", 0), 0u);
  EXPECT_EQ(got[17].find("a,b"), std::string::npos) << "a stand-by name: " << got[17];
  // The extracted copy is gone with the job.
  const std::string copy = got[12].substr(9, got[12].size() - 10);
  DWORD error = 0;
  // The log holds a Windows path, which must be turned into the host's before the file system can
  // be asked.
  EXPECT_FALSE(std::filesystem::exists(win32::HostPathOf(copy.c_str(), &error))) << copy;
}

TEST_F(OcraneConversion, AFailingApplicationIsEndedAndTriedOnce) {
  ASSERT_TRUE(render("Retry", "page.tif"));
  // A fault limited to start 1 lets the second start succeed; one on every start uses up the
  // single retry and gives the error. Either way exactly two starts are expected.
  const struct {
    const char* fault;
    const char* starts;  // null: every start
    int32_t error;       // 0: success
    size_t start_count;
  } rows[] = {
      {"fail:3", "1", 0, 2},
      {"crash:5", "1", 0, 2},
      {"hang", "1", 0, 2},
      {"refuse", nullptr, 6216, 2},
      {"fail:17", nullptr, 6211, 2},
  };
  for (const auto& row : rows) {
    // The starts are counted per row, so the log must hold this row's alone.
    std::filesystem::remove(log_);
    ::setenv("TARVEX_OCR_APPLICATION_FAULT", row.fault, 1);
    // The variable must be removed for a null entry: the value 1 left by an earlier row would let
    // the second start succeed.
    if (row.starts)
      ::setenv("TARVEX_OCR_APPLICATION_FAULT_STARTS", row.starts, 1);
    else
      ::unsetenv("TARVEX_OCR_APPLICATION_FAULT_STARTS");
    // A program that never connects is given up on soon.
    ::setenv("TARVEX_COM_START_TIMEOUT_MS", std::string(row.fault) == "hang" ? "2000" : "30000", 1);
    const bool ok = c().ok("ConvertPages", {S(win("page.tif")), L(1), L(0), S(win("out.txt")), L(1)});
    EXPECT_EQ(ok, row.error == 0) << row.fault << " " << c().last_extra_info();
    if (!ok) {
      EXPECT_EQ(c().last_error(), row.error) << row.fault;
    }
    const std::vector<std::string> got = log();
    EXPECT_EQ(std::count(got.begin(), got.end(), "START"), static_cast<long>(row.start_count)) << row.fault;
    if (row.error == 0) {
      // The second start gets the whole sequence again.
      std::vector<std::string> tail(got.begin() + (std::find(got.begin() + 1, got.end(), "START") - got.begin()),
                                    got.end());
      // The first attempt may have stopped anywhere in its sequence, so only the lines from the
      // second START on are compared.
      std::vector<std::string> expected = {"START"};
      for (const std::string& command : commands({win("page.tif")}, win("out.txt"))) expected.push_back(command);
      EXPECT_EQ(tail, expected) << row.fault;
    }
    EXPECT_FALSE(application_running()) << row.fault << ": the hung or failed program was ended";
  }
}

}  // namespace
