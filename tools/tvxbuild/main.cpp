// tvxbuild: compiles a setup listing and appends it to a copy of the engine, making a setup.
//
//   tvxbuild [--engine PATH] [--support FOLDER] [--messages FILE] [--script-only] LISTING OUTPUT
#include "Build.h"

int main(int argc, char** argv) { return tvxbuild::Run({argv + 1, argv + argc}); }
