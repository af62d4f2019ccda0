// Registrar scripts read into registration entries, and type libraries described with their
// types: what is accepted, in which order, and what is refused.
#include <gtest/gtest.h>

#include "com/runtime.h"
#include "com/typelib.h"

namespace {

TEST(RegistrarScript, EntriesComeInWritingOrderWithTheirMarks) {
  // The script nests keys with braces, and the parser has to flatten them: each entry's key is the
  // full path below HKCR, joined with backslashes. It also mixes quoted and bare key names, both
  // marks, and a doubled quote that stands for one.
  const auto entries = com::parse_registrar_script(
      "HKCR\n{\n  App.Thing.1 = s 'Thing Class'\n  {\n    CLSID = s '{11111111-2222-3333-4444-555555555555}'\n  }\n"
      "  NoRemove CLSID\n  {\n    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing'\n    {\n"
      "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
      "      ForceRemove 'Control'\n      'MiscStatus' = s '0'\n      {\n        '1' = s '132497'\n      }\n"
      "      Note = s 'it''s'\n    }\n  }\n}\n");
  ASSERT_TRUE(entries);
  // One expected entry. Named values are left out of the rows and checked separately at the end.
  struct Row {
    const char* key;
    bool has_default;
    const char* value;
    bool force_remove, no_remove;
  };
  const std::string clsid = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  const Row rows[] = {
      {"App.Thing.1", true, "Thing Class", false, false},
      {"App.Thing.1\\CLSID", true, "{11111111-2222-3333-4444-555555555555}", false, false},
      {"CLSID", false, "", false, true},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}", true, "Thing", true, false},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", true, "%MODULE%", false, false},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}\\Control", false, "", true, false},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}\\MiscStatus", true, "0", false, false},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}\\MiscStatus\\1", true, "132497", false, false},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}\\Note", true, "it's", false, false},
  };
  // The sizes must match before the loop, since it indexes both lists with the same counter.
  // Parents come before their children, so a registration that walks the list creates keys from
  // the top down.
  ASSERT_EQ(entries->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const com::RegistryEntry& e = (*entries)[i];
    EXPECT_EQ(e.key, rows[i].key);
    EXPECT_EQ(e.has_default, rows[i].has_default) << e.key;
    EXPECT_EQ(e.default_value, rows[i].value) << e.key;
    EXPECT_EQ(e.force_remove, rows[i].force_remove) << e.key;
    EXPECT_EQ(e.no_remove, rows[i].no_remove) << e.key;
  }
  // Entry 4 is InprocServer32. A val line adds a named value to the key around it and gets no
  // entry of its own, which is why ThreadingModel is missing from the rows.
  EXPECT_EQ((*entries)[4].values, (std::vector<std::pair<std::string, std::string>>{{"ThreadingModel", "Apartment"}}));
}

// Each script breaks one rule and must give no result at all, even when the lines before the
// mistake were well formed.
TEST(RegistrarScript, MalformedScriptsAreRefused) {
  for (const char* bad : {
           "",
           "HKLM\n{\n}\n",                        // another root
           "HKCR\n{\n  A = s 'b'\n",              // unclosed
           "HKCR\n{\n  A = s 'b'\n}\n}\n",        // a brace too many
           "HKCR\n{\n  A = d '1'\n}\n",           // a value that is not a text
           "HKCR\n{\n  A = s b\n}\n",             // an unquoted value
           "HKCR\n{\n  A = s 'b\n}\n",            // an unterminated quote
           "HKCR\n{\n  val X = s 'y'\n}\n",       // a named value outside a key
           "HKCR\n{\n  ForceRemove\n}\n",         // a mark without a key
           "HKCR\n{\n  {1234\n}\n",               // a name in braces without its end
       })
    EXPECT_FALSE(com::parse_registrar_script(bad)) << bad;
}

TEST(TypeLibText, TypesReadBackWithWhatTheyImplement) {
  // A type line holds kind, id, name, flags and description. The description comes last and takes
  // the rest of the line, so its comma does not split it. The impl line belongs to the coclass
  // above it.
  const std::string text =
      "TVXTYPELIB 1\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCD}\nversion=1.1\n"
      "type=interface,{6A1B2C3D-0000-4000-8000-000000000001},IThing,4416,IThing Interface, with a comma\n"
      "type=coclass,{6A1B2C3D-0000-4000-8000-000000000002},Thing,34,Thing Class\nimpl=IThing,1\n";
  const auto lib = com::parse_type_library(text);
  ASSERT_TRUE(lib);
  // Two types come from three lines, because impl extends the coclass and is no type itself.
  ASSERT_EQ(lib->types.size(), 2u);
  EXPECT_EQ(lib->types[0].kind, TKIND_INTERFACE);
  EXPECT_EQ(lib->types[0].doc, "IThing Interface, with a comma");
  EXPECT_EQ(lib->types[0].flags, 4416);
  EXPECT_EQ(lib->types[1].implemented, (std::vector<std::pair<std::string, int32_t>>{{"IThing", 1}}));
  // Formats the parsed library and parses it again, so the writer and the reader are held to the
  // same text form, including the comma in the description.
  const auto again = com::parse_type_library(com::format_type_library(*lib));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->types[1].name, "Thing");
  EXPECT_EQ(again->types[0].doc, lib->types[0].doc);
  const std::string head = "TVXTYPELIB 1\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCD}\nversion=1.1\n";
  // After a valid head, the cases are an impl line with no type to attach to, a kind that is not
  // accepted, a shortened id and an empty id.
  for (const std::string& bad : {head + "impl=IThing,1\n",  // no coclass before it
                                 head + "type=module,{6A1B2C3D-0000-4000-8000-000000000001},M,0,\n",
                                 head + "type=interface,{6A1B2C3D},I,0,\n", head + "type=interface,,I,0,x\n"})
    EXPECT_FALSE(com::parse_type_library(bad)) << bad;
}

// Compiled programs read VARIANT fields by offset, so the layout is a binary contract. The type
// tag and reserved words fill the first 8 bytes, and the union takes the other 16: a record needs
// two pointers, at offsets 8 and 16, which makes 24 in all.
TEST(Variant, KeepsTheDocumentedLayout) {
  EXPECT_EQ(sizeof(VARIANT), 24u);
  EXPECT_EQ(offsetof(VARIANT, vt), 0u);
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, pvRecord), 8u);
  EXPECT_EQ(offsetof(VARIANT, pRecInfo), 16u);
  // Arrays of arguments step by the documented size.
  VARIANT args[2];
  // Dispatch calls pass arguments as a plain array, so the distance between neighbours must be 24
  // as well, with no extra padding.
  EXPECT_EQ(reinterpret_cast<char*>(&args[1]) - reinterpret_cast<char*>(&args[0]), 24);
}

}  // namespace
