// The outside OCR engine "DRS832.DLL": the entry points a recognizing
// component binds by name, with the exact type of every value it passes.
//
// Every entry point uses the C calling convention and returns an int32_t; a
// negative result is a failure code (DRS_ERR_* below) unless said otherwise.
//
// A pass: drs7_init gives a handle; set_external_func, set_drs_language and
// set_param prepare it; do_zones analyses the page (or detects its
// orientation), do_ocr recognizes and fills the result block; drs7_upset
// ends the pass. The reading calls (drs7_prep_coords ... drs7_read_alternative)
// take no handle: they serve the calling thread's last do_ocr, so passes on
// two threads never mix their items.
//
// Result block (a movable global memory block that do_ocr resizes):
//   offset 0: uint16 number of item words, offset 2: uint16 0,
//   offset 4: uint16 item words: an item number (bit 15 clear) or a layout
//   code (bit 15 set): DRS_CODE_BLANK between words, DRS_CODE_LINE_END after
//   each line.
// Items are single characters (symbols) numbered from 0, never past 0x7FFF;
// a page with more symbols keeps the first 0x7FFF (and at most 65535 words).
#pragma once

#include <cstdint>

#include "win32/globalmem.h"

// Failure codes.
constexpr int32_t DRS_ERR_BAD_HANDLE = -1;          // no pass of that handle
constexpr int32_t DRS_ERR_BAD_PARAMETER = -2;       // unknown code or value out of range
constexpr int32_t DRS_ERR_NO_IMAGE = -3;            // recognition before an image was given
constexpr int32_t DRS_ERR_LANGUAGE_NOT_INSTALLED = -4;  // no recognition data for the language
constexpr int32_t DRS_ERR_ENGINE_START = -5;        // the recognizer could not start
constexpr int32_t DRS_ERR_RECOGNITION = -6;         // recognition or page analysis failed
constexpr int32_t DRS_ERR_RESULT_BLOCK = -7;        // the result block could not be filled
constexpr int32_t DRS_ERR_NO_RESULTS = -8;          // reading without results or past the items

// Layout codes in the result block.
constexpr uint16_t DRS_CODE_LINE_END = 0x8100;
constexpr uint16_t DRS_CODE_BLANK = 0x81FE;

// The character that stands for an unreadable character in item texts.
constexpr char16_t DRS_UNREADABLE = 31;
// Text buffers of drs7_read_one and drs7_read_alternative: 32 UTF-16 units
// with the terminating zero.
constexpr int32_t DRS_TEXT_BUFFER = 32;

// set_param codes and the values that follow the code, in order:
//   DRS_PARAM_BITONAL (2):  const uint8_t* bits, int32_t width, int32_t height,
//                           int32_t bytes_per_row, int32_t 0.  Top-down rows, 1 = black.
//   DRS_PARAM_GREY (3), DRS_PARAM_COLOR (4):
//                           drs_row_supplier supplier, void* context, int32_t width,
//                           int32_t height, int32_t 0.  Rows of 8-bit grey, or of
//                           blue-green-red triplets, top row first.
//   DRS_PARAM_DIGITS (35):  const char16_t* characters (zero-terminated), int32_t 0.
//                           Only these characters are recognized.
//   DRS_PARAM_DPI (38):     int32_t dots_per_inch, int32_t 0.
//   DRS_PARAM_SMOOTHING (39), DRS_PARAM_DOT_MATRIX (48): int32_t on, int32_t 0 (no effect).
//   DRS_PARAM_PITCH (40):   int32_t mode, int32_t 0, int32_t 0 / int32_t 0, int32_t cpi, int32_t 0
//                           (no effect).
//   DRS_PARAM_LINGUISTIC (42): int32_t 0, int32_t off, int32_t 0. off != 0 drops the dictionaries.
//   DRS_PARAM_ORIENTATION (49): int32_t on, int32_t 0. do_zones then detects the orientation.
//   DRS_PARAM_READ_ORIENTATION (50): int32_t* orientation, int32_t 0. After do_zones:
//                           0 upright, 1 turned 90 degrees clockwise, 2 upside down,
//                           3 turned 90 degrees counter-clockwise.
//   DRS_PARAM_NEW_ZONE (100): int32_t 0, int32_t 0, int32_t* zone, int32_t 0.
//   DRS_PARAM_ZONE_EDGE (102): int32_t zone, int32_t row, int32_t first_column,
//                           int32_t last_column, int32_t 0.  Given twice: top row, then
//                           bottom row (inclusive).
constexpr int32_t DRS_PARAM_BITONAL = 2;
constexpr int32_t DRS_PARAM_GREY = 3;
constexpr int32_t DRS_PARAM_COLOR = 4;
constexpr int32_t DRS_PARAM_DIGITS = 35;
constexpr int32_t DRS_PARAM_DPI = 38;
constexpr int32_t DRS_PARAM_SMOOTHING = 39;
constexpr int32_t DRS_PARAM_PITCH = 40;
constexpr int32_t DRS_PARAM_LINGUISTIC = 42;
constexpr int32_t DRS_PARAM_DOT_MATRIX = 48;
constexpr int32_t DRS_PARAM_ORIENTATION = 49;
constexpr int32_t DRS_PARAM_READ_ORIENTATION = 50;
constexpr int32_t DRS_PARAM_NEW_ZONE = 100;
constexpr int32_t DRS_PARAM_ZONE_EDGE = 102;

