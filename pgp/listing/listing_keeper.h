// The kept listing made for the next run without delaying this one: a
// program of its own (this one, started anew with keeper_argument), which
// outlives its caller and holds none of its descriptors but a lock, so
// that whoever waits for this run's end, its output or its report channel
// never waits for the listing.
//
// One keeper at a time in a home: the caller takes a lock of the home's
// before it starts one (none is started while another holds it), hands it
// to the keeper, and the keeper holds it until it ends; the system lets it
// go when the keeper ends in any way. On POSIX it is an exclusive flock on
// the home's folder, held on descriptor 3; on Windows a named mutex of the
// user's session, named from the home folder's volume serial number and
// file index, which the caller makes (one that is there is another run's)
// and hands on as the keeper's one inherited handle beside NUL. The lock
// leaves no file in the home.
#pragma once

// The one argument that starts the program as the keeper.
inline constexpr const char* keeper_argument = "--keep-home-listing";

// The keeper's work: make_kept_listing (ring_keys.h).
void keep_home_listing();

// Starts the keeper when this run asked gpg for keys that a kept listing
// would have given (kept_listing_wanted). Called at the very end, when
// the run's own output is in place. Any failure to start it is silent:
// the listing only saves time.
void leave_kept_listing();
