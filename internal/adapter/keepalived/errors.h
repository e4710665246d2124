// The package's sentinel errors, recognised by identity (errors::Is), also
// inside a wrapping error.
#pragma once

#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {

const errors::Error& ErrManagerAlreadyInitialized();  // "keepalived: manager already initialized"
const errors::Error& ErrManagerNotInitialized();      // "keepalived: manager not initialized"
const errors::Error& ErrInstanceNotFound();           // "keepalived: instance not found"
const errors::Error& ErrInstanceAlreadyExists();      // "keepalived: instance already exists"
// The cause of a read of a file that does not exist ("no such file or
// directory"); WriteConfiguration writes a missing main file.
const errors::Error& ErrFileNotExist();
// A dump file that keepalived cannot have written (a link, not a regular
// file, another owner, writable by others): the exchange ignores it.
const errors::Error& ErrUntrustedDumpFile();  // "keepalived: untrusted dump file"

}  // namespace corvane::adapter::keepalived
