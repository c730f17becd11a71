// Atom containers of the stand-in host: a tree of typed, numbered data atoms kept in one
// relocatable handle, so a container can be stored, copied or appended to another handle.
//
// Byte layout (all fields big-endian 32-bit):
//   header:  'ZXat', version (1), record count
//   records: record size (20 + data, padded to 4), parent atom, type, id, data size, data
// An atom is the byte offset of its record in the container; the root is 0. Every read checks
// the records against the handle's size, so a malformed container yields a status, never a
// read outside it.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx::host {

using AtomContainer = Handle;
using Atom = int32_t;
using AtomType = uint32_t;
using AtomId = int32_t;

constexpr Atom kRootAtom = 0;

HostStatus ZXNewAtomContainer(AtomContainer* out);
HostStatus ZXDisposeAtomContainer(AtomContainer container);
// Adds a child of `parent`. `index` 0 (or one past the last child of that type) appends;
// other positions are refused with kParamErr. `newAtom` may be null.
HostStatus ZXInsertChild(AtomContainer container, Atom parent, AtomType type, AtomId id,
                         int16_t index, int32_t dataSize, const void* data, Atom* newAtom);
// The index-th (from 1) child of `parent` with `type`, or 0. `outId` may be null.
Atom ZXFindChildByIndex(AtomContainer container, Atom parent, AtomType type, int16_t index,
                        AtomId* outId);
// The child of `parent` with `type` and `id`, or 0. `outIndex` may be null.
Atom ZXFindChildByID(AtomContainer container, Atom parent, AtomType type, AtomId id,
                     int16_t* outIndex);
// Copies the atom's data to dst, never more than maxSize bytes. With sizeOrLessOk the data may
// be shorter than maxSize, and longer data is cut to maxSize; without it the sizes must match.
HostStatus ZXCopyAtomDataToPtr(AtomContainer container, Atom atom, bool sizeOrLessOk,
                               int32_t maxSize, void* dst, int32_t* actualSize);
// Number of well-formed records, or -1 when the container is malformed.
int32_t ZXCountAtoms(AtomContainer container);

}  // namespace zx::host
