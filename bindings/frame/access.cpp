#include "bindings/frame/access.hpp"

#include <Python.h>

#include "bindings/frame/errors.hpp"

namespace ovik::py {

void raise_access_conflict(AccessMode wanted, AccessConflict on_conflict) {
    // The texts users match, in borrowing terms: a reader is refused only by a call that changes
    // the object ("mutably borrowed"), a writer by any call that holds it ("borrowed").
    const char* text = wanted == AccessMode::Shared ? "Already mutably borrowed" : "Already borrowed";
    if (on_conflict == AccessConflict::RuntimeError) {
        PyErr_SetString(PyExc_RuntimeError, text);
    } else {
        raise_internal(text);
    }
}

}  // namespace ovik::py
