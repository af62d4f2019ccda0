// The setup engine: a setup is this executable with a compiled script appended.
#include "script/ProgramBody.h"

int main() { return tarvex::ProgramBody(); }
