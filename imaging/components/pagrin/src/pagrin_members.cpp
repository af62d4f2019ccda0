// The member table of IPagrin: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "pagrin_object.h"

// Builds the dispatch table of IPagrin on the first call and returns a reference to the same
// object on later calls. Each row ties a DISPID and a script name to a member function of the
// interface, with the parameter names in the order of its C++ signature. The core members shared
// through core_members come first and Pagrin's own follow. The object header gives this function's
// address to com::DispatchImpl, so calls by name or DISPID on a Pagrin object rest on these rows.
const com::DispatchTable& pagrin_dispatch_table() {
  // A function-local static is initialized once, under the language's own locking, so two threads
  // that ask first at the same time still get one finished table.
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
    // Each DISPID is written out because the numbers have gaps, such as 0xb followed by 0x12, and
    // cannot be derived from a row's position. Clients may have them compiled in, so an existing
    // number must keep its member. The getter and setter of ImageConversion share 0x23 and differ
    // only in kind.
    const std::vector<com::Member> own = {
        com::propget<&IPagrin::get_BuildDate>(0x7, "BuildDate"),
        com::method<&IPagrin::StartPDFFile>(
            0x8, "StartPDFFile",
            {"Filename", "DocumentTitle", "DocumentCreator", "DocumentAuthor", "DocumentSubject", "Val"}),
        com::method<&IPagrin::StartPage>(0x9, "StartPage", {"PageWidth", "PageHeight", "Val"}),
        com::method<&IPagrin::EndPage>(0xa, "EndPage", {"Val"}),
        com::method<&IPagrin::EndPDFFile>(0xb, "EndPDFFile", {"Val"}),
        com::method<&IPagrin::AddImage>(0x12, "AddImage",
                                        {"ImageIdentifier", "LeftX", "TopY", "Width", "Height", "ImageAlignment",
                                         "PositionInformationIdentifier", "Val"}),
        com::method<&IPagrin::CloseImage>(0x14, "CloseImage", {"ImageIdentifier", "Val"}),
        com::method<&IPagrin::OpenImageFromFile>(0x15, "OpenImageFromFile",
                                                 {"ImageName", "PageNumber", "ImageIdentifier", "Val"}),
        com::method<&IPagrin::AddText>(
            0x17, "AddText",
            {"TextString", "LeftX", "TopY", "TextStyle", "FontName", "FontPointSize", "EmbedFont", "Val"}),
        com::method<&IPagrin::AddPositionedText>(0x18, "AddPositionedText",
                                                 {"TextString", "PositionInformationIdentifier",
                                                  "CharacterPositionData", "TextStyle", "FontName", "EmbedFont",
                                                  "Rotation", "Val"}),
        com::method<&IPagrin::InitializeComponent>(0x19, "InitializeComponent", {"Val"}),
        com::method<&IPagrin::DeinitializeComponent>(0x1a, "DeinitializeComponent", {"Val"}),
        com::method<&IPagrin::OpenImageFromDIB>(0x1b, "OpenImageFromDIB", {"DIBHandle", "ImageIdentifier", "Val"}),
        com::method<&IPagrin::AddBookmark>(
            0x1c, "AddBookmark", {"BookmarkText", "ParentIdentifier", "BookmarkOpen", "GeneratedIdentifier", "Val"}),
        com::method<&IPagrin::InternalFunction>(
            0x1d, "InternalFunction", {"Type", "Param1", "Param2", "Param3", "Param4", "Param5", "Val"}),
        com::method<&IPagrin::DetermineImageOutputMetrics>(
            0x1e, "DetermineImageOutputMetrics",
            {"ImageIdentifier", "LeftX", "TopY", "Width", "Height", "ImageAlignment", "ActualLeftX", "ActualTopY",
             "ActualWidth", "ActualHeight", "ScalingFactor", "Val"}),
        com::method<&IPagrin::ConvertPages>(
            0x1f, "ConvertPages", {"InputFilename", "StartPageNumber", "EndPageNumber", "OutputFilename", "Val"}),
        com::method<&IPagrin::CalcTextWidth>(0x20, "CalcTextWidth",
                                             {"TextString", "FontName", "FontPointSize", "TextWidth", "Val"}),
        com::method<&IPagrin::ConvertListFile>(0x21, "ConvertListFile", {"ListFileFilename", "OutputFilename", "Val"}),
        com::method<&IPagrin::GetJSResult>(0x22, "GetJSResult", {"Type", "Result"}),
        com::propget<&IPagrin::get_ImageConversion>(0x23, "ImageConversion"),
        com::propput<&IPagrin::put_ImageConversion>(0x23, "ImageConversion"),
    };
    // Appending keeps the core members in the first slots, with Pagrin's rows after them in the
    // order written above.
    members.insert(members.end(), own.begin(), own.end());
    return com::DispatchTable(IID_IPagrin, std::move(members));
  }();
  return table;
}
