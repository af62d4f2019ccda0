// The setup log: an optional trace file of nested tag lines, named by the "/l="
// switch. Every line is written whole: writers on several threads are serialised.
#pragma once

#include <string>

#include "rtl/streams.h"

namespace tarvex {

// The log file (a Windows path of the machine); empty: nothing is logged. Start-up
// sets it from the command line.
void SetSetupLogFile(const std::string& path);
std::string SetupLogFile();

// Appends one line and CR LF. The first write of the run empties the file. On the
// NT family the line is written as UTF-16LE without a byte-order mark, on Windows 9x
// as ANSI text. Nothing is written while the file cannot be opened; no folder is
// created. Callable from any thread.
void WriteSetupLog(const std::string& line);

// Appends the line (ANSI code page) and CR LF to an open file as UTF-16LE.
void WriteLogLineWide(rtl::TStream& file, const std::string& line);

// True once per run, for the writer that makes the first write (it empties the
// file itself); WriteSetupLog claims it on its own.
bool ClaimSetupLogFirstWrite();

// Back to the state at program start: first-write flag set, no log file.
void ResetSetupLog();

}  // namespace tarvex
