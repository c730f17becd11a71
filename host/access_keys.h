// The host's access-key store: named key types, each with an ordered list of string values.
// The embedding program fills it (tests, or the command-line host's --key options); nothing is
// taken from the environment.
#pragma once

#include <string>

#include "host/atoms.h"

namespace zx::host {

constexpr AtomType kAccessKeyAtom = FourCC("acky");

void AccessKeyStoreAdd(const std::string& keyType, const std::string& value);
void AccessKeyStoreClear();

// Builds a new container whose root holds one 'acky' child per value of `keyType` (ids and
// indexes from 1, data the value's text). An unknown type gives an empty container. The caller
// disposes of the container.
HostStatus ZXGetAccessKeys(PStr keyType, int32_t flags, AtomContainer* container);

}  // namespace zx::host
