// The member table of IRastora: DISPIDs, kinds, names and parameters in slot
// order. It drives IDispatch and serves as the interface's type information.
#include "rastora_object.h"

const com::DispatchTable& rastora_dispatch_table() {
  static const com::DispatchTable table = [] {
    std::vector<com::Member> members = core_members();
    const std::vector<com::Member> own = {
        com::propget<&IRastora::get_BuildDate>(1, "BuildDate"),
    };
    members.insert(members.end(), own.begin(), own.end());
    return com::DispatchTable(IID_IRastora, std::move(members));
  }();
  return table;
}
