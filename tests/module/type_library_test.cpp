// The type library inside the built VXDump.ax, as LoadTypeLib finds it by the module's path:
// what #import, tlbimp and object browsers read of the interfaces.
#include "include/vxdump.h"
#include "tests/module/module_under_test.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The expected kind follows the pointer size of this test program, so a 64-bit build expects
// SYS_WIN64. The comparison below holds only when the test and the module are built for the same
// architecture.
const SYSKIND moduleSyskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// Copies character by character with no code page conversion, so only ASCII text comes through
// intact, which is enough for identifiers. A null pointer gives an empty string; callers rely on
// that when a BSTR was never filled in.
std::string Narrow(const wchar_t* text) {
    std::wstring wide = text ? text : L"";
    return std::string(wide.begin(), wide.end());
}

// MEMBERID_NIL asks for the documentation of the type itself and not of one of its members. On
// failure the placeholder goes into the compared text, so the test fails with a readable
// difference. The caller owns the BSTR, hence the copy before it is freed.
std::string TypeName(ITypeInfo* info) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
        return "(no name)";
    }
    std::string text = Narrow(name);
    SysFreeString(name);
    return text;
}

// A parameter or result type in short form: "I4", "UI1*", a referenced type by its name.
std::string TypeText(ITypeInfo* info, const TYPEDESC& type) {
    // Pointers are resolved from the outside in, each level adding one star after the text of what
    // it points to: VT_PTR to VT_UI1 gives "UI1" and then "UI1*".
    switch (type.vt) {
    case VT_PTR:
        return TypeText(info, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> referenced;
        // An HREFTYPE has meaning only for the type info that it came from, so the recursion has
        // to pass the same info down unchanged.
        if (FAILED(info->GetRefTypeInfo(type.hreftype, &referenced))) {
            return "(unresolved)";
        }
        return TypeName(referenced.Get());
    }
    case VT_VOID:
        return "VOID";
    case VT_HRESULT:
        return "HRESULT";
    case VT_I4:
        return "I4";
    case VT_I8:
        return "I8";
    case VT_UI1:
        return "UI1";
    case VT_UINT:
        return "UINT";
    default:
        // A type without a short form shows its number, so that an unexpected VT_BSTR, which is 8,
        // reads "VT 8" in the failure message. A new parameter type in the interfaces needs its
        // own case above or this form in the expected table.
        return "VT " + std::to_string(type.vt);
    }
}

std::string ParameterText(ITypeInfo* info, const ELEMDESC& parameter) {
    USHORT flags = parameter.paramdesc.wParamFlags;
    // The out flag is tested first, so a parameter marked both in and out reads "out ". With
    // neither flag there is no prefix. An input VT_I4 becomes "in I4", the form that the expected
    // tables use.
    std::string direction = (flags & PARAMFLAG_FOUT)  ? "out "
                            : (flags & PARAMFLAG_FIN) ? "in "
                                                      : "";
    return direction + TypeText(info, parameter.tdesc);
}

// The defaulted comparison covers the name and the parameter texts in order, which lets a test
// compare an interface's whole method list with a single EXPECT_EQ.
struct Method {
    std::string name;
    std::vector<std::string> parameters;
    bool operator==(const Method&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in the namespace of Method. A method appears as "AppendData(in UI1*, in I4)".
void PrintTo(const Method& method, std::ostream* out) {
    *out << method.name << "(";
    for (size_t i = 0; i < method.parameters.size(); ++i) {
        *out << (i ? ", " : "") << method.parameters[i];
    }
    *out << ")";
}

// The interface's own methods in vtable order, after the three of IUnknown. Each returns an
// HRESULT through a pure virtual slot called with the platform's COM convention.
std::vector<Method> Methods(ITypeInfo* info, const TYPEATTR& attributes) {
    std::vector<Method> methods;
    for (UINT index = 0; index < attributes.cFuncs; ++index) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(index, &function))) {
            ADD_FAILURE() << "no function " << index;
            break;
        }
        // The offset is in bytes, and the three slots of IUnknown come first: in a 64-bit build
        // the function at index 1 must lie at (3 + 1) * 8 = 32. This fits only interfaces that
        // derive directly from IUnknown, which the caller checks through Implemented.
        EXPECT_EQ(function->oVft, static_cast<SHORT>((3 + index) * sizeof(void*))) << index;
        EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(function->callconv, CC_STDCALL);
        EXPECT_EQ(TypeText(info, function->elemdescFunc.tdesc), "HRESULT");
        BSTR name = nullptr;
        UINT count = 0;
        // Room for one name yields just the method's own name; the names of its parameters would
        // follow it and are not compared.
        info->GetNames(function->memid, &name, 1, &count);
        Method method{Narrow(name), {}};
        SysFreeString(name);
        for (SHORT p = 0; p < function->cParams; ++p) {
            method.parameters.push_back(ParameterText(info, function->lprgelemdescParam[p]));
        }
        methods.push_back(method);
        // The description belongs to the type info and must go back to it. By now everything
        // needed from it has been copied into strings.
        info->ReleaseFuncDesc(function);
    }
    return methods;
}

