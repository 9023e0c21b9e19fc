#include "listing/listing_keeper.h"

#include "listing/ring_keys.h"

// Windows has no program started as a fork is: the next run lists the
// keys it needs as this one did.
void leave_kept_listing() {}

void keep_home_listing() { make_kept_listing(); }
