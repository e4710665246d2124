// IPv4 arithmetic, prefix aggregation and address checks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/net/ip.h"

namespace corvane::common::utils {

// -1, 0 or 1. Absent addresses are equal and order before present ones;
// present ones compare in their 16-byte form.
int IPCompare(const net::IP& a, const net::IP& b);

// The big-endian value of a 4-byte address, or of the last 4 bytes of a
// 16-byte one. 0 for an absent address.
uint32_t IPv4ToUint32(const net::IP& ip);
net::IP Uint32ToIPv4(uint32_t v);

// "invalid address range": the base of RangeMakeIPNet's errors.
const errors::Error& ErrInvalidRange();

// One host network (/32) per address from `first` to `last` inclusive, in
// ascending order. Throws ErrInvalidRange() (wrapped with the two addresses)
// when `last` lies before `first` or either is not IPv4. Builds one entry per
// address: a caller that wants the cover of a range uses AggregateRange.
std::vector<net::IPNet> RangeMakeIPNet(const net::IP& first, const net::IP& last);

// The fewest prefixes covering exactly `first` to `last`, ascending: the
// same networks as Aggregate(RangeMakeIPNet(first, last)), computed without
// listing the addresses. Throws as RangeMakeIPNet does.
std::vector<net::IPNet> AggregateRange(const net::IP& first, const net::IP& last);

// Merges the two halves of a parent into the parent, pass after pass, until
// a pass changes nothing. Equal networks are kept once. The results are
// canonical (host bits cleared, 4-byte form for IPv4). Throws on a network
// whose mask is not contiguous.
std::vector<net::IPNet> Aggregate(const std::vector<net::IPNet>& list);

// Network and broadcast address of an IPv4 network. An absent network (empty
// address) or a /31 or /32 gives 0.0.0.0 (16-byte form) twice; an IPv6
// network gives two absent addresses.
std::pair<net::IP, net::IP> ResolveNetworkAndBroadcastAddressFromIPNet(const net::IPNet& n);

// All host bits ones; under a /32 every address is a broadcast address.
bool IsIPv4Broadcast(const net::IP& ip, const net::IPMask& mask);
// All host bits zero; always false under a /31 or /32.
bool IsIPv4NetworkAddress(const net::IP& ip, const net::IPMask& mask);
// A contiguous 4-byte mask of 1 to 32 bits.
bool IsValidNetmask(const net::IPMask& mask);

}  // namespace corvane::common::utils
