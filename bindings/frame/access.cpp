#include "bindings/frame/access.hpp"

#include <Python.h>

#include "bindings/frame/errors.hpp"

namespace ovik::py {

void raise_access_conflict(AccessMode wanted, AccessConflict on_conflict) {
    // The fixed texts users match: a reading call is refused only while a changing call holds
    // the object, a changing call while any call holds it.
    const char* text = wanted == AccessMode::Shared ? "Already mutably borrowed" : "Already borrowed";
    if (on_conflict == AccessConflict::RuntimeError) {
        PyErr_SetString(PyExc_RuntimeError, text);
    } else {
        raise_internal(text);
    }
}

}  // namespace ovik::py
