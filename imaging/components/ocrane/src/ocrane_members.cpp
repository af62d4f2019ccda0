// The member table of IOcrane: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "ocrane_object.h"

// Builds, on the first call, the one table through which IDispatch callers reach Ocrane, and hands
// out a reference to it. The members come in two runs: those of core_members() first, then the
// interface's own list, where an entry binds a member function pointer to its DISPID, its name
// and, for methods, its parameter names. Reading and writing a property are separate entries under
// one DISPID. The sequence of the entries carries the slot order, so it follows the declarations
// in the class and not the DISPIDs.
const com::DispatchTable& ocrane_dispatch_table() {
  // The static is initialized by calling the lambda once. The language makes other threads wait
  // until that is done, so no caller sees a half-filled table; if the lambda throws, the next call
  // tries again.
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
    // These two entries are made ahead of the list because their help text has to be set first:
    // the list below copies each Member, so a later change to these variables would not reach the
    // table.
    com::Member text_spacing_get = com::propget<&IOcrane::get_TextSpacing>(18, "TextSpacing");
    // Same DISPID as the getter: a script's read and its assignment of TextSpacing both arrive as
    // 18 and differ in the invoke flags.
    com::Member text_spacing_put = com::propput<&IOcrane::put_TextSpacing>(18, "TextSpacing");
    // The type library has always described TextSpacing by this text.
    text_spacing_get.help = text_spacing_put.help = "property FixedPitchFont";
    // Keep each entry in the position its function has in the interface. DISPIDs may jump, as from
    // 42 for GetJSResult to 34 for ConvertPages, but they must stay fixed, since existing clients
    // may hold the numbers. Parameter names follow the order of the C++ parameters, and one in the
    // wrong place would send a named argument to the wrong parameter.
    const std::vector<com::Member> own = {
        com::propget<&IOcrane::get_AutoDetectImageOrientation>(30, "AutoDetectImageOrientation"),
        com::propput<&IOcrane::put_AutoDetectImageOrientation>(30, "AutoDetectImageOrientation"),
        com::propget<&IOcrane::get_BuildDate>(7, "BuildDate"),
        com::propget<&IOcrane::get_CharacterPositionDataFormat>(31, "CharacterPositionDataFormat"),
        com::propput<&IOcrane::put_CharacterPositionDataFormat>(31, "CharacterPositionDataFormat"),
        com::propget<&IOcrane::get_Deskew>(36, "Deskew"),
        com::propput<&IOcrane::put_Deskew>(36, "Deskew"),
        com::propget<&IOcrane::get_DisplayProgressWindows>(37, "DisplayProgressWindows"),
        com::propput<&IOcrane::put_DisplayProgressWindows>(37, "DisplayProgressWindows"),
        com::propget<&IOcrane::get_DotMatrixFont>(17, "DotMatrixFont"),
        com::propput<&IOcrane::put_DotMatrixFont>(17, "DotMatrixFont"),
        text_spacing_get,
        text_spacing_put,
        com::propget<&IOcrane::get_FixedPitchFontCPI>(19, "FixedPitchFontCPI"),
        com::propput<&IOcrane::put_FixedPitchFontCPI>(19, "FixedPitchFontCPI"),
        com::propget<&IOcrane::get_ImageOrientation>(29, "ImageOrientation"),
        com::propput<&IOcrane::put_ImageOrientation>(29, "ImageOrientation"),
        com::propget<&IOcrane::get_LineSeparator>(27, "LineSeparator"),
        com::propput<&IOcrane::put_LineSeparator>(27, "LineSeparator"),
        com::propget<&IOcrane::get_LinguisticProcessing>(21, "LinguisticProcessing"),
        com::propput<&IOcrane::put_LinguisticProcessing>(21, "LinguisticProcessing"),
        com::propget<&IOcrane::get_MeasurementSystem>(23, "MeasurementSystem"),
        com::propput<&IOcrane::put_MeasurementSystem>(23, "MeasurementSystem"),
        com::propget<&IOcrane::get_NumericOnly>(20, "NumericOnly"),
        com::propput<&IOcrane::put_NumericOnly>(20, "NumericOnly"),
        com::propget<&IOcrane::get_OcrZonesRelativeToUprightImage>(35, "OcrZonesRelativeToUprightImage"),
        com::propput<&IOcrane::put_OcrZonesRelativeToUprightImage>(35, "OcrZonesRelativeToUprightImage"),
        com::propget<&IOcrane::get_RecognitionLanguage>(22, "RecognitionLanguage"),
        com::propput<&IOcrane::put_RecognitionLanguage>(22, "RecognitionLanguage"),
        com::propget<&IOcrane::get_Smoothing>(16, "Smoothing"),
        com::propput<&IOcrane::put_Smoothing>(16, "Smoothing"),
        com::propget<&IOcrane::get_UnreadableCharacter>(28, "UnreadableCharacter"),
        com::propput<&IOcrane::put_UnreadableCharacter>(28, "UnreadableCharacter"),
        com::method<&IOcrane::CloseImage>(13, "CloseImage", {"Val"}),
        com::method<&IOcrane::ConvertListFile>(39, "ConvertListFile",
                                               {"ListFileFilename", "OutputFilename", "ConversionFormat", "Val"}),
        com::method<&IOcrane::ConvertListFileToPDF>(40, "ConvertListFileToPDF",
                                                    {"ListFileFilename", "OutputFilename", "Val"}),
        com::method<&IOcrane::PerformZoneOCR>(41, "PerformZoneOCR", {"LeftX", "TopY", "Width", "Height", "Val"}),
        com::method<&IOcrane::GetJSResult>(42, "GetJSResult", {"Type", "Index", "Result"}),
        com::method<&IOcrane::ConvertPages>(34, "ConvertPages",
                                            {"InputFilename", "StartPageNumber", "EndPageNumber", "OutputFilename",
                                             "ConversionFormat", "Val"}),
        com::method<&IOcrane::ConvertPagesToPDF>(
            38, "ConvertPagesToPDF", {"InputFilename", "StartPageNumber", "EndPageNumber", "OutputFilename", "Val"}),
        com::method<&IOcrane::DeinitializeComponent>(9, "DeinitializeComponent", {"Val"}),
        com::method<&IOcrane::GetCharacterPositionData>(24, "GetCharacterPositionData", {"Data", "Val"}),
        com::method<&IOcrane::GetCharacterPositionDataSize>(25, "GetCharacterPositionDataSize", {"DataSize", "Val"}),
        com::method<&IOcrane::GetConfidenceData>(32, "GetConfidenceData", {"Data", "Val"}),
        com::method<&IOcrane::GetConfidenceDataSize>(33, "GetConfidenceDataSize", {"DataSize", "Val"}),
        com::method<&IOcrane::GetOCRResults>(15, "GetOCRResults", {"OCRResults", "Val"}),
        com::method<&IOcrane::InitializeComponent>(8, "InitializeComponent", {"Val"}),
        com::method<&IOcrane::InternalFunction>(
            26, "InternalFunction", {"Type", "Param1", "Param2", "Param3", "Param4", "Param5", "Val"}),
        com::method<&IOcrane::OpenImageFromDIB>(12, "OpenImageFromDIB", {"DIBHandle", "Val"}),
        com::method<&IOcrane::OpenImageFromFile>(10, "OpenImageFromFile", {"ImageName", "PageNumber", "Val"}),
        com::method<&IOcrane::PerformImageOCR>(14, "PerformImageOCR", {"Val"}),
    };
    // The own entries go behind the core ones, as a derived interface's slots follow those of its
    // base; putting them in front would shift every position.
    members.insert(members.end(), own.begin(), own.end());
    // The IID ties the table to IOcrane, and the vector is moved in because it is not needed again
    // here.
    return com::DispatchTable(IID_IOcrane, std::move(members));
  }();
  return table;
}
