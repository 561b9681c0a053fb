/* What a bound module record holds, as text: the name of each entry found,
 * one a line, in the contract's order, then "usable 0" or "usable 1". Shared
 * by the C program that binds with lmv4bind.h alone and by the C++ test, so
 * both are read through one table. */
#ifndef BIND_LISTING_H
#define BIND_LISTING_H

#include "lmv4bind.h"

LMV_BEGIN_C

/* Writes the listing into out (NUL-terminated, cut short at room); returns
 * its full length. */
size_t bindListing(const LmvModuleEntries *entries, int usable, char *out, size_t room);

LMV_END_C

#endif
