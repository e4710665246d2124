/*
 * Each function builds its error once, on its first call, as a function-local static and returns a
 * reference to it, so every caller gets the same object.
 */
#include "pkg/filewatch/errors.h"

namespace corvane::filewatch {

const errors::Error& ErrWatchTimeout() {
  static const errors::Error e = errors::New("filewatch: timeout");
  return e;
}

const errors::Error& ErrQueueOverflow() {
  static const errors::Error e = errors::New("filewatch: inotify queue overflow");
  return e;
}

const errors::Error& ErrWatcherClosed() {
  static const errors::Error e = errors::New("filewatch: watcher closed");
  return e;
}

const errors::Error& ErrTargetGone() {
  static const errors::Error e = errors::New("filewatch: watch target is gone (ignored/moved/deleted)");
  return e;
}

}  // namespace corvane::filewatch