// The names of the interfaces that a type lists as implemented (for an interface: its base).
std::vector<std::string> Implemented(ITypeInfo* info, const TYPEATTR& attributes) {
    std::vector<std::string> names;
    for (UINT index = 0; index < attributes.cImplTypes; ++index) {
        HREFTYPE reference = 0;
        ComPtr<ITypeInfo> implemented;
        // Two steps lead from an index to a type: the index gives a reference, and the reference
        // gives the type info. If either fails, the placeholder keeps the number of entries right,
        // so the comparison shows which one is missing.
        if (FAILED(info->GetRefTypeOfImplType(index, &reference)) ||
            FAILED(info->GetRefTypeInfo(reference, &implemented))) {
            names.push_back("(unresolved)");
            continue;
        }
        names.push_back(TypeName(implemented.Get()));
    }
    return names;
}

ComPtr<ITypeLib> ModuleTypeLibrary() {
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so these tests leave the registry as
    // it was. A failed expectation does not stop the test and the result is then null, which is
    // why each caller asserts on it.
    EXPECT_EQ(LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library), S_OK);
    return library;
}

TEST(ModuleTypeLibrary, NamesTheLibraryOfTheModulesArchitecture) {
    ComPtr<ITypeLib> library = ModuleTypeLibrary();
    ASSERT_TRUE(library);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, LIBID_VXDumpLib);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->syskind, moduleSyskind);
    library->ReleaseTLibAttr(attributes);
}

TEST(ModuleTypeLibrary, DescribesEveryInterfaceWithItsMethodsInSlotOrder) {
    // Handles travel as the platform's wire type for them; a type library has no function
    // pointer type, so the callbacks are plain pointers there.
    const std::string window = "in wireHWND";
    const std::string pointer = "in VOID*";
    const struct {
        const IID& iid;
        const char* name;
        // The order counts: Methods returns the functions by slot, so swapping two entries here
        // fails the test just as a changed vtable would.
        std::vector<Method> methods;
    } interfaces[] = {
        {IID_IVXDumpDispatch,
         "IVXDumpDispatch",
         {{"AppendData", {"in UI1*", "in I4"}},
          {"SetErrorWindow", {window, "in I4"}},
          {"CloseFile", {}}}},
        {IID_IVXDumpDispatch2,
         "IVXDumpDispatch2",
         {{"SetOpenMode", {"in I4"}}, {"GetOpenMode", {"out I4*"}}}},
        {IID_IVXDumpDispatch3,
         "IVXDumpDispatch3",
         {{"GetBytesWritten", {"out I8*"}},
          {"SetFailureWindow", {window, "in UINT"}},
          {"SetSizeLimit", {window, "in UINT", "in I8"}}}},
        {IID_IVXDumpDispatch4,
         "IVXDumpDispatch4",
         {{"SetBufferCallback", {pointer, pointer}},
          {"SetMpegEndCodes", {"in I4"}},
          {"SetFramedOutput", {"in I4"}},
          {"SetTimedBufferCallback", {pointer, pointer}}}},
        {IID_IVXDumpDispatch5,
         "IVXDumpDispatch5",
         {{"SetSampleCallback", {pointer, pointer}},
          {"SetFlaggedBufferCallback", {pointer, pointer}}}},
    };
    ComPtr<ITypeLib> library = ModuleTypeLibrary();
    ASSERT_TRUE(library);
    for (const auto& expected : interfaces) {
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info;
        // The lookup goes by interface id, and the name is compared separately, so an id attached
        // to the wrong interface is noticed.
        ASSERT_EQ(library->GetTypeInfoOfGuid(expected.iid, &info), S_OK);
        EXPECT_EQ(TypeName(info.Get()), expected.name);
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
        EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
        // Neither dual nor automation-compatible: registering the library must not route the
        // interfaces through the automation marshaler.
        EXPECT_EQ(attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), 0);
        EXPECT_EQ(Implemented(info.Get(), *attributes), std::vector<std::string>{"IUnknown"});
        EXPECT_EQ(Methods(info.Get(), *attributes), expected.methods);
        info->ReleaseTypeAttr(attributes);
    }
}

TEST(ModuleTypeLibrary, OffersTheFilterWithItsInterfacesAndThePageAsClasses) {
    const struct {
        const CLSID& clsid;
        const char* name;
        // Compared in the order in which the class lists them. The empty list of the page states
        // that its class entry names no interface at all.
        std::vector<std::string> interfaces;
    } classes[] = {
        {CLSID_VXDump,
         "VXDump",
         {"IVXDumpDispatch", "IVXDumpDispatch2", "IVXDumpDispatch3", "IVXDumpDispatch4",
          "IVXDumpDispatch5"}},
        {CLSID_VXDumpPropertyPage, "VXDumpPropertyPage", {}},
    };
    ComPtr<ITypeLib> library = ModuleTypeLibrary();
    ASSERT_TRUE(library);
    for (const auto& expected : classes) {
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(expected.clsid, &info), S_OK);
        EXPECT_EQ(TypeName(info.Get()), expected.name);
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
        EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
        // This flag marks a class that clients can create themselves, for example with
        // CoCreateInstance.
        EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
        EXPECT_EQ(Implemented(info.Get(), *attributes), expected.interfaces);
        info->ReleaseTypeAttr(attributes);
    }
}

} // namespace
