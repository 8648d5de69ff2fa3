#pragma once
// An AM_MEDIA_TYPE that owns its format block and its pUnk reference, for test code that keeps,
// compares or hands out media types.
#include <windows.h>
#include <dshow.h>

#include <cstring>

class OwnedMediaType {
public:
    OwnedMediaType() = default;
    explicit OwnedMediaType(const AM_MEDIA_TYPE& source) { Assign(source); }
    OwnedMediaType(const OwnedMediaType& other) { Assign(other.type); }
    OwnedMediaType& operator=(const OwnedMediaType& other) {
        if (this != &other) {
            Assign(other.type);
        }
        return *this;
    }
    ~OwnedMediaType() { Clear(); }

    const AM_MEDIA_TYPE& Get() const { return type; }
    const AM_MEDIA_TYPE* Ptr() const { return &type; }

    void Assign(const AM_MEDIA_TYPE& source) {
        Clear();
        CopyInto(type, source);
    }

    // Fills `out` with a deep copy whose format block is task memory, as IPin and
    // IEnumMediaTypes hand types to their callers; E_OUTOFMEMORY leaves `out` empty.
    HRESULT CopyTo(AM_MEDIA_TYPE& out) const { return CopyInto(out, type) ? S_OK : E_OUTOFMEMORY; }

    // Frees what a type handed out by an IPin or an enumerator holds (not the struct itself).
    static void FreeContents(AM_MEDIA_TYPE& t) {
        CoTaskMemFree(t.pbFormat);
        if (t.pUnk) {
            t.pUnk->Release();
        }
        t = AM_MEDIA_TYPE{};
    }

private:
    void Clear() { FreeContents(type); }

    static bool CopyInto(AM_MEDIA_TYPE& out, const AM_MEDIA_TYPE& source) {
        out = source;
        if (source.cbFormat && source.pbFormat) {
            out.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
            if (!out.pbFormat) {
                out = AM_MEDIA_TYPE{};
                return false;
            }
            memcpy(out.pbFormat, source.pbFormat, source.cbFormat);
        } else {
            out.cbFormat = 0;
            out.pbFormat = nullptr;
        }
        if (out.pUnk) {
            out.pUnk->AddRef();
        }
        return true;
    }

    AM_MEDIA_TYPE type{};
};
