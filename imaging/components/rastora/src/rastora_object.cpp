/*
 * Defines the identifiers of the library, class, interface and events, passes the class and event
 * ones to the base object on construction, and answers the build date from COMPONENT_BUILD_DATE.
 */
#include "rastora_object.h"

const GUID LIBID_Qx_Image_Decomp = com::guid("{7C1DF5ED-9AC6-4381-A61A-0731D7148D7F}");
const CLSID CLSID_Rastora = com::guid("{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}");
const IID IID_IRastora = com::guid("{26C849CD-17D0-40BB-B033-633F59B0700B}");
const IID DIID__IRastoraEvents = com::guid("{D61C0C32-77A5-4158-A612-711919979EA9}");

Rastora::Rastora(com::ModuleCount& module) : control_object(module, {"Rastora", CLSID_Rastora, DIID__IRastoraEvents}) {}

HRESULT Rastora::get_BuildDate(BSTR* Val) { return component_core::build_date(COMPONENT_BUILD_DATE, Val); }
