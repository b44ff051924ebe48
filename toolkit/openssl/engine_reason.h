// The engine's own words for a failed step, as the failure reason.
#pragma once

// The reason of the engine's first queued error ("unsupported protocol"),
// unless the step already gave a reason of its own.
void failureReasonFromEngine();
