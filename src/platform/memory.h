#pragma once
// Handing memory back to the system while a buffer is still allocated.

namespace qh::platform {

// Gives the whole pages inside [begin, end) back to the system; their bytes read
// as zero afterwards. Partial pages at either end are kept. Answers how far the
// pages given back reach (begin when none was), so a caller walking forward can
// start its next range there.
char* release_pages(char* begin, char* end);

}  // namespace qh::platform
