#ifndef TVSIM_CORE_ZOLTAN_FUNCS_H_
#define TVSIM_CORE_ZOLTAN_FUNCS_H_

// What an outside load-balancing partitioner sees of a run through the
// partitioner callbacks of TVIDE_Sim (GetNumObjects ... UnpackObject, defined
// in zoltan_funcs.cc). No partitioner is linked and nothing in the library
// calls them.
//
// Migration buffer of one object, as PackObject writes and UnpackObject
// reads it (the partitioner allots its size from GetObjectSizes):
//   the value record of the object's value (DataValFactory)
//   the data-object record of the object (DataObjFactory)
//   zero bytes up to the allotted size
//
// Weights array: one float per object and weight slot, object-major: the
// weight of the object at position i for weight plug-in j (registration
// order) lies at index i * dimension + j. Only slots j < dimension are
// written.

#include "core/gsim_id.h"

namespace tvsim {

// The objects that take part: ODEs and functions with and without delay,
// static parameters and time series.
constexpr DataObjType kPartitionMask = static_cast<DataObjType>(0xFC3F);
// The same without functions, when functions are computed redundantly on
// every process that needs them and travel with their users.
constexpr DataObjType kRedundantPartitionMask = static_cast<DataObjType>(0xFC33);

}  // namespace tvsim

#endif  // TVSIM_CORE_ZOLTAN_FUNCS_H_
