/*
 * Copies, compares and frees AM_MEDIA_TYPE structures, which may own a format block in task memory
 * and a reference in pUnk. The free functions do the work, and CMediaType ties them to
 * construction, assignment and destruction. A nonzero cbFormat marks a format block that is there
 * and owned; freeing and comparing both rely on this, and copying keeps to it.
 */
#include "baseclasses/media_type.h"

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0) {
        CoTaskMemFree(type.pbFormat);
    }
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The plain assignment also copies the two pointers, so each is then made the target's own: pUnk
// by a reference, the format by a new block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (target->pUnk) {
        target->pUnk->AddRef();
    }
    if (source->cbFormat == 0 || !source->pbFormat) {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
        return S_OK;
    }
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
        // A size left standing without its block would make a later comparison read through null.
        target->cbFormat = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(copy, source))) {
        // A failed copy may already hold a reference to pUnk, so it needs the full delete and not
        // just CoTaskMemFree.
        DeleteMediaType(copy);
        return nullptr;
    }
    return copy;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        return;
    }
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() {}

// The base is zeroed first because Set frees what the object holds. A constructor cannot return
// Set's failure: when memory runs out, the format block is simply absent.
CMediaType::CMediaType(const AM_MEDIA_TYPE& source) : AM_MEDIA_TYPE() {
    Set(source);
}

CMediaType::CMediaType(const CMediaType& source) : AM_MEDIA_TYPE() {
    Set(source);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& source) {
    Set(source);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& source) {
    Set(source);
    return *this;
}

// The sample size, the fixed-size and compression fields and pUnk are not compared, so types that
// differ only there are equal.
bool CMediaType::operator==(const CMediaType& other) const {
    return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
           IsEqualGUID(formattype, other.formattype) && cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source) {
    // Freeing first would destroy the source when a type is assigned to itself.
    if (&source == this) {
        return S_OK;
    }
    FreeMediaType(*this);
    return CopyMediaType(this, &source);
}

void CMediaType::Reset() {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE();
}

// An open subtype alone does not count as partial.
bool CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

bool CMediaType::MatchesPartial(const CMediaType& partial) const {
    if (!IsEqualGUID(partial.majortype, GUID_NULL) && !IsEqualGUID(majortype, partial.majortype)) {
        return false;
    }
    if (!IsEqualGUID(partial.subtype, GUID_NULL) && !IsEqualGUID(subtype, partial.subtype)) {
        return false;
    }
    // An open format type ends the check, and the format bytes are ignored. A partial type with
    // only its major type set thus matches every type of that major type, while one that names a
    // format type must have equal format bytes as well.
    if (IsEqualGUID(partial.formattype, GUID_NULL)) {
        return true;
    }
    return IsEqualGUID(formattype, partial.formattype) && cbFormat == partial.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, partial.pbFormat, cbFormat) == 0);
}
