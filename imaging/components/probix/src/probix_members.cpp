// The member table of IProbix: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "probix_object.h"

// Builds the table on the first call and returns the same object from then on; the static local
// makes the first call safe among threads. A new interface member needs an entry at the matching
// place here. The property MeasurementSystem has two entries under one DISPID, one to read and one
// to write it.
const com::DispatchTable& probix_dispatch_table() {
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
    const std::vector<com::Member> own = {
        com::propget<&IProbix::get_BuildDate>(1, "BuildDate"),
        com::method<&IProbix::ReadImageInformation>(
            2, "ReadImageInformation",
            {"ImageName", "PageNumber", "Width", "Height", "DPIX", "DPIY", "FileFormat", "ColorScheme",
             "CompressionType", "Val"}),
        com::method<&IProbix::InitializeComponent>(22, "InitializeComponent", {"Val"}),
        com::method<&IProbix::DeinitializeComponent>(23, "DeinitializeComponent", {"Val"}),
        com::method<&IProbix::DetermineFileFormat>(24, "DetermineFileFormat", {"ImageName", "FileFormat", "Val"}),
        com::propget<&IProbix::get_MeasurementSystem>(33, "MeasurementSystem"),
        com::propput<&IProbix::put_MeasurementSystem>(33, "MeasurementSystem"),
        com::method<&IProbix::GetNumPages>(34, "GetNumPages", {"ImageName", "NumPages", "Val"}),
        com::method<&IProbix::GetPageOffsets>(35, "GetPageOffsets", {"Data", "Val"}),
        com::method<&IProbix::GetJSResult>(36, "GetJSResult", {"Type", "Index", "Result"}),
    };
    // The core members stay in front, as IProbix inherits their slots before it adds its own.
    members.insert(members.end(), own.begin(), own.end());
    return com::DispatchTable(IID_IProbix, std::move(members));
  }();
  return table;
}
