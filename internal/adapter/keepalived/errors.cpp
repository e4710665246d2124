/*
 * Defines each sentinel as a function that returns one function-local static Error, built on the
 * first call. Every call returns that same object, which matching by identity relies on.
 */
#include "internal/adapter/keepalived/errors.h"

namespace corvane::adapter::keepalived {

#define CORVANE_KA_SENTINEL(Fn, text)   \
  const errors::Error& Fn() {           \
    static const errors::Error e(text); \
    return e;                           \
  }
CORVANE_KA_SENTINEL(ErrManagerAlreadyInitialized, "keepalived: manager already initialized")
CORVANE_KA_SENTINEL(ErrManagerNotInitialized, "keepalived: manager not initialized")
CORVANE_KA_SENTINEL(ErrInstanceNotFound, "keepalived: instance not found")
CORVANE_KA_SENTINEL(ErrInstanceAlreadyExists, "keepalived: instance already exists")
CORVANE_KA_SENTINEL(ErrFileNotExist, "no such file or directory")
CORVANE_KA_SENTINEL(ErrUntrustedDumpFile, "keepalived: untrusted dump file")
#undef CORVANE_KA_SENTINEL

}  // namespace corvane::adapter::keepalived
