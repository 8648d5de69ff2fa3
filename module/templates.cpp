// The classes the module serves and the filter's registration data.
#include "baseclasses/class_factory.h"
#include "dump/dump.h"
#include "include/vxdump.h"
#include "proppage/vxdump_prop.h"

#include <uuids.h>

namespace {

const wchar_t filterName[] = L"Tarvane Dump Dispatch Filter";
const wchar_t pageName[] = L"Tarvane Dump Dispatch Filter Property";

// Any media type: the pin takes whatever the upstream filter offers.
const AMOVIESETUP_MEDIATYPE inputPinType = {.clsMajorType = &MEDIATYPE_NULL,
                                            .clsMinorType = &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN inputPin = {.strName = const_cast<LPWSTR>(L"Input"),
                                  .bRendered = FALSE,
                                  .bOutput = FALSE,
                                  .bZero = FALSE,
                                  .bMany = FALSE,
                                  .clsConnectsToFilter = &CLSID_NULL,
                                  .strConnectsToPin = L"Output",
                                  .nMediaTypes = 1,
                                  .lpMediaType = &inputPinType};
// Merit "do not use": a graph never picks the filter by itself.
const AMOVIESETUP_FILTER filterSetup = {.clsID = &CLSID_VXDump,
                                        .strName = filterName,
                                        .dwMerit = MERIT_DO_NOT_USE,
                                        .nPins = 1,
                                        .lpPin = &inputPin};

} // namespace

CFactoryTemplate g_Templates[] = {
    {filterName, &CLSID_VXDump, CDump::CreateInstance, nullptr, &filterSetup},
    {pageName, &CLSID_VXDumpPropertyPage, VXDumpProp::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
