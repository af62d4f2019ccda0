// A machine-wide mark of handles that refuse to share deletion. A file may be deleted or
// moved only when no handle of any process holds it without delete sharing; asking that of
// each file costs an open and lock queries. Every handle that refuses delete sharing also
// holds this mark (a lock on a small file beside the machine database, released when the
// handle closes or its process ends), so that a deletion asks one question of the machine
// first and looks at the file itself only while some such handle is open anywhere.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

// Takes the mark for one handle: a descriptor to give back with ReleaseDeleteRefusalMark
// together with the handle, or -1 when it could not be taken (from then on
// DeleteRefusalPossible answers true in this process).
int TakeDeleteRefusalMark();
// Gives a mark back (-1: nothing to give back).
void ReleaseDeleteRefusalMark(int mark);

// False only when no handle of any process of the machine holds the mark.
bool DeleteRefusalPossible();

// A count, over every process of the machine, of the handles that refuse any sharing (read,
// write or delete): while it reads zero, an open that shares everything cannot meet a refusal
// and need not ask each refusal's lock. A handle is counted before its refusals are taken and
// uncounted (with what CountShareRefusal gave, nullptr when no count is kept) once they are
// gone; a process that ends without uncounting leaves the locks asked from then on.
std::atomic<uint64_t>* CountShareRefusal();
void UncountShareRefusal(std::atomic<uint64_t>* count);
// False only when the count reads zero.
bool ShareRefusalPossible();

}  // namespace machine
