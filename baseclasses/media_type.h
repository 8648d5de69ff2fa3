#pragma once
#include <windows.h>
#include <strmif.h>

// Releases what a media type owns (its format block and its pUnk) and leaves
// it without a format.
void FreeMediaType(AM_MEDIA_TYPE& type);

// Makes `target` a deep copy of `source`; `target` must own nothing. On
// E_OUTOFMEMORY `target` holds the copy without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

// A deep copy of `source` in task memory, as IEnumMediaTypes hands out; null
// when memory runs out. Released with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// Frees a task-memory media type together with what it owns; null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* type);

// An AM_MEDIA_TYPE that owns its format block and its pUnk: copies are deep,
// and the destructor frees both.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& source);
    CMediaType(const CMediaType& source);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& source);
    CMediaType& operator=(const CMediaType& source);

    // Equal major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Replaces this type by a copy of `source`; E_OUTOFMEMORY leaves it without
    // a format block.
    HRESULT Set(const AM_MEDIA_TYPE& source);
    // Back to the empty type of a default construction.
    void Reset();

    // A type that leaves its major type or its format type open (GUID_NULL).
    bool IsPartiallySpecified() const;
    // True when this type agrees with every field that `partial` specifies.
    bool MatchesPartial(const CMediaType& partial) const;
};
