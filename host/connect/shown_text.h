// Text that came from the peer or from the toolkit (a certificate's names, a
// reason, a gateway's words), as the client prints it: clean UTF-8 passes,
// anything else is written as an escape, so no byte of it can drive the
// terminal or turn the direction of what follows.  Every such text the
// client prints goes through here, whichever toolkit filled it.
#pragma once

#include <string>

// A byte that starts no UTF-8 character becomes \xNN; a control or
// direction character becomes \xNN below U+0080, \u{NNNN} above.
std::string shownText(const std::string &text);
