// A machine-wide mark of handles that refuse to share deletion. A file may be deleted or
// moved only when no handle of any process holds it without delete sharing; asking that of
// each file costs an open and lock queries. Every handle that refuses delete sharing also
// holds this mark (a lock on a small file beside the machine database, released when the
// handle closes or its process ends), so that a deletion asks one question of the machine
// first and looks at the file itself only while some such handle is open anywhere.
#pragma once

namespace machine {

// Takes the mark for one handle: a descriptor to give back with ReleaseDeleteRefusalMark
// together with the handle, or -1 when it could not be taken (from then on
// DeleteRefusalPossible answers true in this process).
int TakeDeleteRefusalMark();
// Gives a mark back (-1: nothing to give back).
void ReleaseDeleteRefusalMark(int mark);

// False only when no handle of any process of the machine holds the mark.
bool DeleteRefusalPossible();

}  // namespace machine
