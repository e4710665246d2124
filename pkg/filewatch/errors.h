#pragma once

#include "pkg/errors/error.h"

namespace corvane::filewatch {

// "filewatch: timeout": nothing awaited happened in time.
const errors::Error& ErrWatchTimeout();
// "filewatch: inotify queue overflow": events were lost, the file may have
// been written unseen.
const errors::Error& ErrQueueOverflow();
// "filewatch: watcher closed"
const errors::Error& ErrWatcherClosed();
// "filewatch: watch target is gone (ignored/moved/deleted)"
const errors::Error& ErrTargetGone();

}  // namespace corvane::filewatch
