// The member table of IRastora: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "rastora_object.h"

// Builds one table that ties the names, DISPIDs and parameter names of IRastora to its member
// functions, and returns that same table on later calls. The entries from core_members come first
// and the component's own follow. The template argument of propget, propput and method binds an
// entry to the function it calls, so name and function must be kept in step by hand. A property
// that can be read and written has two entries under one DISPID, as MeasurementSystem has with
// 0x2b.
const com::DispatchTable& rastora_dispatch_table() {
  // Initialization of a local static runs once, even when several threads make the first call
  // together; if it throws, the next call tries again.
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
    // Position and DISPID are independent: CloseImage has 9 but follows ChangeColorDepth with
    // 0x2a. Clients may have stored a DISPID, so existing numbers must stay; the highest in this
    // list is 0x31. The names include the final result parameter, so even FlipImage, which takes
    // no input, lists "Val".
    const std::vector<com::Member> own = {
        com::propget<&IRastora::get_BuildDate>(1, "BuildDate"),
        com::propget<&IRastora::get_DIBHandle>(0x19, "DIBHandle"),
        com::propget<&IRastora::get_DPIX>(7, "DPIX"),
        com::propget<&IRastora::get_DPIY>(8, "DPIY"),
        com::propget<&IRastora::get_Height>(6, "Height"),
        com::propget<&IRastora::get_ImageColor>(4, "ImageColor"),
        com::propget<&IRastora::get_MeasurementSystem>(0x2b, "MeasurementSystem"),
        com::propput<&IRastora::put_MeasurementSystem>(0x2b, "MeasurementSystem"),
        com::propget<&IRastora::get_Width>(5, "Width"),
        com::method<&IRastora::AddWhiteSpace>(
            0x29, "AddWhiteSpace", {"LeftSpacing", "RightSpacing", "TopSpacing", "BottomSpacing", "Val"}),
        com::method<&IRastora::AppendImageToTIFFFile>(0x18, "AppendImageToTIFFFile",
                                                       {"FileName", "CompressionType", "Val"}),
        com::method<&IRastora::ChangeColorDepth>(0x2a, "ChangeColorDepth", {"NewColorDepth", "Val"}),
        com::method<&IRastora::CloseImage>(9, "CloseImage", {"Val"}),
        com::method<&IRastora::CombineWithDIB>(0x25, "CombineWithDIB",
                                                {"DIBHandle", "CombineMethod", "AutoConvertExternalImage", "Val"}),
        com::method<&IRastora::CombineWithImage>(
            0x2c, "CombineWithImage", {"ImageName", "PageNumber", "CombineMethod", "AutoConvertExternalImage", "Val"}),
        com::method<&IRastora::CreateBlankImage>(0x24, "CreateBlankImage",
                                                  {"Width", "Height", "ColorDepth", "DPIX", "DPIY", "Val"}),
        com::method<&IRastora::CreateImageFromDIB>(0x15, "CreateImageFromDIB", {"DIBHandle", "Val"}),
        com::method<&IRastora::CropImage>(0x1e, "CropImage", {"LeftX", "TopY", "Width", "Height", "Val"}),
        com::method<&IRastora::DeinitializeComponent>(0x17, "DeinitializeComponent", {"Val"}),
        com::method<&IRastora::FlipImage>(0x23, "FlipImage", {"Val"}),
        com::method<&IRastora::InitializeComponent>(0x16, "InitializeComponent", {"Val"}),
        com::method<&IRastora::InternalFunction>(
            0x11, "InternalFunction", {"Type", "Param1", "Param2", "Param3", "Param4", "Param5", "Val"}),
        com::method<&IRastora::InvertImage>(0x22, "InvertImage", {"Val"}),
        com::method<&IRastora::OpenImageFromFile>(2, "OpenImageFromFile", {"ImageName", "PageNumber", "Val"}),
        com::method<&IRastora::OpenImageFromFileEx>(0x2e, "OpenImageFromFileEx", {"ImageName", "Offset", "Val"}),
        com::method<&IRastora::GetJSResult>(0x2f, "GetJSResult", {"Type", "Result"}),
        com::method<&IRastora::ReplaceImageInTIFFFile>(0x30, "ReplaceImageInTIFFFile",
                                                        {"ImageName", "PageNumber", "Val"}),
        com::method<&IRastora::CopyImageToClipboard>(0x31, "CopyImageToClipboard",
                                                      {"LeftX", "TopY", "Width", "Height", "Val"}),
        com::method<&IRastora::OverlayWithDIB>(0x27, "OverlayWithDIB",
                                                {"DIBHandle", "LeftX", "TopY", "OverlayMethod", "Val"}),
        com::method<&IRastora::OverlayWithFile>(
            0x2d, "OverlayWithFile", {"ImageName", "PageNumber", "LeftX", "TopY", "OverlayMethod", "Val"}),
        com::method<&IRastora::RotateImage>(0x21, "RotateImage", {"Rotation", "Val"}),
        com::method<&IRastora::SaveImage>(0xa, "SaveImage", {"ImageName", "FileFormat", "CompressionType", "Val"}),
        com::method<&IRastora::ScaleImage>(0x1f, "ScaleImage", {"ScalingFactor", "Val"}),
        com::method<&IRastora::TransferDIBIn>(0x1c, "TransferDIBIn", {"DIBHandle", "Val"}),
        com::method<&IRastora::TransferDIBOut>(0x1d, "TransferDIBOut", {"DIBHandle", "Val"}),
    };
    // Appending keeps the core members in the first positions; inserting elsewhere would shift the
    // slot order.
    members.insert(members.end(), own.begin(), own.end());
    // The local vector is not needed any more, so its contents are moved instead of copied.
    return com::DispatchTable(IID_IRastora, std::move(members));
  }();
  // The reference stays valid until the static is destroyed at program exit; callers do not own
  // the table.
  return table;
}
