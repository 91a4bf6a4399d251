// The record budget of a dexel buffer pass that ran out of records: the table
// grows to 1.2 times the records the pass asked for, never beyond what fits
// at the resolution; a need beyond that is refused.
#pragma once

#include <optional>
#include <ostream>

// The new record count for 'required' records when at most 'max' fit at
// resolution 'res': min(max, trunc(1.2 * required)), 1.2 * required taken in
// single precision. Beyond max: writes the three "*** out of memory ***"
// lines to 'err' (error colour) and returns nothing.
std::optional<unsigned> dexelRecordBudget(unsigned required, unsigned max, unsigned res, std::ostream &err);
