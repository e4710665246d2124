/*
 * Holds the shared IPv4 zero values and the sentinel errors, each built once in a function-local
 * static and returned by reference.
 */
#include "internal/objects/objects.h"

namespace corvane::objects {

const net::IP& IPv4Zero() {
  static const net::IP ip = net::IP::V4(0, 0, 0, 0);
  return ip;
}

const net::IPNet& IPv4ZeroNet() {
  static const net::IPNet n{net::IP::V4(0, 0, 0, 0), net::IPMask::CIDRMask(0, 32)};
  return n;
}

// The first call creates the sentinel, and every call returns that same object.
#define CORVANE_SENTINEL(fn, text)             \
  const errors::Error& fn() {                  \
    static const errors::Error e = errors::New(text); \
    return e;                                  \
  }
CORVANE_SENTINEL(ErrObjectNotFound, "not found")
CORVANE_SENTINEL(ErrInvalidUseCase, "received invalid usecase")
CORVANE_SENTINEL(ErrNotConnected, "not connected to a server")
CORVANE_SENTINEL(ErrClientClosed, "client already closed")
CORVANE_SENTINEL(ErrClientShuttingDown, "client is shutting down")
CORVANE_SENTINEL(ErrChannelClosed, "channel is already closed")
CORVANE_SENTINEL(ErrConnectionClosed, "connection is already closed")
CORVANE_SENTINEL(ErrProduceFailed, "produce message failed by few attempts")
#undef CORVANE_SENTINEL

}  // namespace corvane::objects
