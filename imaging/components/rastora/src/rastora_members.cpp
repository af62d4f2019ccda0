// The member table of IRastora: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "rastora_object.h"

const com::DispatchTable& rastora_dispatch_table() {
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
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
        com::method<&IRastora::CloseImage>(9, "CloseImage", {"Val"}),
        com::method<&IRastora::CreateImageFromDIB>(0x15, "CreateImageFromDIB", {"DIBHandle", "Val"}),
        com::method<&IRastora::DeinitializeComponent>(0x17, "DeinitializeComponent", {"Val"}),
        com::method<&IRastora::InitializeComponent>(0x16, "InitializeComponent", {"Val"}),
        com::method<&IRastora::GetJSResult>(0x2f, "GetJSResult", {"Type", "Result"}),
        com::method<&IRastora::TransferDIBIn>(0x1c, "TransferDIBIn", {"DIBHandle", "Val"}),
        com::method<&IRastora::TransferDIBOut>(0x1d, "TransferDIBOut", {"DIBHandle", "Val"}),
    };
    members.insert(members.end(), own.begin(), own.end());
    return com::DispatchTable(IID_IRastora, std::move(members));
  }();
  return table;
}
