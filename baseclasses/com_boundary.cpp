/*
 * Rethrows the exception being handled so that its type selects the HRESULT; with none active,
 * throw would terminate.
 */
#include "baseclasses/com_boundary.h"

#include <new>
#include <stdexcept>

HRESULT CaughtExceptionResult() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
