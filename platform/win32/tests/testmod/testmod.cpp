// A shared object for the library-loading tests.
extern "C" int tvx_test_answer() { return 42; }
