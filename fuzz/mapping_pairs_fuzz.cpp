// Feeds arbitrary bytes to the NTFS mapping-pairs decoder and checks what it
// must always hold: no read outside the input (the sanitizers watch that),
// and no more runs than the input has headers for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "catalogue/DataRunList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy so that a read one byte too far is caught.
  std::vector<uint8_t> bytes(data, data + size);
  zida::CNoneResidentNTFSDataRunList list;
  if (list.DecodeMappingPairs(bytes.data(), bytes.size()) != 1) std::abort();
  // Each run takes a header byte and the fields after it.
  if (list.RunCount() > size) std::abort();
  size_t walked = 0;
  for (const zida::DataRun* r = list.FirstRun(); r; r = list.NextRun()) ++walked;
  if (walked != list.RunCount()) std::abort();
  return 0;
}