// The value of set_external_func that a caller passes.
constexpr int32_t DRS_EXTERNAL_FUNC = 98;

extern "C" {
// Callbacks of drs7_init; the engine never calls them.
using drs_callback = int32_t (*)();
// Copies one image row into `destination` and returns 0: with first_call 0
// the top row, then each next row down.
using drs_row_supplier = int32_t (*)(void* context, int32_t first_call, uint8_t* destination);

using drs7_init_fn = int32_t (*)(drs_callback a, const char* folder, int32_t zero1, drs_callback b, int32_t zero2);
using drs7_upset_fn = int32_t (*)(int32_t handle);
using do_ocr_fn = int32_t (*)(int32_t handle, HGLOBAL result_block);
using do_zones_fn = int32_t (*)(int32_t handle);
using set_param_fn = int32_t (*)(int32_t handle, int32_t code, ...);
using set_external_func_fn = int32_t (*)(int32_t handle, int32_t value, int32_t zero);
using set_drs_language_fn = int32_t (*)(int32_t handle, int32_t language_code);
using drs7_prep_coords_fn = int32_t (*)();
using drs7_read_one_fn = int32_t (*)(uint16_t item, char16_t* text);
// rectangle: left column, top row, right column, bottom row (inclusive).
using drs7_read_coordinates_fn = int32_t (*)(int32_t item, uint16_t* rectangle);
using drs7_free_coords_fn = int32_t (*)();
// The number of alternatives; 0 when there are none.
using drs7_read_nbr_alternatives_fn = int32_t (*)(int32_t item);
// Alternative `index` of an item: its text, and its score (0 best .. 255) in
// the low byte of *value.
using drs7_read_alternative_fn = int32_t (*)(int32_t item, int32_t index, char16_t* text, int32_t* value);
}

// The recognizer's language (its data file's name) of each language code the
// engine knows, or null for a number that is no language code.
inline const char* drs_language_name(int32_t code) {
  switch (code) {
    case 1: case 6: return "eng";   // English, British English
    case 2: return "deu";
    case 3: return "fra";
    case 4: return "spa";
    case 5: return "ita";
    case 7: return "swe";
    case 8: return "dan";
    case 9: case 50: return "nor";  // Norwegian, Nynorsk
    case 10: return "nld";
    case 11: case 12: return "por";  // Portuguese, Brazilian
    case 13: return "glg";
    case 15: return "isl";
    case 17: return "ell";
    case 18: return "ces";
    case 19: return "hun";
    case 20: return "pol";
    case 21: return "ron";
    case 22: return "slk";
    case 23: return "hrv";
    case 24: return "srp";
    case 25: return "slv";
    case 28: return "ltz";
    case 29: return "fin";
    case 30: return "tur";
    case 32: return "rus";
    case 33: return "bel";
    case 34: return "ukr";
    case 35: return "mkd";
    case 36: return "bul";
    case 38: return "est";
    case 39: return "lit";
    case 41: return "afr";
    case 42: return "sqi";
    case 43: return "cat";
    case 44: return "gle";
    case 45: return "gla";
    case 46: return "eus";
    case 47: return "bre";
    case 48: return "cos";
    case 49: return "fry";
    case 51: return "ind";
    case 52: return "msa";
    case 53: return "swa";
    case 54: return "tgl";
    default: return nullptr;
  }
}
